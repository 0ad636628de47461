#include "Runner.h"

#include "Messages.h"

namespace
{
constexpr int idleWaitMs = 500;
} // namespace

Runner::Runner (Engine& e)
    : juce::Thread ("Corvanta downloads"), engine (&e)
{
}

Runner::~Runner()
{
    // Transfers, checks and tools watch the exit request, so this normally returns at once.
    [[maybe_unused]] const bool ended = stop (-1);
}

bool Runner::stop (int patienceMs)
{
    signalThreadShouldExit();
    notify();
    return waitForThreadToExit (patienceMs);
}

// Worker thread. The lock is held only to pick a job and to write its outcome back;
// runJob, the callbacks and the waits run without it.
void Runner::run()
{
    // No job starts before this process holds the data folder: one that is still closing may be
    // placing a bundle or removing its work. Its jobs wait queued meanwhile.
    if (! engine->takeFolders())
    {
        while (! threadShouldExit() && ! engine->takeFolders())
            wait (Engine::folderRetryMs);
        // The stores were read again: the page shows what the other process left.
        if (! threadShouldExit() && engine->onChange)
            engine->onChange();
    }

    while (! threadShouldExit())
    {
        Engine::Job job;
        bool picked = false;
        {
            const juce::ScopedLock locked (engine->lock);
            for (auto& queued : engine->queue)
            {
                if (queued.status != "queued")
                    continue;
                queued.status = "downloading";
                queued.progress = 0;
                job = queued;
                picked = true;
                break;
            }
        }

        if (! picked)
        {
            wait (idleWaitMs);
            continue;
        }

        if (engine->onChange)
            engine->onChange();

        juce::String reason;
        const bool succeeded = engine->runJob (job, *this, reason);

        {
            const juce::ScopedLock locked (engine->lock);
            for (auto& queued : engine->queue)
            {
                if (queued.id != job.id)
                    continue;
                // The user's pause or cancel stands.
                if (queued.status != "paused" && queued.status != "cancelled")
                {
                    if (succeeded)
                    {
                        queued.status = "completed";
                        queued.progress = 100;
                        queued.message.clear();
                    }
                    else
                    {
                        queued.status = "failed";
                        queued.message = reason;
                    }
                }
                break;
            }
        }

        // A stop on request ("~") ends the job without a notice.
        if (engine->onToast && ! reason.startsWith ("~"))
        {
            if (succeeded)
                engine->onToast (job.name + ": " + job.kind + corvanta::messages::completeSuffix, false);
            else
                engine->onToast (job.name + ": " + reason, true);
        }

        if (engine->onChange)
            engine->onChange();
    }
}
