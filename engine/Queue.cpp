/*
 * Adds jobs to the engine's queue and moves them between statuses on user actions. enqueue builds
 * a job either for the application itself or for a catalogued product, and refuses a product that
 * already has a running job. applyQueueAction looks up each targeted job's action and status in a
 * small transition table. clearFinished drops jobs in a terminal status. Only enqueue takes the
 * engine's lock here.
 */
#include "Engine.h"

namespace
{
// The code that stands for the application itself rather than a product.
constexpr const char* appCode = "APP";
constexpr const char* appName = "Tavimere Corvanta";
constexpr const char* pausedMessage = "resumes from the start";

// The statuses that block a second job of the same product.
bool isRunning (const juce::String& status)
{
    return status == "queued" || status == "downloading" || status == "installing" || status == "paused";
}

bool isFinished (const juce::String& status)
{
    return status == "completed" || status == "cancelled" || status == "failed";
}

// One row of the transition table: the first whose action and status match applies.
struct Transition
{
    const char* action;
    const char* from[3]; // unused slots are null
    const char* to;
    bool resetProgress; // false leaves the progress as it was
    const char* message;
};

// Each action has a single row. Cancel alone keeps the progress, and every row that applies
// replaces the message, which is empty for all actions but pause.
const Transition transitions[] = {
    { "pause", { "queued", "downloading", nullptr }, "paused", true, pausedMessage },
    { "resume", { "paused", nullptr, nullptr }, "queued", true, "" },
    { "retry", { "failed", nullptr, nullptr }, "queued", true, "" },
    { "cancel", { "queued", "downloading", "paused" }, "cancelled", false, "" },
};

// Returns null for an unknown action or a status outside the row's list; for example, "resume" on
// a downloading job finds nothing, so that job stays as it was.
const Transition* transitionFor (const juce::String& action, const juce::String& status)
{
    for (const auto& t : transitions)
        if (action == t.action)
            for (const auto* from : t.from)
                if (from != nullptr && status == from)
                    return &t;
    return nullptr;
}
} // namespace

// Any thread without the lock (the pool for "install"/"updateApp"); takes the lock for its whole run.
bool Engine::enqueue (const juce::String& code, const juce::String& kind)
{
    const juce::ScopedLock sl (lock);

    Job job;
    if (code == appCode)
    {
        // An application job needs a usable mac download and a catalog version strictly newer than
        // the running one; an equal version, where compareVersions gives 0, is refused.
        if (! catalog.appMac.isUsable() || compareVersions (catalog.appVersion, appVersion) <= 0)
            return false;
        job.code = appCode;
        job.name = appName;
        job.version = catalog.appVersion;
    }
    else
    {
        const auto* row = product (code);
        if (row == nullptr)
            return false;
        const auto* entry = catalog.find (code);
        if (entry == nullptr || ! entry->mac.isUsable())
            return false;
        // Completed, cancelled and failed jobs of the same product do not block a new one.
        for (const auto& existing : queue)
            if (existing.code == row->code && isRunning (existing.status))
                return false;
        job.code = row->code;
        job.name = juce::String::fromUTF8 (row->name);
        job.version = entry->version;
    }

    // The counter is incremented on each accepted job, so ids stay distinct after clearFinished
    // removes rows.
    job.id = "job-" + juce::String (nextJobNumber++);
    job.kind = kind.isEmpty() ? juce::String ("install") : kind;
    job.status = "queued";
    job.progress = 0;
    queue.add (job);
    return true;
}

void Engine::applyQueueAction (const juce::String& action, bool all, const juce::String& jobId)
{
    for (auto& job : queue)
    {
        // When all is set, jobId is ignored and every job is tried; otherwise only jobs with that
        // id are changed.
        if (! all && job.id != jobId)
            continue;
        if (const auto* t = transitionFor (action, job.status))
        {
            job.status = t->to;
            if (t->resetProgress)
                job.progress = 0;
            job.message = t->message;
        }
    }
}

void Engine::clearFinished()
{
    // Queued, downloading, installing and paused jobs stay.
    queue.removeIf ([] (const Job& job) { return isFinished (job.status); });
}
