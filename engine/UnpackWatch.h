#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace corvanta
{
// Keeps an unpack (its listing included) going while the job is not stopped and the disk it writes
// to keeps its reserve, and names the reason when the unpack failed. Worker thread, lock not held.
class UnpackWatch
{
public:
    // `stopRequested` is the job's stop check; without one only the thread's exit request stops.
    UnpackWatch (std::function<bool()> stopRequested, juce::Thread& thread, const juce::File& folder);

    // The keep-going check for runTool and listArchive; asked on the worker thread.
    std::function<bool()> keepGoing();

    // Whether an unpack that ran to its end left the reserve free; else fails as `failed` says.
    [[nodiscard]] bool finished (bool ran, const juce::String& output, const juce::String& failure,
                                 juce::String& reason);

    // Always false, with the reason: a stop, then a full disk (seen while running, in the tool's
    // words, or in the space left), then `failure`.
    [[nodiscard]] bool failed (const juce::String& output, const juce::String& failure, juce::String& reason) const;

private:
    bool stopped() const;

    std::function<bool()> stopRequested;
    juce::Thread& thread;
    juce::File folder;
    bool diskLow = false;
};
} // namespace corvanta
