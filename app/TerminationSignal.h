#pragma once

namespace corvanta
{
// Message thread, once: from now on SIGTERM asks the running application to quit, as closing
// its window does (the framework itself only handles SIGINT).
void quitOnTerminationSignal();

// Once, first thing at start-up: a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) writes one
// line to standard error, then ends the process by that signal as before. A signal that
// something else already handles is left to it.
void reportFatalSignals();
} // namespace corvanta
