#include "TerminationSignal.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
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
} // namespace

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
