#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace corvanta
{
// When the page is loaded again after the web view's process ended. WebKit's launcher ends the
// whole program when a new web process dies before its start-up handshake, so a page whose
// process keeps dying is loaded again only after a pause that doubles with each end, and no
// longer at all once it has ended too often within a minute.
class ReloadAfterCrash
{
public:
    static constexpr juce::int64 firstDelayMs = 500;
    static constexpr juce::int64 defaultWindowMs = 60000;
    // Ends within one window that still get a reload; the next one gives up for good.
    static constexpr int reloadsPerWindow = 4;

    // A longer window only: tests on a loaded machine, whose page loads may spread the ends over
    // more than a minute, lengthen it through CORVANTA_RELOAD_WINDOW_MS.
    explicit ReloadAfterCrash (juce::int64 windowMs = defaultWindowMs) : window (std::max (windowMs, defaultWindowMs)) {}
    static juce::int64 windowFromEnvironment();

    // Message thread: the process ended at `nowMs` (a monotonic clock in milliseconds). Gives the
    // pause before loading the page again, or nothing when the page is not loaded again.
    [[nodiscard]] std::optional<juce::int64> processEnded (juce::int64 nowMs);

    // Whether it has given up.
    bool gaveUp() const { return stopped; }

private:
    juce::int64 window;
    std::vector<juce::int64> recentEnds;
    bool stopped = false;
};
} // namespace corvanta
