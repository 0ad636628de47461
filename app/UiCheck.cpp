/*
 * Runs the UI check mode: it waits for the page's report, prints it as JSON, optionally saves a
 * snapshot of the main window after a short delay, then quits with an exit code. startUiCheck
 * builds handlers that share one UiCheckRun, and armUiCheck attaches them to the page and the web
 * view and hands back the quit handler. A time-out, an early quit or the end of the web process
 * ends the run with 2. A report ends it with 0 when it passes, 1 when it fails or the snapshot
 * cannot start, and 3 when the snapshot is not saved.
 */
#include "AppMessages.h"
#include "Catalog.h"
#include "Modes.h"
#include "ModesInternal.h"
#include "Page.h"
#include "PlatformWebView.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace corvanta::modes
{
namespace
{
constexpr int reportTimeoutMs = 30000;
// Lets the last screen finish drawing before the picture is taken.
constexpr int snapshotDelayMs = 500;

// Shared by the report handler, the snapshot's completion and the time-out.
struct UiCheckRun
{
    juce::String snapshotFile;
    SnapshotStarter start;
    Finisher finish;
    bool reported = false;
    bool finished = false;

    // Calls finish at most once, so whichever path ends the run first sets the exit code and later
    // ones do nothing.
    void end (int exitCode)
    {
        if (finished)
            return;
        finished = true;
        finish (exitCode);
    }
};
} // namespace

UiCheckHandlers startUiCheck (const juce::String& snapshotFile, SnapshotStarter start, Finisher finish, Scheduler after)
{
    auto run = std::make_shared<UiCheckRun>();
    run->snapshotFile = snapshotFile;
    run->start = std::move (start);
    run->finish = std::move (finish);

    // Not disarmed by the report: it also ends a snapshot that never completes.
    after (reportTimeoutMs, [run]
    {
        if (run->finished)
            return;
        printLine (appMessages::uiCheckTimedOut);
        run->end (2);
    });

    UiCheckHandlers handlers;
    handlers.onQuit = [run]
    {
        if (run->finished)
            return;
        printLine (appMessages::uiCheckEndedEarly);
        run->end (2);
    };
    handlers.onWebProcessEnded = [run]
    {
        if (run->finished)
            return;
        printLine (appMessages::uiCheckWebProcessEnded);
        run->end (2);
    };
    handlers.onReport = [run, after] (const juce::var& report)
    {
        // Only the first report counts, and nothing counts once the run has ended.
        if (run->finished || run->reported)
            return;
        run->reported = true;
        printLine (juce::JSON::toString (report, true, 15));
        // The page's number may be any size: converted without overflow.
        auto checkFailed = corvanta::toInteger (report["failed"]) > 0;
        if (run->snapshotFile.isEmpty())
        {
            run->end (checkFailed ? 1 : 0);
            return;
        }

        after (snapshotDelayMs, [run, checkFailed]
        {
            if (run->finished)
                return;
            // No starter, or one that returns false, ends the run with 1 without waiting for a
            // completion.
            auto started = run->start && run->start (run->snapshotFile, [run, checkFailed] (bool saved)
            {
                if (run->finished)
                    return;
                printLine (saved ? appMessages::snapshotSaved : appMessages::snapshotFailed);
                run->end (saved ? (checkFailed ? 1 : 0) : 3);
            });
            if (! started)
                run->end (1);
        });
    };
    return handlers;
}

std::function<void()> armUiCheck (Page& page, const CommandLine& commandLine, std::function<void*()> mainWindowHandle)
{
    auto start = [handleOf = std::move (mainWindowHandle)] (const juce::String& file, std::function<void (bool)> done)
    {
        auto* handle = handleOf != nullptr ? handleOf() : nullptr;
        // Without a window handle the snapshot does not start.
        return handle != nullptr && ostrelSnapshot (handle, file.toRawUTF8(), std::move (done));
    };
    auto after = [] (int delayMs, std::function<void()> function) { juce::Timer::callAfterDelay (delayMs, std::move (function)); };
    auto handlers = startUiCheck (commandLine.valueOf (options::snapshot), start, quitWith, after);
    page.onReport = std::move (handlers.onReport);
    page.browser.onProcessEnded = std::move (handlers.onWebProcessEnded);
    // The caller must call the returned handler when the application quits, so that a quit before
    // the report prints the early-end line.
    return std::move (handlers.onQuit);
}
} // namespace corvanta::modes
