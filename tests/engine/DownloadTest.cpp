/*
 * Drives the engine's package download from catalog entry to cached file. It checks how the file
 * is named, how folder and loopback web catalogs are fetched, and how a cached package is reused
 * or replaced by its SHA-256. It also covers each way a run can be stopped, the limit on server
 * silence, the progress share and the throttle on pushes, and the disk reserve and file-size
 * limit. The Download fixture adds a loopback server that starts on first use and a way to run a
 * job on a thread of its own, so a test can act while the transfer waits. Tests offer a release
 * before adding the job. Web tests point the catalog at server() so relative release addresses
 * resolve against the packages folder.
 */
#include "DiskSpace.h"
#include "JobFixture.h"
#include "ScriptedServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace jobtest;

namespace
{
// Adds to JobFixture one loopback server per test and helpers for background runs. The server
// lives as long as the fixture, so request counts add up across every run in one test.
class Download : public JobFixture
{
protected:
    // Serves the packages folder; web releases resolve against it.
    testsupport::LoopbackServer& server()
    {
        // Started only when a test first asks for it, so tests that stay on the folder catalog
        // open no port. Each later call returns the same server, which is why a second run can
        // expect the count to stay at 1.
        if (loopback == nullptr)
        {
            loopback = std::make_unique<testsupport::LoopbackServer> (packages);
            // An EXPECT rather than an ASSERT, because an ASSERT cannot return from a function
            // that returns a reference. A server that failed to start is reported, and the test
            // goes on to fail in its own checks.
            EXPECT_TRUE (loopback->isRunning());
        }
        return *loopback;
    }

    // Runs the job on a thread of the test's own, so the test can act while the transfer waits;
    // `worker` answers the run's stop checks.
    std::future<bool> runInBackground (const Engine::Job& job, juce::Thread& worker, juce::String& reason)
    {
        // The job is copied into the lambda, while worker and reason are held by reference, so
        // callers must keep both alive until the future is ready. std::launch::async forces a new
        // thread. A deferred call would run only at get(), and waits such as the request-count
        // poll would never be met.
        return std::async (std::launch::async, [this, job, &worker, &reason] { return engine.runJob (job, worker, reason); });
    }

    // Offers a package at the route that accepts the request and never answers.
    void offerStalled()
    {
        Release release;
        // A relative address, so it resolves against the loopback server that useWebCatalog
        // installs next.
        release.url = "__stall/QMer.zip";
        // Sixty-four hex digits give the length of a SHA-256 in hex. Since the route sends
        // nothing, no bytes are ever compared with it.
        release.sha256 = juce::String::repeatedString ("a", 64);
        offerRelease (merrin, release);
        useWebCatalog (server());
    }

    // Null until server() is first called.
    std::unique_ptr<testsupport::LoopbackServer> loopback;
};

// 1 << 20 = 1,048,576, computed in int and widened to int64. Products such as 64 * mib are
// therefore done in int64.
constexpr juce::int64 mib = 1 << 20;

// A file of incompressible bytes, so that no file system stores it in less than its size.
juce::File noiseFile (const juce::File& file, juce::int64 size)
{
    // The whole file is built in memory first; the largest caller asks for 24 MiB.
    juce::MemoryBlock noise ((size_t) size);
    // A fixed seed gives the same bytes on every run, so a failing case can be repeated.
    juce::Random (11).fillBitsRandomly (noise.getData(), noise.getSize());
    // A failed write is recorded but the file is still returned, so the caller's own checks then
    // fail.
    EXPECT_TRUE (file.replaceWithData (noise.getData(), noise.getSize()));
    return file;
}

// Sends 64 MiB without announcing a length: only the checks made while it arrives can end it early.
void serveLarge (testsupport::ScriptedServer& server)
{
    // The body is sent only if the head went out; the (void) drops the result, since the handler
    // returns nothing. A length of -1 sends the head with no length. The engine then cannot refuse
    // up front and must stop on the running total.
    server.on ("/large", [] (testsupport::ScriptedServer::Connection& c)
               { (void) (c.sendHead (200, -1) && c.trickle (64 * mib, 1 << 16, 0)); });
}
} // namespace

// The expected names follow one rule. Take what follows the last '/' or '\' anywhere in the
// address, cut any query, and drop characters a file name cannot hold. An empty, "." or ".."
// result falls back to the product code plus ".pkg".
TEST (PackageName, FollowsTheAddressesLastPart)
{
    struct Case
    {
        const char* name;
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        { "plain web address", "https://dl.example/pkgs/QMer-2.0.zip", "QMer-2.0.zip" },
        { "query cut off", "http://h/QMer.zip?token=a&x=1", "QMer.zip" },
        { "a slash in the query is a separator", "http://h/QMer.zip?next=/a/b.zip", "b.zip" },
        { "backslash path", "C:\\packages\\QMer.dmg", "QMer.dmg" },
        { "no separator", "QMer.zip", "QMer.zip" },
        { "ends in a slash", "http://h/pkgs/", "QMer.pkg" },
        { "only a query", "http://h/?id=3", "QMer.pkg" },
        { "dot", "http://h/pkgs/.", "QMer.pkg" },
        { "dot dot", "http://h/pkgs/..", "QMer.pkg" },
        { "dot dot after clean-up", "http://h/..#", "QMer.pkg" },
        { "illegal characters removed", "http://h/a:b*c.zip", "abc.zip" },
    };
    // The case name is streamed into the failure message so a broken case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ (corvanta::packageFileName (c.address, "QMer"), juce::String (c.expected)) << c.name;
}

// A successful run ends with the job at "installing" and 92. The downloaded package stays in the
// downloads folder, and the version is recorded both in the engine's entry and in the file on
// disk.
TEST_F (Download, FromAFolderCatalogInstallsAndRecords)
{
    const auto package = productZip (merrin);
    offer (merrin, package, {}, "2.1.0");
    const auto job = addJob ("qmer");

    juce::String reason;
    // ASSERT, so the checks below do not run against a job that failed; the reason is printed.
    ASSERT_TRUE (runDirect (job, reason)) << reason;
    EXPECT_EQ (jobNow (job.id).status, "installing");
    EXPECT_EQ (jobNow (job.id).progress, 92);
    EXPECT_EQ (sha256Of (downloads().getChildFile ("QMer.zip")), sha256Of (package)) << "kept as a cache";
    EXPECT_TRUE (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin").existsAsFile());
    EXPECT_EQ (installedEntry (merrin)["version"].toString(), "2.1.0");
    EXPECT_EQ (installedOnDisk (merrin)["version"].toString(), "2.1.0");
    // fromISO8601 yields time zero for text it cannot parse, so a positive value shows the date
    // was written in a readable form.
    EXPECT_TRUE (juce::Time::fromISO8601 (installedOnDisk (merrin)["date"].toString()).toMilliseconds() > 0);
}

TEST_F (Download, FromALoopbackWebCatalogWithAQuery)
{
    // productZip writes packages/QMer.zip, but the offered address has a "pkgs/" folder and a
    // query. The file is moved into pkgs so the server finds it once the query is dropped.
    offer (merrin, productZip (merrin), "pkgs/QMer.zip?token=7");
    (void) packages.getChildFile ("pkgs").createDirectory();
    ASSERT_TRUE (packages.getChildFile ("QMer.zip").moveFileTo (packages.getChildFile ("pkgs/QMer.zip")));
    useWebCatalog (server());

    juce::String reason;
    ASSERT_TRUE (runDirect (addJob ("QMer"), reason)) << reason;
    // Counted by path alone: the query takes no part in the route.
    EXPECT_EQ (server().requestCount ("/pkgs/QMer.zip"), 1);
    EXPECT_TRUE (downloads().getChildFile ("QMer.zip").existsAsFile()) << "named without the query";
    EXPECT_TRUE (bundle (merrin, "AU").isDirectory());
}

TEST_F (Download, AMatchingCachedPackageIsReusedWithoutARequest)
{
    offer (merrin, productZip (merrin));
    useWebCatalog (server());
    juce::String reason;
    ASSERT_TRUE (runDirect (addJob ("QMer"), reason)) << reason;
    ASSERT_EQ (server().requestCount ("/QMer.zip"), 1);

    // The recorder is connected before the second run so that only this run's pushes are seen.
    Recorder recorder;
    const auto job = addJob ("QMer");
    recorder.connect (engine, job.id);
    // Zero puts the last push far in the past, so the first setJob of this run pushes at once
    // rather than being throttled.
    engine.lastPush = 0;
    ASSERT_TRUE (runDirect (job, reason)) << reason;
    EXPECT_EQ (server().requestCount ("/QMer.zip"), 1) << "no second request";
    const auto pushes = recorder.pushesSoFar();
    // A cached file with the catalog's fingerprint skips the transfer, so there are no downloading
    // pushes. Only the move to installing is seen.
    ASSERT_EQ (pushes.size(), 1u) << "one push, once installing";
    EXPECT_EQ (pushes[0].progress, 92) << "straight from 0 to installing";
}

TEST_F (Download, AWrongCachedPackageIsReplaced)
{
    const auto package = productZip (merrin);
    offer (merrin, package);
    useWebCatalog (server());
    // Bytes whose SHA-256 cannot equal the package's, placed where the engine looks for its cache.
    writeFile (downloads().getChildFile ("QMer.zip"), "stale bytes");

    juce::String reason;
    ASSERT_TRUE (runDirect (addJob ("QMer"), reason)) << reason;
    // The stale file forced exactly one request, and the file was overwritten with the real
    // package.
    EXPECT_EQ (server().requestCount ("/QMer.zip"), 1);
    EXPECT_EQ (sha256Of (downloads().getChildFile ("QMer.zip")), sha256Of (package));
}

// Each case first writes a leftover file under the name the engine will use. An absent file
// afterwards therefore shows that a failed transfer deletes it, not merely that it never created
// one.
TEST_F (Download, FailedTransfersLeaveNoPackageFile)
{
    const auto package = productZip (merrin);
    struct Case
    {
        const char* name;
        // Computed only inside the loop, because the pipe case makes a FIFO in the packages folder
        // when called.
        std::function<juce::String()> url; // absolute, or relative to the catalog
        bool web;
        juce::String reason;
    };
    const Case cases[] = {
        { "web 404", [] { return juce::String ("missing/QMer.zip"); }, true, "the download failed (404)" },
        { "web 500", [] { return juce::String ("__500"); }, true, "the download failed (500)" },
        { "unreachable host", [] { return testsupport::LoopbackServer::closedPortUrl ("QMer.zip"); }, true,
          "the download failed (0)" },
        { "missing local package", [] { return juce::String ("nowhere/QMer.zip"); }, false, msg::packageMissing },
        { "local folder, not a file", [this] { return packages.getFullPathName(); }, false, msg::packageMissing },
        { "local pipe, not a file", // opened without waiting for a writer
          [this]
          {
              // Opening a FIFO for reading normally waits for a writer. The engine must not block
              // on it and must report the package as missing.
              const auto pipe = packages.getChildFile ("pipe.zip");
              EXPECT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
              return pipe.getFullPathName();
          },
          false, msg::packageMissing },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Switched for every case; the web cases reuse the fixture's one server.
        if (c.web)
            useWebCatalog (server());
        else
            useLocalCatalog();
        Release release;
        release.url = c.url();
        // The real package's fingerprint, so a case can only fail through its address.
        release.sha256 = sha256Of (package);
        offerRelease (merrin, release);
        // The same naming helper the engine uses, so the leftover lands exactly where a download
        // would write.
        const auto name = corvanta::packageFileName (release.url, "QMer");
        writeFile (downloads().getChildFile (name), "an old partial file");

        juce::String reason;
        const auto job = addJob ("QMer");
        EXPECT_FALSE (runDirect (job, reason));
        EXPECT_EQ (reason, c.reason);
        EXPECT_FALSE (downloads().getChildFile (name).exists());
        // None of these failures moves the job past downloading.
        EXPECT_EQ (jobNow (job.id).status, "downloading") << "never reached installing";
    }
}

TEST_F (Download, ALocalCopyIsExactAcrossPiecesAndStopsOnRequest)
{
    // Larger than one piece of the copy.
    const auto package = productZip (merrin, { "VST3" }, {}, "new", 20 * 1024 * 1024);
    offer (merrin, package);
    const auto cached = downloads().getChildFile ("QMer.zip");

    // Asked to stop before the first piece: nothing is left of the copy.
    {
        // The thread is never started; signalThreadShouldExit only raises the flag, and the run's
        // stop checks read that flag.
        IdleThread exiting;
        exiting.signalThreadShouldExit();
        juce::String reason;
        // runJob takes the exiting thread as its worker, so the first check, made before the first
        // piece, stops it.
        EXPECT_FALSE (engine.runJob (addJob ("QMer"), exiting, reason));
        EXPECT_EQ (reason, msg::stopped);
        EXPECT_FALSE (cached.exists());
    }

    juce::String reason;
    const auto job = addJob ("QMer");
    ASSERT_TRUE (runDirect (job, reason)) << reason;
    // After a full run, the size and the hash of the copy both match the source, which covers each
    // seam between pieces.
    EXPECT_EQ (cached.getSize(), package.getSize());
    EXPECT_EQ (sha256Of (cached), sha256Of (package));
    EXPECT_EQ (jobNow (job.id).progress, 92);
}

// A check of a package on a stalled disk can last: the worker's exit request ends it at the next
// chunk. A cached package's check is the one that runs first, so the job never reaches installing.
TEST_F (Download, AWorkerAskedToExitEndsThePackageCheck)
{
    const auto package = productZip (merrin);
    offer (merrin, package);
    const auto cached = downloads().getChildFile ("QMer.zip");
    ASSERT_TRUE (cached.getParentDirectory().createDirectory());
    // The cache is placed before the run so that the cached package's check is the first step
    // reached.
    ASSERT_TRUE (package.copyFileTo (cached));

    IdleThread exiting;
    exiting.signalThreadShouldExit();
    juce::String reason;
    const auto job = addJob ("QMer");
    EXPECT_FALSE (engine.runJob (job, exiting, reason));
    EXPECT_EQ (reason, msg::stopped);
    EXPECT_EQ (jobNow (job.id).status, "downloading") << "never reached installing";
    // A stopped check leaves the cache alone; only a completed mismatch would replace it.
    EXPECT_EQ (sha256Of (cached), sha256Of (package)) << "the cached package stays for the next job";
    EXPECT_FALSE (bundle (merrin, "VST3").exists());
}

// Three cases change the job as the engine records it, and one flags the worker thread. The run
// must notice each while waiting on a server that never answers.
TEST_F (Download, AStopEndsATransferWhoseServerNeverAnswers)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::String& id, juce::Thread& worker)> stop;
    };
    const Case cases[] = {
        { "cancel", [this] (const juce::String& id, juce::Thread&) { setStatus (id, "cancelled", 0, {}); } },
        { "pause", [this] (const juce::String& id, juce::Thread&) { setStatus (id, "paused", 0, {}); } },
        { "cleared from the queue",
          [this] (const juce::String& id, juce::Thread&)
          {
              // The queue is shared with the running job's thread, so it is changed only under the
              // engine lock.
              const juce::ScopedLock locked (engine.lock);
              engine.queue.removeIf ([&id] (const Engine::Job& j) { return j.id == id; });
          } },
        { "worker exiting", [] (const juce::String&, juce::Thread& worker) { worker.signalThreadShouldExit(); } },
    };
    // Set up once; every case reuses the same stalled route.
    offerStalled();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset so that the wait below counts only this case's request.
        server().resetCounts();
        const auto job = addJob ("QMer");
        IdleThread worker;
        juce::String reason;
        auto run = runInBackground (job, worker, reason);
        // Waiting for the request to reach the server means the stop lands on a transfer already
        // waiting, not on a job that has not started.
        ASSERT_TRUE (waitUntil ([&] { return server().requestCount ("/__stall/QMer.zip") == 1; }));

        // The millisecond counter is unsigned 32-bit, hence the 8000u below; a later time minus an
        // earlier one stays right across a wrap.
        const auto stoppedAt = juce::Time::getMillisecondCounter();
        c.stop (job.id, worker);
        // Bounded at 30 s so a run that ignores the stop fails the case instead of hanging the
        // suite.
        ASSERT_EQ (run.wait_for (std::chrono::seconds (30)), std::future_status::ready);
        // Well before the 12 s of silence after which the transfer would have ended by itself.
        EXPECT_LT (juce::Time::getMillisecondCounter() - stoppedAt, 8000u) << "ended by the stop";
        EXPECT_FALSE (run.get());
        EXPECT_EQ (reason, msg::stopped);
        EXPECT_FALSE (downloads().getChildFile ("QMer.zip").exists());
    }
}

// Nothing stops this run, so it must end through the silence limit on its own.
TEST_F (Download, AServerThatNeverAnswersFailsTheJobOnceItsSilenceLastsTooLong)
{
    offerStalled();
    const auto job = addJob ("QMer");
    IdleThread worker;
    juce::String reason;
    auto run = runInBackground (job, worker, reason);

    // The limit is 12 s without a byte; the margin is for a loaded machine.
    if (run.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        // A future from std::async waits for its task when destroyed. Asking the worker to exit
        // first keeps FAIL's return from blocking behind a run that never ends.
        worker.signalThreadShouldExit();
        FAIL() << "still waiting after 60 s";
    }
    EXPECT_FALSE (run.get());
    // No HTTP status arrives from a silent server, so the failure reads as status 0.
    EXPECT_EQ (reason, juce::String (msg::downloadFailedPrefix) + "0)");
    EXPECT_FALSE (downloads().getChildFile ("QMer.zip").exists());
    EXPECT_EQ (jobNow (job.id).status, "downloading") << "never reached installing";
}

TEST_F (Download, AChangedByteFailsAtInstallingAndDropsThePackage)
{
    const auto package = productZip (merrin);
    offer (merrin, package);
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (package.loadFileAsData (bytes));
        // The byte is changed after offer, so the catalog keeps the fingerprint of the original.
        // XOR 1 flips one bit and keeps the size, so only the hash check can tell the copy apart.
        bytes[bytes.getSize() / 2] = (char) (bytes[bytes.getSize() / 2] ^ 1);
        ASSERT_TRUE (package.replaceWithData (bytes.getData(), bytes.getSize()));
    }
    const auto job = addJob ("QMer");
    juce::String reason;
    EXPECT_FALSE (runDirect (job, reason));
    EXPECT_EQ (reason, msg::damaged);
    // Unlike a cache mismatch, this fails at installing with progress 92, after the transfer's
    // share is complete.
    EXPECT_EQ (jobNow (job.id).status, "installing");
    EXPECT_EQ (jobNow (job.id).progress, 92);
    EXPECT_FALSE (downloads().getChildFile ("QMer.zip").exists());
    EXPECT_FALSE (bundle (merrin, "VST3").exists());
    EXPECT_TRUE (installedEntry (merrin).isVoid());
}

TEST_F (Download, AProductThatLeftTheCatalogFails)
{
    offer (merrin, productZip (merrin));
    const auto job = addJob ("QMer");
    {
        const juce::ScopedLock locked (engine.lock);
        // Cleared under the lock, as the engine's own threads read the catalog.
        engine.catalog.products.clear();
    }
    juce::String reason;
    EXPECT_FALSE (runDirect (job, reason));
    EXPECT_EQ (reason, msg::notInCatalog);

    auto unknown = job;
    // A copy of the job with a code the catalog never had meets the same refusal.
    unknown.code = "ZZZZ";
    EXPECT_FALSE (runDirect (unknown, reason));
    EXPECT_EQ (reason, msg::notInCatalog);
}

TEST_F (Download, TheNewestCatalogReleaseAndVersionAreUsed)
{
    offer (merrin, productZip (merrin, { "VST3" }, "old.zip"), {}, "1.0.0");
    const auto job = addJob ("QMer");
    // The newer release is offered after the job was queued. The run still installs 3.0.0, so the
    // release is looked up when the job runs, not when it is added.
    offer (merrin, productZip (merrin, { "VST3" }, "new.zip", "newer"), {}, "3.0.0");

    juce::String reason;
    ASSERT_TRUE (runDirect (job, reason)) << reason;
    EXPECT_EQ (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin").loadFileAsString(), "newer VST3");
    EXPECT_EQ (installedEntry (merrin)["version"].toString(), "3.0.0");
    EXPECT_FALSE (downloads().getChildFile ("old.zip").exists());
}

TEST_F (Download, WebProgressStaysWithinTheTransferShareAndPushesAreThrottled)
{
    // Eight slices 100 ms apart: several polls and pushes while the bytes arrive.
    offer (merrin, productZip (merrin, { "VST3", "AU" }, {}, "new", 1 << 20), "__slow/100/QMer.zip");
    useWebCatalog (server());
    const auto job = addJob ("QMer");
    Recorder recorder;
    recorder.connect (engine, job.id);
    // Zero lets the first setJob push at once.
    engine.lastPush = 0;

    juce::String reason;
    ASSERT_TRUE (runDirect (job, reason)) << reason;
    const auto pushes = recorder.pushesSoFar();
    ASSERT_GE (pushes.size(), 3u);
    int last = 0;
    bool sawPartial = false;
    for (size_t i = 0; i < pushes.size(); ++i)
    {
        const auto& push = pushes[i];
        // While downloading, progress stays within 0..90; any other status must show 92.
        if (push.status == "downloading")
            EXPECT_LE (push.progress, 90);
        else
            EXPECT_EQ (push.progress, 92) << push.status;
        EXPECT_GE (push.progress, last) << "never goes back";
        // At least one push strictly between 0 and 90 proves the transfer reported partial
        // progress, not just start and end.
        sawPartial = sawPartial || (push.progress > 0 && push.progress < 90);
        last = push.progress;
        if (i > 0)
            EXPECT_GT (push.lastPush - pushes[i - 1].lastPush, 120);
    }
    EXPECT_TRUE (sawPartial);
    // Any push made while the engine lock was held would count here.
    EXPECT_EQ (recorder.callsUnderLock.load(), 0) << "pushes run without the engine lock";
}

// Progress is done * 90 / total, capped at 90. The total is the announced length if that is
// positive, else the catalog size if positive, else 1.
TEST (TransferProgress, MeasuresAgainstTheLengthThenTheCatalogSizeThenOne)
{
    struct Case
    {
        const char* name;
        juce::int64 done, length, fallback;
        int expected;
    };
    // Worked cases: 500 * 90 / 1000 = 45. With no length, 500 * 90 / 5000 = 9. Integer division
    // makes 11 * 90 / 1000 = 990 / 1000 = 0. Twice the length still gives 90, and nothing done
    // gives 0 whatever the total.
    const Case cases[] = {
        { "nothing yet", 0, 1000, 5000, 0 },
        { "against the length", 500, 1000, 5000, 45 },
        { "integer division", 11, 1000, 0, 0 },
        { "all of it", 1000, 1000, 0, 90 },
        { "more than announced", 2000, 1000, 0, 90 },
        { "a length of 1 counts", 1, 1, 5000, 90 },
        { "no length: the catalog size", 500, -1, 5000, 9 },
        { "no length, catalog size 1: against 1", 1, -1, 1, 90 },
        { "no length, catalog size 0: against 1", 1, 0, 0, 90 },
        { "nothing of an unknown size", 0, -1, 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (corvanta::transferProgress (c.done, c.length, c.fallback), c.expected) << c.name;
}

TEST_F (Download, WithoutAContentLengthTheTransferCompletes)
{
    const auto package = productZip (merrin);
    useWebCatalog (server());
    Release release;
    release.url = "__nolength/QMer.zip";
    release.sha256 = sha256Of (package);
    // A catalog size far below the real one. Progress measured against it reaches the 90 cap at
    // once, but the transfer must still read to the end.
    release.bytes = 1;
    offerRelease (merrin, release);

    juce::String reason;
    ASSERT_TRUE (runDirect (addJob ("QMer"), reason)) << reason;
    EXPECT_TRUE (downloads().getChildFile ("QMer.zip").existsAsFile());
}

TEST_F (Download, SetJobLeavesStoppedJobsAloneAndHonoursEmptyArguments)
{
    const auto running = addJob ("QMer");
    // An empty status keeps "downloading" while the progress changes.
    engine.setJob (running.id, {}, 40);
    EXPECT_EQ (jobNow (running.id).status, "downloading");
    EXPECT_EQ (jobNow (running.id).progress, 40);
    // A progress of -1 keeps 40 while the status changes.
    engine.setJob (running.id, "installing", -1);
    EXPECT_EQ (jobNow (running.id).status, "installing");
    EXPECT_EQ (jobNow (running.id).progress, 40);

    for (const juce::String status : { "paused", "cancelled" })
    {
        const auto job = addJob ("Qcrw");
        // Paused and cancelled jobs keep both their status and their progress.
        setStatus (job.id, status, 7, "kept");
        engine.setJob (job.id, "installing", 92);
        EXPECT_EQ (jobNow (job.id).status, status);
        EXPECT_EQ (jobNow (job.id).progress, 7);
    }
    // An unknown id changes nothing and does not crash.
    engine.setJob ("job-999", "installing", 92); // an unknown id changes nothing and does not crash
}

TEST_F (Download, SetJobPushesOnlyWhenMoreThan120msPassed)
{
    int pushes = 0;
    // Counts every push made by setJob.
    engine.onChange = [&pushes] { ++pushes; };
    const auto job = addJob ("QMer");

    engine.lastPush = 0;
    const auto before = juce::Time::currentTimeMillis();
    engine.setJob (job.id, {}, 1);
    const auto after = juce::Time::currentTimeMillis();
    EXPECT_EQ (pushes, 1) << "the first call after start pushes";
    // The push keeps its own time, whatever the machine's speed made of the time since.
    EXPECT_GE (engine.lastPush.load(), before);
    EXPECT_LE (engine.lastPush.load(), after);

    // The clock must not tick during the call, or the gap was not exactly the one set up.
    auto gapPushes = [&] (juce::int64 gap)
    {
        // Retried until the clock did not move across setJob. Otherwise a tick during the call
        // would widen the gap and a 120 ms case could push.
        for (;;)
        {
            const auto before = juce::Time::currentTimeMillis();
            engine.lastPush = before - gap;
            const int count = pushes;
            engine.setJob (job.id, {}, 3);
            if (juce::Time::currentTimeMillis() == before)
                return pushes - count;
        }
    };
    // 0 and 120 ms do not push, but 121 ms does, so the gap must be strictly greater than 120 ms.
    EXPECT_EQ (gapPushes (0), 0) << "at once after a push";
    EXPECT_EQ (gapPushes (120), 0);
    EXPECT_EQ (gapPushes (121), 1);
    // The progress changes even when no push is made.
    EXPECT_EQ (jobNow (job.id).progress, 3);
}

TEST (PackageFingerprint, IsLowerCaseHexAndAMissingFileNeverMatches)
{
    testsupport::TempFolder temp;
    const auto abc = temp.root.getChildFile ("abc");
    writeFile (abc, "abc");
    const auto empty = temp.root.getChildFile ("empty");
    writeFile (empty, "");
    const juce::String emptyHash ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Known digests of the contents "abc" and of empty content, in lower-case hex.
    EXPECT_EQ (sha256Of (abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ (sha256Of (empty), emptyHash);
    EXPECT_TRUE (corvanta::fileMatchesSha256 (empty, emptyHash));
    EXPECT_FALSE (corvanta::fileMatchesSha256 (abc, emptyHash.toUpperCase()));

    // A missing file and a folder both fail to hash, clear the output string and match no expected
    // value, not even an empty one.
    for (const auto& missing : { temp.root.getChildFile ("missing"), temp.root })
    {
        juce::String hex = "left over";
        EXPECT_FALSE (corvanta::sha256OfFile (missing, hex));
        EXPECT_EQ (hex, "");
        EXPECT_FALSE (corvanta::fileMatchesSha256 (missing, ""));
        EXPECT_FALSE (corvanta::fileMatchesSha256 (missing, emptyHash));
    }
}

TEST (PackageFingerprint, AStopRequestEndsTheCheckAtTheNextChunk)
{
    testsupport::TempFolder temp;
    // 3 MiB + 1 = 3,145,729 bytes. Reads of one mebibyte take 1, 1, 1 MiB and then the last byte,
    // and a fifth read finds the end. The stop is asked before each of the five reads.
    const auto file = noiseFile (temp.root.getChildFile ("package"), 3 * mib + 1);
    const auto expected = sha256Of (file);
    using Check = corvanta::FingerprintCheck;

    struct Case
    {
        const char* name;
        int stopAtAsk; // 0: never
        Check outcome;
        int asks;
        const char* expected;
    };
    // Four chunks of a mebibyte hold the file; the fifth read finds its end.
    const Case cases[] = {
        { "never asked to stop", 0, Check::matches, 5, nullptr },
        { "another fingerprint", 0, Check::differs, 5, "0000" },
        { "asked to stop before the first chunk", 1, Check::stopped, 1, nullptr },
        { "asked to stop after the first chunk", 2, Check::stopped, 2, nullptr },
        { "asked to stop before the end is read", 5, Check::stopped, 5, nullptr },
    };
    for (const auto& c : cases)
    {
        int asks = 0;
        // Asks are counted from 1, so a stopAtAsk of 0 never matches and the check runs to the
        // end.
        const auto stop = [&asks, &c] { return ++asks == c.stopAtAsk; };
        // A wrong expected value still costs all five asks: the hash is compared only after the
        // end is read.
        EXPECT_EQ (corvanta::checkSha256 (file, c.expected == nullptr ? expected : juce::String (c.expected), stop), c.outcome)
            << c.name;
        EXPECT_EQ (asks, c.asks) << c.name;
    }
}

// A download stops and fails, leaving no package file, once the free space of its disk would fall
// below the reserve: before it starts when its size is known, midway when it is not.
TEST_F (Download, ADownloadKeepsTheDiskReserve)
{
    testsupport::ScriptedServer web;
    ASSERT_TRUE (web.isRunning());
    serveLarge (web);
    // 24 MiB of noise, so the local copies really take 24 MiB of the disk's room.
    const auto source = noiseFile (packages.getChildFile ("large.zip"), 24 * mib);
    ASSERT_TRUE (downloads().createDirectory());

    struct Case
    {
        const char* name;
        juce::String address;
        juce::int64 bytes, margin;
        juce::String reason; // empty: the download succeeds
    };
    const Case cases[] = {
        {"web, no size: stops midway", web.url ("large"), 0, 16 * mib, msg::diskFull},
        {"web, a size beyond the room left", web.url ("large"), 64 * mib, 16 * mib, msg::diskFull},
        {"local copy beyond the room left", source.getFullPathName(), 0, 8 * mib, msg::diskFull},
        {"local copy within the room left", source.getFullPathName(), 0, 512 * mib, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Release release;
        release.url = c.address;
        release.bytes = c.bytes;
        const auto package = downloads().getChildFile ("QMer.zip");
        const auto requestsBefore = web.requestCount ("/large");

        // Kept for the call only, with this case's margin.
        const testsupport::DiskRoom room (downloads(), c.margin);
        IdleThread worker;
        juce::String reason;
        // The download is called directly with a fresh job, without running the whole job.
        EXPECT_EQ (engine.download (addJob ("QMer"), release, package, worker, reason), c.reason.isEmpty());
        EXPECT_EQ (reason, c.reason);
        EXPECT_EQ (package.existsAsFile(), c.reason.isEmpty()) << "no package file is left";
        if (c.bytes > c.margin)
            EXPECT_EQ (web.requestCount ("/large"), requestsBefore) << "refused before it asked";
        (void) package.deleteFile();
    }
}

// A write of the package that fails (here past the file-size limit) says so, and leaves no package file.
TEST_F (Download, AFailedWriteOfThePackageSaysTheDiskIsFull)
{
    testsupport::ScriptedServer web;
    ASSERT_TRUE (web.isRunning());
    serveLarge (web);
    const auto source = noiseFile (packages.getChildFile ("large.zip"), 24 * mib);
    ASSERT_TRUE (downloads().createDirectory());

    for (const auto& address : {web.url ("large"), source.getFullPathName()})
    {
        SCOPED_TRACE (address);
        Release release;
        release.url = address;
        const auto package = downloads().getChildFile ("QMer.zip");
        IdleThread worker;
        juce::String reason;
        {
            // Scoped so that the limit ends before the checks below.
            const testsupport::FileSizeLimit limit (mib);
            EXPECT_FALSE (engine.download (addJob ("QMer"), release, package, worker, reason));
        }
        EXPECT_EQ (reason, juce::String (msg::diskFull));
        EXPECT_FALSE (package.exists());
    }
}

// Past the file-size limit the write fails and is reported: the engine keeps SIGXFSZ from ending the
// program. Run in a child process, which the signal would end.
TEST_F (Download, AWritePastTheFileSizeLimitIsReportedNotFatal)
{
    // The threadsafe style runs the statement in a fresh copy of the test program rather than a
    // fork of this one.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // Four MiB, so a copy must cross the 1 MiB limit set in the child.
    const auto source = noiseFile (packages.getChildFile ("large.zip"), 4 * mib);
    ASSERT_TRUE (downloads().createDirectory());
    Release release;
    release.url = source.getFullPathName();
    const auto job = addJob ("QMer");
    // The child restores the default action of SIGXFSZ, lowers the file-size limit and copies. It
    // exits with 0 only if the copy failed with diskFull. std::_Exit skips the child's cleanup,
    // and death by the signal counts as a failure here.
    EXPECT_EXIT (
        {
            std::signal (SIGXFSZ, SIG_DFL);
            // Constructing an engine is what sets the signal aside again.
            const Engine another;
            rlimit limit {};
            (void) ::getrlimit (RLIMIT_FSIZE, &limit);
            limit.rlim_cur = (rlim_t) mib;
            (void) ::setrlimit (RLIMIT_FSIZE, &limit);
            IdleThread worker;
            juce::String reason;
            const bool ok = engine.download (job, release, downloads().getChildFile ("QMer.zip"), worker, reason);
            std::_Exit (!ok && reason == msg::diskFull ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
