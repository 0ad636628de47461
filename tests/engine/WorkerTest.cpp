/*
 * Tests the worker thread that takes queued engine jobs and runs them. It covers run order and
 * notices, idle behaviour, the gap between jobs and failure notices. It also covers pause, cancel
 * or clear during a transfer, shutdown during a transfer or an installer, and installs made
 * through the "install" action from signed catalogs in a folder or on the web. The Worker fixture
 * extends JobFixture and connects a Recorder to the engine, which captures pushes and toasts. It
 * creates the Runner only when a test calls start(), so jobs and catalogs can be arranged first.
 * Tests add jobs with addJob, wake the thread with notify or onWake, and poll with waitUntil;
 * TearDown destroys the runner before its checks.
 */
#include "JobFixture.h"

#include "Runner.h"

using namespace jobtest;

namespace
{
class Worker : public JobFixture
{
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        // Connecting before any runner exists means the recorder sees every push and toast from
        // the worker's first job onward.
        recorder.connect (engine);
    }

    // The worker may still be announcing its last job: it stops before the callbacks are dropped.
    void TearDown() override
    {
        runner.reset();
        // The recorder counts callbacks that ran while the engine lock was held; any nonzero count
        // fails the test.
        EXPECT_EQ (recorder.callsUnderLock.load(), 0) << "callbacks run without the engine lock";
        JobFixture::TearDown();
    }

    // Called again after stop() in the shutdown test, it builds a fresh Runner and the unique_ptr
    // assignment destroys the old one.
    void start()
    {
        runner = std::make_unique<Runner> (engine);
        runner->startThread();
    }

    bool jobIs (const juce::String& id, const juce::String& status) { return jobNow (id).status == status; }

    // Only "completed" and "failed" count as ended here; a paused or cancelled job does not.
    bool finished (const juce::String& id)
    {
        const auto status = jobNow (id).status;
        return status == "completed" || status == "failed";
    }

    // A package served a slice at a time, so a transfer is still running when the test acts.
    juce::String offerSlowly (testsupport::LoopbackServer& server)
    {
        // The route goes to the loopback server, while the name returned is the file that appears
        // in Downloads.
        offer (merrin, productZip (merrin), "__slow/400/QMer.zip");
        useWebCatalog (server);
        return "QMer.zip";
    }

    // Both conditions are needed: the status alone could be set before any byte arrives, and the
    // file exists only once writing has begun.
    bool transferRunning (const juce::String& id, const juce::String& packageName)
    {
        return jobIs (id, "downloading") && downloads().getChildFile (packageName).exists();
    }

    // Collapses runs of pushes with the same non-empty status value into one entry, skipping empty
    // ones; pushes A, A, B, B yield {A, B}.
    std::vector<juce::String> pickedIds()
    {
        std::vector<juce::String> ids;
        for (const auto& push : recorder.pushesSoFar())
            if (push.status.isNotEmpty() && (ids.empty() || ids.back() != push.status))
                ids.push_back (push.status);
        return ids;
    }

    // Removing both plug-in folders lets a later step install the same product again and check it
    // from scratch.
    void forgetBundles()
    {
        (void) engine.paths.vst3.deleteRecursively();
        (void) engine.paths.au.deleteRecursively();
    }

    // Refreshes the catalog from `catalogUrl`, asks for an install of `code` through the actions and
    // waits until that job ends; the job as it ended (no id when it was not queued or did not end).
    Engine::Job installThroughActions (const juce::String& catalogUrl, const juce::String& code)
    {
        {
            // Written under engine.lock because the worker thread may already be running and
            // reading engine state.
            const juce::ScopedLock locked (engine.lock);
            engine.catalogUrl = catalogUrl;
        }
        const auto refreshed = engine.refreshCatalog();
        // A failed refresh is recorded, but the install is still attempted, and its result is
        // returned.
        EXPECT_TRUE (refreshed.startsWith ("Catalog updated")) << refreshed;
        auto* args = new juce::DynamicObject();
        args->setProperty ("codes", juce::Array<juce::var> { code });
        // A reply without a true "ok" means nothing was queued, so an empty Job comes back and the
        // caller's status checks fail.
        if (! (bool) engine.handle ("install", juce::var (args))["ok"])
            return {};
        // Takes the newest queue entry as the job the action added, read under the lock since the
        // worker updates the queue.
        const auto last = [this]
        {
            const juce::ScopedLock locked (engine.lock);
            return engine.queue.isEmpty() ? Engine::Job() : engine.queue.getLast();
        };
        // last() is read again after the wait so the returned job carries its final status; a
        // timeout yields an empty Job.
        return waitUntil ([&] { return last().id.isNotEmpty() && finished (last().id); }) ? last() : Engine::Job();
    }

    Recorder recorder;
    std::unique_ptr<Runner> runner;
};
} // namespace

TEST_F (Worker, RunsQueuedJobsInCreationOrderAndAnnouncesEach)
{
    offer (merrin, productZip (merrin));
    offer (carrow, productZip (carrow));
    // Both jobs are queued before the worker starts, so it finds them together and its pick order
    // is tested.
    const auto first = addJob ("QMer", "queued");
    // The third argument "repair" is the job's kind, which appears in its notice text below.
    const auto second = addJob ("Qcrw", "queued", "repair");
    start();
    // The notice follows the job's final status, so wait for both.
    ASSERT_TRUE (waitUntil ([&] { return finished (first.id) && finished (second.id) && recorder.toastsSoFar().size() >= 2; }));

    for (const auto& id : { first.id, second.id })
    {
        EXPECT_EQ (jobNow (id).status, "completed");
        EXPECT_EQ (jobNow (id).progress, 100);
        EXPECT_EQ (jobNow (id).message, "");
    }
    // One entry per job, in the order the jobs were added.
    EXPECT_EQ (pickedIds(), (std::vector<juce::String> { first.id, second.id }));
    const auto toasts = recorder.toastsSoFar();
    ASSERT_EQ (toasts.size(), 2u);
    // The false flag marks a good notice; the failure test expects true.
    EXPECT_EQ (toasts[0], std::make_pair (juce::String ("Q-Merrin Channel: install complete."), false));
    EXPECT_EQ (toasts[1], std::make_pair (juce::String ("Q-Carrow Tube Compressor: repair complete."), false));
}

TEST_F (Worker, AnIdleWorkerSendsNothingUntilThereIsWork)
{
    start();
    // Longer than the worker's half-second idle wait, so at least one empty wake-up passes with
    // nothing sent.
    juce::Thread::sleep (700);
    EXPECT_TRUE (recorder.pushesSoFar().empty());
    EXPECT_TRUE (recorder.toastsSoFar().empty());

    offer (merrin, productZip (merrin));
    const auto job = addJob ("QMer", "queued");
    // notify wakes the thread at once instead of leaving the job until the next idle wake-up.
    runner->notify();
    ASSERT_TRUE (waitUntil ([&] { return finished (job.id); }));
    EXPECT_EQ (jobNow (job.id).status, "completed");
}

TEST_F (Worker, TheNextQueuedJobStartsAtOnce)
{
    // Jobs whose product is not in the catalog end at once, so the gaps are the worker's own.
    constexpr int jobs = 5;
    for (int i = 0; i < jobs; ++i)
        (void) addJob ("QMer", "queued");
    // The mutex is needed because onChange runs on the worker thread while the test thread reads
    // the vector.
    struct Pushes
    {
        std::mutex mutex;
        std::vector<double> seconds; // each job pushes when it starts and when it ends
    } pushes;
    // Replaces the change callback with one that records each push time in seconds.
    engine.onChange = [&pushes]
    {
        const std::lock_guard<std::mutex> guard (pushes.mutex);
        pushes.seconds.push_back (juce::Time::getMillisecondCounterHiRes() / 1000.0);
    };
    start();
    ASSERT_TRUE (waitUntil ([&]
                            {
                                const std::lock_guard<std::mutex> guard (pushes.mutex);
                                return pushes.seconds.size() >= 2 * jobs;
                            }));
    runner.reset(); // no push can come once `pushes` is gone

    // Nothing wakes the worker here: one that waited between jobs would leave a gap of its whole
    // idle wait (half a second). A loaded machine may slow one gap, hardly all of them.
    double shortest = 1e9;
    // With two pushes per job, index 2i-1 is job i-1's end and 2i is job i's start; five jobs give
    // gaps (1,2), (3,4), (5,6), (7,8).
    for (int i = 1; i < jobs; ++i)
        shortest = std::min (shortest, pushes.seconds[(size_t) (2 * i)] - pushes.seconds[(size_t) (2 * i - 1)]);
    EXPECT_LT (shortest, 0.45) << "seconds between one job's end and the next one's start";
}

TEST_F (Worker, AFailedJobKeepsItsProgressAndGivesABadNotice)
{
    const auto package = productZip (merrin);
    Release release;
    release.url = package.getFileName();
    // Sixty-four "a" characters will not match the package's own hash, so the job fails at the
    // integrity check.
    release.sha256 = juce::String::repeatedString ("a", 64);
    offerRelease (merrin, release);
    const auto job = addJob ("QMer", "queued");
    start();
    ASSERT_TRUE (waitUntil ([&] { return finished (job.id) && ! recorder.toastsSoFar().empty(); }));

    EXPECT_EQ (jobNow (job.id).status, "failed");
    // The job fails at 92, the progress it had reached, and keeps that value instead of resetting
    // it.
    EXPECT_EQ (jobNow (job.id).progress, 92);
    EXPECT_EQ (jobNow (job.id).message, msg::damaged);
    const auto toasts = recorder.toastsSoFar();
    ASSERT_EQ (toasts.size(), 1u);
    // The notice is the product name followed by the failure message, flagged true as a bad
    // notice.
    EXPECT_EQ (toasts[0], std::make_pair ("Q-Merrin Channel: " + juce::String (msg::damaged), true));
}

TEST_F (Worker, PauseCancelOrClearDuringATransferStopsItSilently)
{
    struct Case
    {
        const char* name;
        const char* status; // what the user's action leaves; "" when the job left the queue
        int progress;
        const char* message;
    };
    // The same job runs through all three cases on one running worker; only the pause case is
    // resumed.
    const Case cases[] = {
        { "pause", "paused", 0, "resumes from the start" },
        { "cancel", "cancelled", 0, "" },
        { "cancel, then clear", "", 0, "" },
    };
    testsupport::LoopbackServer server (packages);
    const auto packageName = offerSlowly (server);
    // True when any toast from index `first` onward starts with `product`; earlier toasts are
    // ignored.
    const auto noticeSince = [this] (size_t first, const char* product)
    {
        const auto toasts = recorder.toastsSoFar();
        for (auto i = first; i < toasts.size(); ++i)
            if (toasts[i].first.startsWith (product))
                return true;
        return false;
    };
    start();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset so that a request count of 1 below refers to this step's transfer only.
        server.resetCounts();
        const auto toastsBefore = recorder.toastsSoFar().size();
        (void) downloads().getChildFile (packageName).deleteFile();
        const auto job = addJob ("QMer", "queued");
        runner->notify();
        // The request must reach the server: a transfer stopped before it does sends none.
        ASSERT_TRUE (waitUntil ([&]
                                {
                                    return server.requestCount ("/__slow/400/QMer.zip") == 1
                                        && transferRunning (job.id, packageName);
                                }));

        const juce::String status (c.status);
        // An empty status means the job is taken out of the queue under the lock, as a clear does.
        if (status.isEmpty())
        {
            const juce::ScopedLock locked (engine.lock);
            engine.queue.removeIf ([&] (const Engine::Job& j) { return j.id == job.id; });
        }
        else
        {
            // Written while the worker is mid-transfer; the worker must notice it and stop.
            setStatus (job.id, status, c.progress, c.message);
        }

        // The worker runs one job at a time: once a later job ends, this one has ended. A job's
        // notice follows its final status: it is waited for too, so that none turns up later among
        // the next step's notices.
        offer (carrow, productZip (carrow));
        // Queued behind the stopped job; the worker's single-job order makes its end the signal
        // that the earlier job is done.
        const auto sentinel = addJob ("Qcrw", "queued");
        ASSERT_TRUE (waitUntil ([&] { return finished (sentinel.id) && noticeSince (toastsBefore, "Q-Carrow"); }));

        if (status.isEmpty())
        {
            // An empty id means jobNow found no job, so the worker did not write the removed job
            // back.
            EXPECT_EQ (jobNow (job.id).id, "") << "nothing written back";
        }
        else
        {
            EXPECT_EQ (jobNow (job.id).status, status);
            EXPECT_EQ (jobNow (job.id).progress, c.progress);
            EXPECT_EQ (jobNow (job.id).message, c.message);
        }
        EXPECT_FALSE (downloads().getChildFile (packageName).exists()) << "the partial file is dropped";
        const auto toasts = recorder.toastsSoFar();
        // Every notice since this step began must be the sentinel's, so the stopped job sent none.
        for (auto i = toastsBefore; i < toasts.size(); ++i)
            EXPECT_TRUE (toasts[i].first.startsWith ("Q-Carrow")) << toasts[i].first;
        // No bundle, so the interrupted package was not installed.
        EXPECT_FALSE (bundle (merrin, "VST3").exists());

        if (status == "paused")
        {
            // Resumed, it starts again from the first byte.
            const auto toastsBeforeResume = recorder.toastsSoFar().size();
            // Queued again with progress 0 and no message, then woken.
            setStatus (job.id, "queued", 0, {});
            runner->notify();
            ASSERT_TRUE (waitUntil ([&] { return finished (job.id) && noticeSince (toastsBeforeResume, "Q-Merrin"); }));
            EXPECT_EQ (jobNow (job.id).status, "completed");
            EXPECT_EQ (recorder.toastsSoFar().back().first, "Q-Merrin Channel: install complete.");
            // Two requests since this step's reset: the stopped transfer and the resumed one,
            // which fetched the package again.
            EXPECT_EQ (server.requestCount ("/__slow/400/QMer.zip"), 2);
            // Otherwise the next step's check that no bundle exists would see this install.
            forgetBundles();
        }
    }
}

TEST_F (Worker, ShutDownDuringATransferEndsTheJobStopped)
{
    struct Case
    {
        const char* name;
        const char* route;
    };
    // One server that answers slowly and one that sends nothing, so the stop must end a transfer
    // in both states.
    const Case cases[] = {
        { "a slow transfer", "__slow/400/QMer.zip" },
        { "a server that never answers", "__stall/QMer.zip" },
    };
    testsupport::LoopbackServer server (packages);
    useWebCatalog (server);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        offer (merrin, productZip (merrin), c.route);
        const auto job = addJob ("QMer", "queued");
        // A new runner for each case, since the previous one was stopped.
        start();
        ASSERT_TRUE (waitUntil ([&]
                                {
                                    return server.requestCount (juce::String ("/") + c.route) == 1
                                        && transferRunning (job.id, "QMer.zip");
                                }));

        // Well before the 12 s of silence after which a transfer ends by itself.
        const auto stoppedAt = juce::Time::getMillisecondCounter();
        // stop waits up to 15 s; the bound below is what shows the transfer was cut short.
        EXPECT_TRUE (runner->stop (15000));
        EXPECT_LT (juce::Time::getMillisecondCounter() - stoppedAt, 8000u) << "the thread ended on its own";
        // A stopped job ends failed with msg::stopped but sends no notice.
        EXPECT_EQ (jobNow (job.id).status, "failed");
        EXPECT_EQ (jobNow (job.id).message, msg::stopped);
        EXPECT_TRUE (recorder.toastsSoFar().empty());
        // The partial download is removed on stop.
        EXPECT_FALSE (downloads().getChildFile ("QMer.zip").exists());
        server.resetCounts();
    }
}

TEST_F (Worker, ShutDownDuringAnInstallerEndsTheInstaller)
{
    const auto staging = temp.root.getChildFile ("image");
    const auto started = temp.root.getChildFile ("started");
    const auto finishedMark = temp.root.getChildFile ("finished");
    // The script marks its start, sleeps 600 s, then writes the finished mark, so that mark cannot
    // appear while stop returns.
    makeInstallerApp (staging, "Setup.app",
                      "touch '" + started.getFullPathName() + "'\nsleep 600\ntouch '" + finishedMark.getFullPathName() + "'");
    const auto package = packages.getChildFile ("QMer.dmg");
    makeImage (staging, package);
    offer (merrin, package);
    const auto job = addJob ("QMer", "queued");
    start();
    // The started mark shows the installer is running before the worker is stopped.
    ASSERT_TRUE (waitUntil ([&] { return started.exists(); }));

    EXPECT_TRUE (runner->stop (15000));
    EXPECT_EQ (jobNow (job.id).status, "failed");
    EXPECT_EQ (jobNow (job.id).message, msg::stopped);
    EXPECT_TRUE (recorder.toastsSoFar().empty());
    EXPECT_FALSE (finishedMark.exists());
    // No installed entry is recorded for the product after the installer was ended.
    EXPECT_TRUE (installedEntry (merrin).isVoid());
}

// A release name that begins with "~" is a name inside the catalog's folder and inside Downloads,
// never a home folder; run from a working folder that holds a file of the same name.
TEST_F (Worker, ASignedLocalReleaseWhoseNameBeginsWithATildeStaysInsideItsFolders)
{
    const auto userFile = juce::File (outside.getFullPathName() + "/~QMer.zip");
    writeFile (userFile, "the user's own file");
    // Sets the working folder to `outside` and restores the previous one on destruction, so a "~"
    // name resolved from the working folder would hit the user's file.
    struct WorkingFolder
    {
        explicit WorkingFolder (const juce::File& folder) { EXPECT_TRUE (folder.setAsCurrentWorkingDirectory()); }
        ~WorkingFolder() { (void) previous.setAsCurrentWorkingDirectory(); }
        const juce::File previous = juce::File::getCurrentWorkingDirectory();
    } workingFolder (outside);

    // One address in a subfolder and one at the catalog's top level.
    const char* addresses[] = { "mac/~QMer.zip", "~QMer.zip" };
    start();
    // The action wakes the worker at once instead of leaving it to its idle wait.
    engine.onWake = [this] { runner->notify(); };
    for (const juce::String address : addresses)
    {
        SCOPED_TRACE (address);
        (void) packages.getChildFile ("mac").createDirectory();
        const auto package = productZip (merrin);
        // Built as a path string so the leading "~" stays part of the file name inside `packages`.
        const auto published = juce::File (packages.getFullPathName() + "/" + address);
        ASSERT_TRUE (package.moveFileTo (published));
        const auto document = "{\"schema\":1,\"products\":[{\"code\":\"QMER\",\"version\":\"2.0.0\",\"mac\":{\"url\":\""
                            + address + "\",\"sha256\":\"" + sha256Of (published) + "\",\"bytes\":"
                            + juce::String (published.getSize()) + "}}]}";
        writeFile (packages.getChildFile ("catalog.json"), document);
        // Signed with the development key so the refresh accepts the catalog.
        writeFile (packages.getChildFile ("catalog.sig"), testsupport::signWithDevKey (document.toStdString()));
        const auto cached = juce::File (downloads().getFullPathName() + "/~QMer.zip");
        (void) cached.deleteFile();
        removeAll (engine.paths.vst3);
        const auto job = installThroughActions (packages.getFullPathName(), "QMer");
        EXPECT_EQ (job.status, "completed") << job.message;
        EXPECT_EQ (userFile.loadFileAsString(), "the user's own file");
        // `outside` still holds only the user's file, so nothing was written there.
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        EXPECT_EQ (sha256Of (cached), sha256Of (published)) << "the package is kept in Downloads";
        EXPECT_TRUE (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin").existsAsFile());
        (void) published.deleteFile();
    }
}

// A relative release address in a catalog read from a folder is resolved from that folder like any
// relative path, steps up included: packages kept beside the catalog's own folder install.
TEST_F (Worker, ALocalReleaseAddressMayLeadOutOfTheCatalogsFolder)
{
    struct Case
    {
        const char* catalogFolder; // inside `packages`
        const char* address;
        const char* packageAt; // inside `packages`
    };
    // Each address steps up from its catalog folder; "feeds/catalog" with "../../shared/QMer.zip"
    // leads to packages/shared/QMer.zip.
    const Case cases[] = {
        { "catalog", "../packages/QMer.zip", "packages/QMer.zip" },
        { "feeds/catalog", "../../shared/QMer.zip", "shared/QMer.zip" },
    };
    start();
    engine.onWake = [this] { runner->notify(); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        const auto published = packages.getChildFile (c.packageAt);
        ASSERT_TRUE (published.getParentDirectory().createDirectory());
        ASSERT_TRUE (productZip (merrin).moveFileTo (published));
        const auto folder = packages.getChildFile (c.catalogFolder);
        const auto document = "{\"schema\":1,\"products\":[{\"code\":\"QMER\",\"version\":\"2.0.0\",\"mac\":{\"url\":\""
                            + juce::String (c.address) + "\",\"sha256\":\"" + sha256Of (published) + "\",\"bytes\":"
                            + juce::String (published.getSize()) + "}}]}";
        writeFile (folder.getChildFile ("catalog.json"), document);
        writeFile (folder.getChildFile ("catalog.sig"), testsupport::signWithDevKey (document.toStdString()));
        (void) downloads().getChildFile ("QMer.zip").deleteFile();
        forgetBundles();

        const auto job = installThroughActions (folder.getFullPathName(), "QMer");
        EXPECT_EQ (job.status, "completed") << job.message;
        // The copy kept in Downloads must match the published package byte for byte.
        EXPECT_EQ (sha256Of (downloads().getChildFile ("QMer.zip")), sha256Of (published));
        EXPECT_TRUE (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin").existsAsFile());
    }
}

TEST_F (Worker, SignedCatalogsFromAFolderAndTheWebInstallThroughTheActions)
{
    const auto package = productZip (merrin);
    testsupport::LoopbackServer server (packages);
    struct Case
    {
        const char* name;
        juce::String catalogUrl;
        const char* version;
    };
    // The web catalog offers a newer version, so the second install replaces the first.
    const Case cases[] = {
        { "folder catalog", packages.getFullPathName(), "2.0.0" },
        { "web catalog", server.url ("catalog.json"), "2.1.0" },
    };
    start();
    engine.onWake = [this] { runner->notify(); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The hash is written in upper case, and the install is still expected to complete.
        const auto document = "{\"schema\":1,\"products\":[{\"code\":\"QMER\",\"version\":\"" + juce::String (c.version)
                            + "\",\"mac\":{\"url\":\"QMer.zip\",\"sha256\":\"" + sha256Of (package).toUpperCase()
                            + "\",\"bytes\":" + juce::String (package.getSize()) + "}}]}";
        writeFile (packages.getChildFile ("catalog.json"), document);
        writeFile (packages.getChildFile ("catalog.sig"), testsupport::signWithDevKey (document.toStdString()));
        (void) downloads().getChildFile ("QMer.zip").deleteFile();
        // The product code is asked for in lower case while the catalog lists "QMER".
        const auto job = installThroughActions (c.catalogUrl, "qmer");
        EXPECT_EQ (job.status, "completed") << job.message;
        EXPECT_TRUE (bundle (merrin, "VST3").isDirectory());
        EXPECT_TRUE (bundle (merrin, "AU").isDirectory());
        // The recorded version follows the catalog each case installed from.
        EXPECT_EQ (installedOnDisk (merrin)["version"].toString(), c.version);
    }
    // The folder catalog's package is read from disk, so the server sees one package request.
    EXPECT_EQ (server.requestCount ("/QMer.zip"), 1) << "only the web catalog's package came over the network";
}
