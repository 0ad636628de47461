/*
 * Runs on the worker thread during one unpack: keepGoing hands the tool a check that ends the run
 * on a stop or when the folder's disk drops below its reserve, and records the low disk in
 * diskLow. finished and failed then read that flag to pick the reason.
 */
#include "UnpackWatch.h"

#include "DiskSpace.h"
#include "Messages.h"
#include "SystemTools.h"

namespace corvanta
{
UnpackWatch::UnpackWatch (std::function<bool()> s, juce::Thread& t, const juce::File& f)
    : stopRequested (std::move (s))
    , thread (t)
    , folder (f)
{
}

std::function<bool()> UnpackWatch::keepGoing()
{
    return [this]
    {
        if (stopped())
            return false;
        diskLow = ! keepsDiskReserve (folder);
        return ! diskLow;
    };
}

bool UnpackWatch::finished (bool ran, const juce::String& output, const juce::String& failure, juce::String& reason)
{
    if (ran && keepsDiskReserve (folder))
        return true;
    // A run that reached its end but left the reserve short counts as a full disk, so failed
    // reports it even when the tool's output says nothing.
    diskLow = diskLow || ran;
    return failed (output, failure, reason);
}

bool UnpackWatch::failed (const juce::String& output, const juce::String& failure, juce::String& reason) const
{
    if (stopped())
        reason = messages::stopped;
    else if (diskLow || tools::saysDiskFull (output) || ! keepsDiskReserve (folder))
        reason = messages::diskFull;
    else
        reason = failure;
    return false;
}

bool UnpackWatch::stopped() const
{
    return stopRequested != nullptr ? stopRequested() : thread.threadShouldExit();
}
} // namespace corvanta
