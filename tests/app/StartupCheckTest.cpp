#include "AppTestSupport.h"
#include "StartupCheck.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
struct Calls
{
    std::atomic<int> changes { 0 }, toasts { 0 };
};

void connect (Engine& engine, Calls& calls)
{
    engine.onChange = [&calls] { ++calls.changes; };
    engine.onToast = [&calls] (const juce::String&, bool) { ++calls.toasts; };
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
    check.waitUntilFinished();
    EXPECT_EQ (calls.changes, 1);
    EXPECT_EQ (calls.toasts, 0);
}

// Once shut-down has begun, a check still running reaches nothing, and shut-down waits for it.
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
    }
    check.waitUntilFinished();
    EXPECT_EQ (calls.changes, 0);
    EXPECT_EQ (calls.toasts, 0);
}
