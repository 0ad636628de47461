#include "ReloadAfterCrash.h"

#include <algorithm>

namespace corvanta
{
std::optional<juce::int64> ReloadAfterCrash::processEnded (juce::int64 nowMs)
{
    if (stopped)
        return std::nullopt;
    // Only the last minute counts: a page that crashed once an hour ago starts afresh.
    recentEnds.erase (std::remove_if (recentEnds.begin(), recentEnds.end(),
                                      [this, nowMs] (juce::int64 end) { return nowMs - end >= window; }),
                      recentEnds.end());
    recentEnds.push_back (nowMs);
    const auto ends = (int) recentEnds.size();
    if (ends > reloadsPerWindow)
    {
        stopped = true;
        return std::nullopt;
    }
    return firstDelayMs << (ends - 1);
}

juce::int64 ReloadAfterCrash::windowFromEnvironment()
{
    return juce::SystemStats::getEnvironmentVariable ("CORVANTA_RELOAD_WINDOW_MS", {}).getLargeIntValue();
}
} // namespace corvanta
