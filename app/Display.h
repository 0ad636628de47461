#pragma once

namespace corvanta
{
// Whether a graphical display can be opened. Any thread; touches nothing of the framework.
bool displayAvailable();

// Message thread, once the windowing code runs: a lost connection to the display ends the
// program with one line on standard error and exit code 1 (Xlib alone ends it silently).
void reportLostDisplay();

// Message thread, before the first window opens: an event that Xlib takes off the framework's
// connection during a round trip reaches the framework's loop at once, instead of waiting in
// Xlib's queue until some later event makes the connection readable.
void handOnQueuedEvents();

// The part of the desktop that the window manager leaves to windows (the screen less its panels), in the
// display server's pixels; false when no window manager publishes one. Message thread.
bool desktopWorkArea (int& x, int& y, int& width, int& height);
} // namespace corvanta
