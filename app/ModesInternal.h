#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// What the command-line modes share among themselves.
namespace corvanta::modes
{
// Writes one line to standard output and flushes it at once. Any thread.
void printLine (const juce::String& text);

// Sets the application's return value and asks it to quit. Message thread.
void quitWith (int exitCode);

// Starts saving the web view as a PNG; calls `done` on the message thread with the outcome.
// Returns false when no picture can be started (no window, no peer, no web view).
using SnapshotStarter = std::function<bool (const juce::String& file, std::function<void (bool saved)> done)>;

// Ends the interface check with an exit code. Message thread.
using Finisher = std::function<void (int exitCode)>;

// Runs a function once after a delay in milliseconds, on the message thread.
using Scheduler = std::function<void (int delayMs, std::function<void()> function)>;

// The interface check's two entries: the page's report, and the program's end.
struct UiCheckHandlers
{
    std::function<void (const juce::var& report)> onReport;
    // At shut-down: a check that has not ended (a quit request, a signal, a closed window)
    // prints one line and ends with exit code 2 instead of passing silently.
    std::function<void()> onQuit;
    // When the web view's process ends: the page's check is lost, so the run ends at once with
    // one line and exit code 2 instead of waiting out the time-out.
    std::function<void()> onWebProcessEnded;
};

// Arms the interface check's time-out and returns its handlers. The first outcome (report
// without snapshot, snapshot, time-out, quit or the web view's end) ends the run; later ones are ignored.
// Message thread; the handlers, the time-out and the snapshot's completion too.
UiCheckHandlers startUiCheck (const juce::String& snapshotFile, SnapshotStarter start, Finisher finish, Scheduler after);
} // namespace corvanta::modes
