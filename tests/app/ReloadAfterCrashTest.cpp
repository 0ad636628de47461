#include "AppTestSupport.h"
#include "ReloadAfterCrash.h"
#include "WebView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One process end: when it happened, and the pause before the reload it should get (-1: none).
struct End
{
    juce::int64 atMs;
    juce::int64 expectedDelayMs;
};

struct Case
{
    std::string name;
    std::vector<End> ends;
    juce::int64 windowMs = corvanta::ReloadAfterCrash::defaultWindowMs;
};
} // namespace

TEST (ReloadAfterCrash, DelaysDoubleAndStopAfterTooManyEndsInAMinute)
{
    const std::vector<Case> cases {
        { "a first end waits half a second", { { 0, 500 } } },
        { "each end within the minute doubles the pause", { { 0, 500 }, { 700, 1000 }, { 2000, 2000 }, { 4500, 4000 } } },
        { "the fifth end within the minute gives up", { { 0, 500 }, { 1, 1000 }, { 2, 2000 }, { 3, 4000 }, { 4, -1 } } },
        { "once given up, later ends get no reload either",
          { { 0, 500 }, { 1, 1000 }, { 2, 2000 }, { 3, 4000 }, { 4, -1 }, { 600000, -1 } } },
        { "ends a minute old no longer count", { { 0, 500 }, { 10000, 1000 }, { 60000, 1000 }, { 70000, 1000 } } },
        { "a quiet minute starts afresh", { { 0, 500 }, { 1000, 1000 }, { 2000, 2000 }, { 62000, 500 } } },
        { "four ends spread over more than a minute never give up",
          { { 0, 500 }, { 20000, 1000 }, { 40000, 2000 }, { 59999, 4000 }, { 60000, 4000 }, { 80000, 4000 } } },
        { "a longer window counts older ends",
          { { 0, 500 }, { 30000, 1000 }, { 60000, 2000 }, { 90000, 4000 }, { 120000, -1 } }, 600000 },
        { "a window shorter than a minute is not taken",
          { { 0, 500 }, { 20000, 1000 }, { 40000, 2000 } }, 1000 },
    };
    for (const auto& c : cases)
    {
        corvanta::ReloadAfterCrash policy (c.windowMs);
        for (size_t i = 0; i < c.ends.size(); ++i)
        {
            const auto delay = policy.processEnded (c.ends[i].atMs);
            const auto expected = c.ends[i].expectedDelayMs;
            if (expected < 0)
                EXPECT_FALSE (delay.has_value()) << c.name << ", end " << i + 1 << ": a reload after " << delay.value_or (0);
            else
                EXPECT_EQ (delay.value_or (-1), expected) << c.name << ", end " << i + 1;
            EXPECT_EQ (policy.gaveUp(), expected < 0) << c.name << ", end " << i + 1;
        }
    }
}

// The view acts on the policy: the page loads again only once its pause is over, and after the fifth
// end within the window nothing loads it again, neither the reload the fourth end set up nor showing
// the view again.
TEST (ReloadAfterCrash, TheViewWaitsForEachPauseAndLoadsNothingAfterTheFifthEnd)
{
    auto recording = std::make_shared<apptest::Recording>();
    corvanta::WebView view (corvanta::WebView::Options(), apptest::recordingPlatform (recording));
    view.setVisible (true);
    const auto root = corvanta::WebView::getResourceProviderRoot();
    view.goToURL (root);
    view.pageStartedLoading();
    view.pageFinishedLoading (root);
    const auto loads = [&] { return recording->urls.size(); };
    // What the view says on each end is not the point here.
    const auto end = [&]
    {
        testing::internal::CaptureStderr();
        view.processEnded ("crashed");
        [[maybe_unused]] const auto said = testing::internal::GetCapturedStderr();
    };
    // The framework's timers may fire up to a tenth of a second early.
    constexpr double timerSlackMs = 150.0;

    for (int i = 0; i < 2; ++i)
    {
        const auto pauseMs = (double) (corvanta::ReloadAfterCrash::firstDelayMs << i);
        const auto before = loads();
        const auto endedAt = juce::Time::getMillisecondCounterHiRes();
        end();
        ASSERT_TRUE (apptest::pumpUntil ([&] { return loads() > before; }, 30000)) << "end " << i + 1 << ": no reload";
        const auto waitedMs = juce::Time::getMillisecondCounterHiRes() - endedAt;
        EXPECT_GE (waitedMs, pauseMs - timerSlackMs) << "end " << i + 1 << ": loaded again after " << waitedMs
                                                     << " ms, before its pause of " << pauseMs << " ms";
        EXPECT_EQ (recording->urls[(int) before], root) << "end " << i + 1;
        view.pageStartedLoading();
        view.pageFinishedLoading (root);
    }

    // Ends three to five in a row: the fourth sets up a reload after 4 s, the fifth gives up.
    const auto before = loads();
    end();
    end();
    end();
    apptest::pumpFor ((int) (corvanta::ReloadAfterCrash::firstDelayMs << 3) + 1000);
    EXPECT_EQ (loads(), before) << "loaded again after the fifth end: " << recording->urls.joinIntoString (", ");

    // Hidden, the view drops its page; shown again, it does not load it.
    view.setVisible (false);
    view.setVisible (true);
    apptest::pumpFor (100);
    EXPECT_EQ (recording->urls.joinIntoString (", "), recording->urls.joinIntoString (", ", 0, (int) before) + ", about:blank")
        << "the page loaded again when the view was shown after the fifth end";
}
