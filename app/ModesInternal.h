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

// Arms the interface check's time-out and returns the handler for the page's report.
// The first outcome (report without snapshot, snapshot or time-out) ends the run; later ones
// are ignored. Message thread; the handler, the time-out and the snapshot's completion too.
std::function<void (const juce::var& report)> startUiCheck (const juce::String& snapshotFile, SnapshotStarter start,
                                                             Finisher finish, Scheduler after);
} // namespace corvanta::modes
