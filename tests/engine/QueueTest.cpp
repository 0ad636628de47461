/*
 * Checks how the engine admits jobs to its queue and how queue actions change them, using the
 * ActionsFixture helpers to offer products and place jobs. Most tests are tables: each row resets
 * the queue, the job counter or the catalog, calls `enqueue` or `handle`, and compares the
 * resulting jobs field by field. Admission depends on the catalog entry, the spelling of the code
 * and whether a job of the same product is still active. The later tests cover job numbering
 * across runs, which statuses each action moves between, choosing jobs by `all` or by exact id,
 * `clearFinished`, and whether `onWake` runs with the engine lock held.
 */
#include "ActionsFixture.h"

#include <future>

namespace
{
using QueueRules = ActionsFixture;

// One admission row: `prepare` fills a fresh catalog, `code` and `kind` go to `enqueue`, and
// `admitted` is its expected answer.
struct AdmissionCase
{
    const char* name;
    std::function<void (Catalog&)> prepare;
    const char* code;
    const char* kind;
    bool admitted;
    // The job fields are compared only for admitted rows, so refused rows can leave them at these
    // empty defaults.
    const char* jobCode = ""; // when admitted
    const char* jobName = "";
    const char* jobKind = "";
    const char* jobVersion = "";
};
} // namespace

TEST_F (QueueRules, FollowsTheAdmissionRules)
{
    // A product code is matched without regard to case, and the job takes the table's spelling
    // ("qmer" gives a job coded "QMer"). A trailing blank is not trimmed, so it is refused. The
    // application code must be upper case exactly. An application release is admitted only if it
    // is newer than 1.0.0: 1.0.1 passes, while 1.0.0 and 0.9.9 do not.
    const AdmissionCase cases[] = {
        { "offered product", [] (Catalog& c) { offerIn (c, "QMer", "2.1.0"); }, "QMer", "install", true, "QMer",
          "Q-Merrin Channel", "install", "2.1.0" },
        { "lower-case code takes the table's spelling", [] (Catalog& c) { offerIn (c, "QMer", "2.1.0"); }, "qmer",
          "update", true, "QMer", "Q-Merrin Channel", "update", "2.1.0" },
        { "empty kind becomes install", [] (Catalog& c) { offerIn (c, "Qcrw", "1.5"); }, "Qcrw", "", true, "Qcrw",
          "Q-Carrow Tube Compressor", "install", "1.5" },
        { "repair stays repair", [] (Catalog& c) { offerIn (c, "Qcrw", "1.5"); }, "Qcrw", "repair", true, "Qcrw",
          "Q-Carrow Tube Compressor", "repair", "1.5" },
        { "code not in the product table", [] (Catalog& c) { offerIn (c, "Zzzz"); }, "Zzzz", "install", false },
        { "code with a blank", [] (Catalog& c) { offerIn (c, "QMer"); }, "QMer ", "install", false },
        { "product missing from the catalog", [] (Catalog& c) { offerIn (c, "Qcrw"); }, "QMer", "install", false },
        { "fingerprint of 63 characters", [] (Catalog& c) { offerIn (c, "QMer", "1.0", false); }, "QMer", "install",
          false },
        { "empty mac address",
          [] (Catalog& c)
          {
              // A usable mac release is offered first, so clearing its address is the only reason
              // this row is refused.
              offerIn (c, "QMer");
              // The catalog is keyed by the upper-case code, so the entry is reached as "QMER"
              // even though it was offered as "QMer".
              c.products["QMER"].mac.url = {};
          },
          "QMer", "install", false },
        { "only a usable win release",
          [] (Catalog& c)
          {
              // Passing false gives the mac release an unusable fingerprint, the same as the
              // 63-character row above.
              offerIn (c, "QMer", "1.0", false);
              // A well-formed win release with a 64-character fingerprint does not make up for the
              // unusable mac one, so the product is still refused.
              c.products["QMER"].win = { "https://dl.invalid/w.zip", juce::String::repeatedString ("c", 64), 1 };
          },
          "QMer", "install", false },
        { "newer application", [] (Catalog& c) { offerAppIn (c, "1.0.1"); }, "APP", "update", true, "APP",
          "Tavimere Corvanta", "update", "1.0.1" },
        { "application as old as this one", [] (Catalog& c) { offerAppIn (c, "1.0.0"); }, "APP", "update", false },
        { "application older than this one", [] (Catalog& c) { offerAppIn (c, "0.9.9"); }, "APP", "update", false },
        { "newer application without a download", [] (Catalog& c) { offerAppIn (c, "2.0.0", false); }, "APP",
          "update", false },
        { "application code in lower case", [] (Catalog& c) { offerAppIn (c, "2.0.0"); }, "app", "update", false },
    };

    // Each row starts from an empty queue, job number 1 and a new catalog, so nothing offered or
    // queued by an earlier row leaks into it.
    for (const auto& c : cases)
    {
        engine.queue.clear();
        engine.nextJobNumber = 1;
        engine.catalog = Catalog();
        c.prepare (engine.catalog);

        // `enqueue` answers with a bool and, when admitted, appends exactly one job.
        EXPECT_EQ (engine.enqueue (c.code, c.kind), c.admitted) << c.name;
        if (! c.admitted)
        {
            // A refused request must leave the queue as it was; here that means empty.
            EXPECT_TRUE (engine.queue.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ (engine.queue.size(), 1) << c.name;
        // Every row starts numbering at 1, so the only job is always "job-1".
        const auto& job = engine.queue.getReference (0);
        EXPECT_EQ (job.id, "job-1") << c.name;
        EXPECT_EQ (job.code, c.jobCode) << c.name;
        EXPECT_EQ (job.name, c.jobName) << c.name;
        EXPECT_EQ (job.kind, c.jobKind) << c.name;
        EXPECT_EQ (job.version, c.jobVersion) << c.name;
        // A new job starts queued, with progress 0 and no message, whatever kind it has.
        EXPECT_EQ (job.status, "queued") << c.name;
        EXPECT_EQ (job.progress, 0) << c.name;
        EXPECT_EQ (job.message, "") << c.name;
    }
}

// An active job (queued, downloading, installing or paused) of a product refuses a second job for
// it. A finished one (completed, cancelled or failed) lets the new job be appended behind it.
TEST_F (QueueRules, RunningJobsBlockASecondJobFinishedOnesDoNot)
{
    const struct
    {
        const char* status;
        bool blocks;
    } cases[] = {
        { "queued", true },     { "downloading", true }, { "installing", true }, { "paused", true },
        { "completed", false }, { "cancelled", false },  { "failed", false },
    };

    // The offer is made once and stays in the catalog; only the queue is reset for each status.
    offer ("QMer");
    for (const auto& c : cases)
    {
        engine.queue.clear();
        // `place` puts a single job of the product into the given status directly, without going
        // through admission.
        place ("QMer", c.status);
        // The mixed-case spelling still matches the placed job, so the check for an active job
        // ignores case just as admission does.
        EXPECT_EQ (engine.enqueue ("qMER", "install"), ! c.blocks) << c.status;
        EXPECT_EQ (engine.queue.size(), c.blocks ? 1 : 2) << c.status;
    }
}

// Blocking is per product: a second product is admitted beside the first, and the first product's
// job still blocks a repeat of it.
TEST_F (QueueRules, AJobOfAnotherProductDoesNotBlock)
{
    offer ("QMer");
    offer ("Qcrw");
    ASSERT_TRUE (engine.enqueue ("QMer", ""));
    EXPECT_TRUE (engine.enqueue ("Qcrw", ""));
    EXPECT_FALSE (engine.enqueue ("QMer", ""));
}

// Unlike product jobs, application updates do not block each other; each one appends a job with
// the next number.
TEST_F (QueueRules, EveryApplicationAdmissionAppendsAJob)
{
    offerApp ("1.1.0");
    EXPECT_TRUE (engine.enqueue ("APP", "update"));
    EXPECT_TRUE (engine.enqueue ("APP", "update"));
    ASSERT_EQ (engine.queue.size(), 2);
    EXPECT_EQ (engine.queue[0].id, "job-1");
    EXPECT_EQ (engine.queue[1].id, "job-2");
}

// Removing finished jobs does not rewind the counter, so after job-1 and job-2 the next job is
// job-3. A second engine starts counting again from job-1.
TEST_F (QueueRules, NumbersAreNeverReusedWithinARunAndRestartInTheNext)
{
    offer ("QMer");
    offer ("Qcrw");
    ASSERT_TRUE (engine.enqueue ("QMer", ""));
    ASSERT_TRUE (engine.enqueue ("Qcrw", ""));
    engine.queue.getReference (0).status = "completed";
    engine.queue.getReference (1).status = "failed";
    // Both jobs are in finished statuses, so `clearFinished` removes them and leaves the queue
    // empty.
    engine.handle ("clearFinished", {});
    ASSERT_TRUE (engine.queue.isEmpty());

    ASSERT_TRUE (engine.enqueue ("QMer", ""));
    EXPECT_EQ (engine.queue[0].id, "job-3");

    // The second engine is set up like the fixture's one, on the same test layout and off the live
    // system.
    Engine next;
    next.paths = Engine::testLayout (temp.root);
    next.liveSystem = false;
    next.start();
    // A new engine starts from its own catalog, so the offers are copied across before it can
    // admit a product job.
    next.catalog = engine.catalog;
    ASSERT_TRUE (next.enqueue ("Qcrw", ""));
    EXPECT_EQ (next.queue[0].id, "job-1");
}

// Every action crossed with every status: the table's row applies, everything else is left alone.
TEST_F (QueueRules, TransitionsFollowTheTable)
{
    // These are all seven statuses, crossed with all four actions, giving 28 cases in all.
    const char* statuses[] = { "queued", "downloading", "installing", "paused", "completed", "cancelled", "failed" };
    struct Expected
    {
        const char* action;
        const char* from;
        const char* to;
        int progress;
        const char* message;
    };
    // Only these seven action and status pairs change a job. Pausing drops progress to 0 and sets
    // the resume note. Cancelling keeps the progress, which is 45 here. Resume, retry and cancel
    // all clear the message.
    const Expected changes[] = {
        { "pause", "queued", "paused", 0, "resumes from the start" },
        { "pause", "downloading", "paused", 0, "resumes from the start" },
        { "resume", "paused", "queued", 0, "" },
        { "retry", "failed", "queued", 0, "" },
        { "cancel", "queued", "cancelled", 45, "" },
        { "cancel", "downloading", "cancelled", 45, "" },
        { "cancel", "paused", "cancelled", 45, "" },
    };

    for (const char* action : { "pause", "resume", "retry", "cancel" })
        for (const char* status : statuses)
        {
            // This label names the case in failure output, for example "cancel of a paused job".
            const auto name = juce::String (action) + " of a " + status + " job";
            engine.queue.clear();
            // An installing job of another product sits in front of the target, to show that an
            // action by id touches only that job.
            place ("QMer", "installing");
            // The target starts at progress 45 with a message, so every field the table changes
            // shows up, as does every field it leaves alone.
            auto& job = place ("Qcrw", status, 45, "earlier text");
            const auto id = job.id;

            // Every action answers ok with an empty message, even when nothing matches (for
            // example resuming a queued job).
            const auto answer = engine.handle (action, object ({ { "job", id } }));
            EXPECT_TRUE (static_cast<bool> (answer["ok"])) << name;
            EXPECT_EQ (answer["message"].toString(), "") << name;

            // If no row matches, `row` stays null and the job must keep its status, its 45 and its
            // earlier text.
            const Expected* row = nullptr;
            for (const auto& e : changes)
                if (juce::String (e.action) == action && juce::String (e.from) == status)
                    row = &e;

            const auto* after = findJob (id);
            ASSERT_NE (after, nullptr) << name;
            // For example, cancelling a downloading job gives cancelled, 45 and an empty message.
            // Pausing a queued job gives paused, 0 and the resume note.
            EXPECT_EQ (after->status, row ? row->to : status) << name;
            EXPECT_EQ (after->progress, row ? row->progress : 45) << name;
            EXPECT_EQ (after->message, row ? row->message : "earlier text") << name;
            EXPECT_EQ (engine.queue[0].status, "installing") << name << ": another job changed";
        }
}

// Jobs are chosen for an action either by "all" or by an id that matches exactly.
TEST_F (QueueRules, ChoosesJobsByAllOrByExactId)
{
    struct Case
    {
        const char* name;
        juce::var args;
        // These are the expected statuses of job-1 to job-4 after "pause".
        const char* expected[4]; // statuses of job-1..job-4 after "pause"
    };
    // With "all" set to true, every job that can be paused is paused: the queued and downloading
    // ones, but not the installing or failed ones. "all" wins over a job id. An id must match in
    // case and without blanks. An unknown id, a false "all", an empty object or arguments that are
    // not an object change nothing.
    const Case cases[] = {
        { "all", object ({ { "all", true } }), { "paused", "paused", "installing", "failed" } },
        { "all wins over a job id", object ({ { "all", true }, { "job", "job-2" } }),
          { "paused", "paused", "installing", "failed" } },
        { "one id", object ({ { "job", "job-2" } }), { "queued", "paused", "installing", "failed" } },
        { "id in another case", object ({ { "job", "JOB-2" } }), { "queued", "downloading", "installing", "failed" } },
        { "id with a blank", object ({ { "job", "job-2 " } }), { "queued", "downloading", "installing", "failed" } },
        { "unknown id", object ({ { "job", "job-99" } }), { "queued", "downloading", "installing", "failed" } },
        { "neither", object ({}), { "queued", "downloading", "installing", "failed" } },
        { "all false", object ({ { "all", false } }), { "queued", "downloading", "installing", "failed" } },
        { "arguments not an object", juce::var ("job-1"), { "queued", "downloading", "installing", "failed" } },
    };

    for (const auto& c : cases)
    {
        engine.queue.clear();
        // The counter is reset so that the four placed jobs get the ids job-1 to job-4 that the
        // rows refer to.
        engine.nextJobNumber = 1;
        place ("QMer", "queued");
        place ("Qcrw", "downloading", 30);
        place ("QOsm", "installing", 92);
        place ("GvSg", "failed", 10, "boom");

        // The answer is ok even when the arguments choose no job at all.
        const auto answer = engine.handle ("pause", c.args);
        EXPECT_TRUE (static_cast<bool> (answer["ok"])) << c.name;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (engine.queue[i].status, c.expected[i]) << c.name << ", job-" << (i + 1);
    }
}

// Resuming all puts each paused job back to queued in its own place in the queue and clears its
// message; the completed job is left alone.
TEST_F (QueueRules, ResumeAllRequeuesEveryPausedJobInPlace)
{
    place ("QMer", "paused", 0, "resumes from the start");
    place ("Qcrw", "queued");
    place ("QOsm", "paused", 0, "resumes from the start");
    place ("GvSg", "completed", 100);

    engine.handle ("resume", object ({ { "all", true } }));
    const char* expected[] = { "queued", "queued", "queued", "completed" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (engine.queue[i].status, expected[i]) << i;
        EXPECT_EQ (engine.queue[i].message, "") << i;
    }
    // The first paused job is still first, so resuming does not move it to the back.
    EXPECT_EQ (engine.queue[0].code, "QMer");
}

// `clearFinished` drops the failed, completed and cancelled jobs, keeps the other four in their
// order, and does not wake the worker.
TEST_F (QueueRules, ClearFinishedKeepsTheRestInOrder)
{
    place ("QMer", "queued");
    place ("Qcrw", "failed");
    place ("QOsm", "completed");
    place ("GvSg", "paused");
    place ("GvMk", "cancelled");
    place ("Qs71", "downloading");
    place ("Qt66", "installing");

    int wakes = 0;
    // `onWake` is counted here to show that clearing finished jobs never calls it.
    engine.onWake = [&] { ++wakes; };
    const auto answer = engine.handle ("clearFinished", juce::var());

    EXPECT_TRUE (static_cast<bool> (answer["ok"]));
    ASSERT_EQ (engine.queue.size(), 4);
    EXPECT_EQ (engine.queue[0].code, "QMer");
    EXPECT_EQ (engine.queue[1].code, "GvSg");
    EXPECT_EQ (engine.queue[2].code, "Qs71");
    EXPECT_EQ (engine.queue[3].code, "Qt66");
    EXPECT_EQ (wakes, 0);
}

// onWake runs under the engine lock after a queue action and without it after install and updateApp.
TEST_F (QueueRules, WakeIsCalledWithTheLockOnlyAfterQueueActions)
{
    offer ("QMer");
    offerApp ("3.0");

    // `wakes` is the expected number of `onWake` calls. `lockHeld` says whether the engine lock
    // must be held while the call runs.
    struct Case
    {
        const char* action;
        juce::var args;
        int wakes;
        bool lockHeld;
    };
    // Queue actions wake the worker once while holding the lock, even when they match nothing
    // (retry with no arguments, cancel of an unknown id). Install and updateApp also wake it once,
    // but without the lock. The remaining actions never wake it.
    const Case cases[] = {
        { "install", object ({ { "codes", array ({ "QMer" }) } }), 1, false },
        { "install", object ({}), 1, false }, // nothing created: the worker is still woken
        { "updateApp", {}, 1, false },
        { "pause", object ({ { "all", true } }), 1, true },
        { "resume", object ({ { "all", true } }), 1, true },
        { "cancel", object ({ { "job", "job-9" } }), 1, true },
        { "retry", object ({}), 1, true },
        { "clearFinished", {}, 0, false },
        { "state", {}, 0, false },
        { "uninstall", object ({ { "code", "QMer" } }), 0, false },
        { "saveSettings", object ({}), 0, false },
        { "refresh", {}, 0, false },
    };

    engine.catalogUrl = {};
    for (const auto& c : cases)
    {
        int wakes = 0;
        bool heldByCaller = false;
        // The lock is probed from another thread because a juce::CriticalSection can be re-entered
        // by the thread that holds it, so a try on this thread would always succeed.
        engine.onWake = [&]
        {
            ++wakes;
            // Another thread cannot take a lock this thread holds.
            heldByCaller = ! std::async (std::launch::async, [&]
                                         {
                                             const bool got = engine.lock.tryEnter();
                                             // A successful try must release the lock again, or
                                             // the engine would find it held by a finished thread.
                                             if (got)
                                                 engine.lock.exit();
                                             return got;
                                         }).get();
        };
        engine.handle (c.action, c.args);
        EXPECT_EQ (wakes, c.wakes) << c.action;
        // Whether the lock was held can only be judged when `onWake` actually ran.
        if (c.wakes > 0)
            EXPECT_EQ (heldByCaller, c.lockHeld) << c.action;
    }
}
