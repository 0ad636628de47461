#include "AppTestSupport.h"
#include "StartupCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct Calls
{
    std::atomic<int> changes { 0 }, toasts { 0 };
    juce::CriticalSection lock;
    juce::String lastToast;
};

void connect (Engine& engine, Calls& calls)
{
    engine.onChange = [&calls] { ++calls.changes; };
    engine.onToast = [&calls] (const juce::String& message, bool)
    {
        const juce::ScopedLock sl (calls.lock);
        calls.lastToast = message;
        ++calls.toasts;
    };
}
} // namespace

// With no catalog address the refresh answers "No catalog": no notice, but a fresh state.
TEST (StartupCheck, PushesTheStateAfterTheRefresh)
{
    apptest::TempFolder temp;
    Engine engine;
    engine.paths = Engine::testLayout (temp.root);
    engine.catalogUrl = {};
    engine.start();
    Calls calls;
    connect (engine, calls);

    corvanta::StartupCheck check;
    check.launch (engine);
    ASSERT_TRUE (check.waitUntilFinished (20000));
    EXPECT_EQ (calls.changes, 1);
    EXPECT_EQ (calls.toasts, 0);
}

// Once shut-down has begun, a check still running reaches nothing; shut-down waits for it, but
// never without a bound.
TEST (StartupCheck, ClosedCheckCallsNothing)
{
    apptest::TempFolder temp;
    Engine engine;
    engine.paths = Engine::testLayout (temp.root);
    engine.catalogUrl = temp.root.getChildFile ("missing").getFullPathName();
    engine.start();
    Calls calls;
    connect (engine, calls);

    corvanta::StartupCheck check;
    {
        // The refresh needs the engine lock at some point; holding it keeps the check running.
        const juce::ScopedLock sl (engine.lock);
        check.launch (engine);
        juce::Thread::sleep (50);
        check.close();
        EXPECT_FALSE (check.waitUntilFinished (100)) << "the check cannot end while the lock is held";
    }
    ASSERT_TRUE (check.waitUntilFinished (20000));
    EXPECT_EQ (calls.changes, 0);
    EXPECT_EQ (calls.toasts, 0);
}

// A catalog whose read would block for ever (a named pipe that nobody writes) is refused at once.
TEST (StartupCheck, ANamedPipeAsTheCatalogIsRefusedAtOnce)
{
    apptest::TempFolder temp;
    const auto pipe = temp.root.getChildFile ("catalog.json");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    Engine engine;
    engine.paths = Engine::testLayout (temp.root);
    engine.catalogUrl = pipe.getFullPathName();
    engine.start();
    Calls calls;
    connect (engine, calls);

    corvanta::StartupCheck check;
    check.launch (engine);
    const bool ended = check.waitUntilFinished (20000);
    if (! ended)
    {
        // Lets a reader stuck on the pipe go on, so that the test can end.
        const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
        ASSERT_TRUE (check.waitUntilFinished (20000));
    }
    EXPECT_TRUE (ended) << "the check waited on the pipe";
    EXPECT_EQ (calls.toasts, 1);
    EXPECT_EQ (calls.lastToast, "Cannot reach the Tavimere catalog (no catalog in " + pipe.getFullPathName()
                                    + "). Showing what this computer already has.");
    EXPECT_EQ (calls.changes, 1);
}
