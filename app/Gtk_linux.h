#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace corvanta::gtk
{
// Message thread: initialises GTK once (after the framework's own X connection, without
// touching the process locale) and drives GLib's default main context from the framework's
// loop. False when GTK cannot open the display.
bool ensureRunning();

// Message thread: the WebKit view of the live web view whose window has this native handle, or null.
WebKitWebView* findWebView (void* nativeWindowHandle);
} // namespace corvanta::gtk
