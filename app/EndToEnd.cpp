#include "AppMessages.h"
#include "Modes.h"
#include "ModesInternal.h"
#include "Runner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

namespace corvanta::modes
{
namespace
{
// How long the mode waits for its job to end: one minute.
constexpr juce::uint32 jobWaitLimitMs = 60000;
// How long the worker gets to end once asked.
constexpr int workerPatienceMs = 5000;

// The job wait; tests may shorten it (never lengthen it) through CORVANTA_E2E_JOB_WAIT_MS.
juce::uint32 jobWaitLimit()
{
    const auto wanted = juce::SystemStats::getEnvironmentVariable ("CORVANTA_E2E_JOB_WAIT_MS", {}).getLargeIntValue();
    return wanted > 0 && wanted < (juce::int64) jobWaitLimitMs ? (juce::uint32) wanted : jobWaitLimitMs;
}

// Web and file addresses pass unchanged; anything else is a path taken from the working directory.
juce::String catalogAddress (const juce::String& text)
{
    if (text.isEmpty() || text.startsWithIgnoreCase ("https://") || text.startsWithIgnoreCase ("http://")
        || text.startsWithIgnoreCase ("file://"))
        return text;
    return juce::File::getCurrentWorkingDirectory().getChildFile (text).getFullPathName();
}

// Every ".", ".." and link resolved first: "/.", "/tmp/.." and a link to "/" are the top too.
bool isTopOfFileSystem (const juce::File& root)
{
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical (root.getFullPathName().toStdString(), error);
    return error || resolved == resolved.root_path();
}

// Follows links, but enters every real folder once, so a link cycle cannot loop.
void findBundles (const juce::File& folder, std::set<std::filesystem::path>& seen, juce::Array<juce::File>& found)
{
    std::error_code error;
    auto real = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
    if (error || ! seen.insert (real).second)
        return;

    auto children = folder.findChildFiles (juce::File::findDirectories, false, "*");
    children.sort();
    for (const auto& child : children)
    {
        auto name = child.getFileName();
        if (name.matchesWildcard ("*.vst3", ! juce::File::areFileNamesCaseSensitive())
            || name.matchesWildcard ("*.component", ! juce::File::areFileNamesCaseSensitive()))
            found.add (child);
        findBundles (child, seen, found);
    }
}

// One look at the queue: a "job" line per finished job, whether one completed, and whether
// a job is left that may still finish. Message thread; takes the engine lock.
struct QueueLook
{
    juce::StringArray lines;
    bool completed = false;
    bool waiting = false;
};

QueueLook lookAtQueue (Engine& engine)
{
    QueueLook look;
    const juce::ScopedLock hold (engine.lock);
    for (const auto& job : engine.queue)
    {
        if (job.status == "completed" || job.status == "failed")
        {
            look.lines.add ("job " + job.status + " " + job.message);
            look.completed = look.completed || job.status == "completed";
        }
        else
        {
            look.waiting = true;
        }
    }
    return look;
}
} // namespace

int endToEnd (const CommandLine& args)
{
    auto catalogText = args.valueOf (options::endToEnd, 0);
    auto rootText = args.valueOf (options::endToEnd, 1);

    // An empty root would put the engine's folders at the top of the file system.
    auto root = juce::File::getCurrentWorkingDirectory().getChildFile (rootText);
    if (rootText.trim().isEmpty() || root.getParentDirectory() == root || isTopOfFileSystem (root))
    {
        printLine (appMessages::e2eNeedsRoot);
        return 1;
    }

    auto engine = std::make_unique<Engine>();
    engine->liveSystem = false;
    engine->paths = Engine::testLayout (root);
    engine->catalogUrl = catalogAddress (catalogText);
    engine->start();

    printLine ("catalog: " + engine->refreshCatalog());

    int available = 0;
    juce::String code;
    auto state = engine->state();
    if (auto* products = state["products"].getArray())
        for (const auto& product : *products)
        {
            if (! (bool) product["available"])
                continue;
            if (available++ == 0)
                code = product["code"].toString();
        }
    printLine ("available: " + juce::String (available) + ", installing: " + (code.isEmpty() ? juce::String ("nothing") : code));

    // The worker starts a job when told and reports each change: the mode waits on that, not on a clock.
    juce::WaitableEvent changed;
    auto worker = std::make_unique<Runner> (*engine);
    engine->onChange = [&changed] { changed.signal(); };
    engine->onWake = [thread = worker.get()] { thread->notify(); };
    if (! worker->startThread())
    {
        // No job could ever run: said at once instead of a silent wait for the time limit.
        engine->onChange = nullptr;
        engine->onWake = nullptr;
        printLine (appMessages::e2eWorkerCannotStart);
        return 1;
    }

    juce::var installArgs (new juce::DynamicObject());
    set (installArgs, "codes", juce::Array<juce::var> { code });
    printLine (engine->handle ("install", installArgs)["message"].toString());

    bool completed = false;
    const auto waitLimit = jobWaitLimit();
    const auto waitStarted = juce::Time::getMillisecondCounter();
    for (;;)
    {
        const auto look = lookAtQueue (*engine);
        for (const auto& line : look.lines)
            printLine (line);
        completed = look.completed;
        // Only this mode adds jobs: with none left to finish, no line can come any more.
        if (! look.lines.isEmpty() || ! look.waiting)
            break;
        const auto waited = juce::Time::getMillisecondCounter() - waitStarted;
        if (waited >= waitLimit)
        {
            printLine (appMessages::e2eWaitOverPrefix + juce::String (waitLimit / 1000.0, 1) + " s");
            break;
        }
        [[maybe_unused]] const bool woken = changed.wait ((int) (waitLimit - waited));
    }
    // A worker stuck in a read that does not return is never killed: it keeps the engine, its
    // callbacks and the event they signal, and the process ends with the outcome below.
    const bool workerEnded = worker->stop (workerPatienceMs);
    if (workerEnded)
    {
        engine->onChange = nullptr;
        engine->onWake = nullptr;
    }

    std::set<std::filesystem::path> seen;
    juce::Array<juce::File> bundles;
    findBundles (root, seen, bundles);
    bool placed = false;
    for (const auto& bundle : bundles)
    {
        printLine ("installed " + bundle.getRelativePathFrom (root));
        placed = placed || bundle.isAChildOf (engine->paths.vst3) || bundle.isAChildOf (engine->paths.au);
    }

    const int exitCode = completed && placed ? 0 : 1;
    if (! workerEnded)
    {
        printLine (appMessages::e2eWorkerLeft);
        std::fflush (nullptr);
        std::_Exit (exitCode);
    }
    worker.reset();
    engine.reset();
    return exitCode;
}
} // namespace corvanta::modes
