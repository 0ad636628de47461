#pragma once

#include <functional>

// Two functions that reach past the web-view component into the platform's own web view.
// Both are called on the message thread with the native handle of the main window's peer
// (or null).

// Starts a PNG picture of the visible web view, written to `pathUtf8` in one step (a reader
// never sees a half-written file). True when started; the completion then receives whether
// the file was written, on the message thread. False (completion never called) when the
// handle holds no web view.
bool ostrelSnapshot (void* nativeViewHandle, const char* pathUtf8, std::function<void (bool)> completion);

// Turns off the web view's preference that holds page rendering near 60 updates per second.
// True when the preference was found and turned off.
bool ostrelFollowDisplayRate (void* nativeViewHandle);
