#include "TerminationSignal.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace corvanta
{
namespace
{
int wakeFds[2] = { -1, -1 };

// Only async-signal-safe work here: one byte into the pipe.
void onSignal (int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (wakeFds[1], &byte, 1);
}

struct FatalSignal
{
    int number;
    std::string_view line;
};

// Whole lines, made in advance: the handler may neither allocate nor format.
constexpr FatalSignal fatalSignals[] = {
    { SIGSEGV, "Corvanta: ended by signal SIGSEGV (invalid memory access).\n" },
    { SIGBUS, "Corvanta: ended by signal SIGBUS (bus error).\n" },
    { SIGILL, "Corvanta: ended by signal SIGILL (illegal instruction).\n" },
    { SIGFPE, "Corvanta: ended by signal SIGFPE (arithmetic fault).\n" },
    { SIGABRT, "Corvanta: ended by signal SIGABRT (aborted).\n" },
    // GLib's fatal errors (g_error), WebKit's process launcher's among them, end the program by SIGTRAP.
    { SIGTRAP, "Corvanta: ended by signal SIGTRAP (trace trap).\n" },
};

volatile sig_atomic_t reported = 0;

// Any thread, in a crash, called directly or by a library's handler that chains to it: one line,
// then the default action, so the next delivery (the pending raise, or the fault again) ends the process.
void onFatalSignal (int number)
{
    if (reported == 0)
    {
        reported = 1;
        for (const auto& fatal : fatalSignals)
            if (fatal.number == number)
            {
                [[maybe_unused]] const auto written = ::write (STDERR_FILENO, fatal.line.data(), fatal.line.size());
            }
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset (&byDefault.sa_mask);
    ::sigaction (number, &byDefault, nullptr);
    ::raise (number);
}
} // namespace

void reportFatalSignals()
{
    for (const auto& fatal : fatalSignals)
    {
        struct sigaction current {};
        if (::sigaction (fatal.number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = (int) SA_RESETHAND;
        ::sigaction (fatal.number, &action, nullptr);
    }
}

void quitOnTerminationSignal()
{
    if (wakeFds[0] >= 0 || ::pipe2 (wakeFds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (wakeFds[0], [] (int fd)
    {
        char buffer[64];
        while (::read (fd, buffer, sizeof (buffer)) > 0) {}
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
}
} // namespace corvanta
