#pragma once

namespace corvanta
{
// Whether a graphical display can be opened. Any thread; touches nothing of the framework.
bool displayAvailable();

// Message thread, once the windowing code runs: a lost connection to the display ends the
// program with one line on standard error and exit code 1 (Xlib alone ends it silently).
void reportLostDisplay();
} // namespace corvanta
