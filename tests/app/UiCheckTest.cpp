#include "ModesInternal.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
using namespace corvanta::modes;

enum class Snapshot { none, cannotStart, saved, failed, neverCompletes };

struct Case
{
    const char* name;
    Snapshot snapshot;
    const char* report; // JSON, or nullptr when the page never reports
    int exitCode;
    std::vector<juce::String> lastLines; // after the report line (or all lines without a report)
    bool quitEarly = false;              // the program is asked to quit before the time-out
    bool webProcessEnds = false;         // the web view's process ends before the time-out
};

// Delays run only when the test says so, in the order they were asked for.
struct FakeClock
{
    std::vector<std::pair<int, std::function<void()>>> pending;

    Scheduler scheduler()
    {
        return [this] (int delayMs, std::function<void()> function) { pending.emplace_back (delayMs, std::move (function)); };
    }

    // Runs every pending function armed with this delay.
    void fire (int delayMs)
    {
        for (size_t i = 0; i < pending.size(); ++i)
            if (pending[i].first == delayMs && pending[i].second != nullptr)
                std::exchange (pending[i].second, nullptr)();
    }
};
} // namespace

// Which outcome ends the interface check, and with which exit code and lines.
TEST (UiCheck, EndsWithTheExitCodeOfItsFirstOutcome)
{
    const char* passed = R"({"pages": ["products: 1 nodes"], "products": 18, "bridge": true, "images": 18, "brokenImages": 0})";
    const char* failed = R"({"failed": 1, "error": "boom"})";

    const Case cases[] = {
        { "report without snapshot", Snapshot::none, passed, 0, {} },
        { "failed report without snapshot", Snapshot::none, failed, 1, {} },
        { "snapshot saved", Snapshot::saved, passed, 0, { "snapshot saved" } },
        { "snapshot saved of a failed check", Snapshot::saved, failed, 1, { "snapshot saved" } },
        { "snapshot failed", Snapshot::failed, passed, 3, { "snapshot failed" } },
        { "snapshot cannot start", Snapshot::cannotStart, passed, 1, {} },
        { "no report in time", Snapshot::none, nullptr, 2, { "ui-check: the page did not report in time" } },
        { "snapshot never completes", Snapshot::neverCompletes, passed, 2, { "ui-check: the page did not report in time" } },
        { "quit before the report", Snapshot::none, nullptr, 2, { "ui-check: the program was ended before the check was done" }, true },
        { "quit while the snapshot is pending", Snapshot::neverCompletes, passed, 2,
          { "ui-check: the program was ended before the check was done" }, true },
        { "quit after the report", Snapshot::none, passed, 0, {}, true },
        { "web process ends before the report", Snapshot::none, nullptr, 2,
          { "ui-check: the web view's process ended before the check was done" }, false, true },
        { "web process ends while the snapshot is pending", Snapshot::neverCompletes, passed, 2,
          { "ui-check: the web view's process ended before the check was done" }, false, true },
        { "web process ends after the report", Snapshot::none, passed, 0, {}, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeClock clock;
        std::vector<int> codes;
        std::function<void (bool)> completion;
        juce::String file = c.snapshot == Snapshot::none ? juce::String() : juce::String ("shot.png");
        auto start = [&] (const juce::String& path, std::function<void (bool)> done)
        {
            EXPECT_EQ (path, "shot.png");
            completion = std::move (done);
            return c.snapshot != Snapshot::cannotStart;
        };

        testing::internal::CaptureStdout();
        auto check = startUiCheck (file, start, [&] (int code) { codes.push_back (code); }, clock.scheduler());
        if (c.report != nullptr)
        {
            check.onReport (juce::JSON::parse (c.report));
            check.onReport (juce::JSON::parse (c.report)); // a second report changes nothing
            clock.fire (500);
            if (completion != nullptr && (c.snapshot == Snapshot::saved || c.snapshot == Snapshot::failed))
                completion (c.snapshot == Snapshot::saved);
        }
        if (c.webProcessEnds)
            check.onWebProcessEnded();
        if (c.quitEarly)
            check.onQuit();
        clock.fire (30000); // too late to count once the run has ended
        if (completion != nullptr)
            completion (true); // likewise
        check.onWebProcessEnded(); // likewise
        check.onQuit();     // shut-down always comes; after the end it changes nothing
        auto lines = juce::StringArray::fromLines (juce::String (testing::internal::GetCapturedStdout()).trimEnd());
        lines.removeEmptyStrings();

        ASSERT_EQ (codes.size(), 1u);
        EXPECT_EQ (codes[0], c.exitCode);
        int first = 0;
        if (c.report != nullptr)
        {
            ASSERT_GE (lines.size(), 1);
            EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (lines[0]), true),
                       juce::JSON::toString (juce::JSON::parse (c.report), true)) << lines[0];
            first = 1;
        }
        ASSERT_EQ (lines.size() - first, (int) c.lastLines.size()) << lines.joinIntoString (" | ");
        for (size_t i = 0; i < c.lastLines.size(); ++i)
            EXPECT_EQ (lines[first + (int) i], c.lastLines[i]);
    }
}
