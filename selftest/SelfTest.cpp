/*
 * Checks the engine end to end inside a temporary folder. It builds a zipped plugin package and a
 * catalog signed with a key made from a fixed seed, then points an engine at them. It then
 * installs, updates, tampers with the catalog, uninstalls and restarts, printing PASS or FAIL for
 * each step. Run holds the folders, the key pair and the tallies that every step shares. The
 * install goes through a Runner worker, and the run waits on the engine's change signal rather
 * than on a clock.
 */
#include "SelfTest.h"

#include "Engine.h"
#include "Runner.h"
#include "SignedDocument.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
// Signs the self-test's throw-away catalogs only; trusted by no other engine.
constexpr uint8_t selfTestSeed[32] = {
    0x5e, 0x1f, 0x7a, 0x03, 0xc4, 0x92, 0x6b, 0xd8, 0x21, 0x4e, 0xa7, 0x39, 0xf0, 0x15, 0x8c, 0x62,
    0x97, 0x3d, 0xb1, 0x48, 0x0a, 0xe6, 0x74, 0x2f, 0xcb, 0x58, 0x16, 0x83, 0xd9, 0x6a, 0x40, 0xbe
};

const juce::String qmerZipName { "QMER-1.1.0.zip" };

// How long the run waits for its install job to end.
constexpr juce::uint32 jobWaitLimitMs = 20000;

struct Run
{
    // root is the random temporary folder. release holds catalog.json, catalog.sig and mac/ in the
    // form the engine reads them, and stage holds the plugin bundles before zipping.
    juce::File root, release, stage;
    // makeKeyPair fills these from the seed before any catalog is signed. secretKey signs each
    // catalog, and publicKey is copied into every engine.
    uint8_t secretKey[64] {};
    uint8_t publicKey[32] {};
    int passed = 0, failed = 0;

    juce::File zipFile() const { return release.getChildFile ("mac").getChildFile (qmerZipName); }

    // Flushes at once so that lines printed before a hang or an _Exit still show. The tallies give
    // the closing score.
    void checkStep (bool ok, const char* label)
    {
        std::printf ("%s%s\n", ok ? "PASS  " : "FAIL  ", label);
        std::fflush (stdout);
        ++(ok ? passed : failed);
    }

    // Every engine of the run, the restarted one included, needs the same settings. With
    // liveSystem false, uninstall deletes folders directly and runs no registrar tool. catalogUrl
    // is the release folder's path.
    void configure (Engine& engine) const
    {
        engine.liveSystem = false;
        std::copy (std::begin (publicKey), std::end (publicKey), engine.publicKey.begin());
        engine.paths = Engine::testLayout (root);
        engine.catalogUrl = release.getFullPathName();
    }

    void writePackage() const
    {
        auto vst3Contents = stage.getChildFile ("VST3/Q-Merrin Channel.vst3/Contents");
        auto auMacOS = stage.getChildFile ("AU/Q-Merrin Channel.component/Contents/MacOS");
        (void) vst3Contents.getChildFile ("MacOS").createDirectory();
        (void) auMacOS.createDirectory();
        (void) vst3Contents.getChildFile ("MacOS/Q-Merrin Channel").replaceWithText ("binary", false, false, nullptr);
        (void) vst3Contents.getChildFile ("Info.plist")
            .replaceWithText ("<key>CFBundleShortVersionString</key><string>1.0.0</string>", false, false, nullptr);
        (void) auMacOS.getChildFile ("Q-Merrin Channel").replaceWithText ("binary", false, false, nullptr);
        (void) release.getChildFile ("mac").createDirectory();

        juce::ZipFile::Builder builder;
        // Only files are added, each under its path relative to stage with forward slashes.
        for (const auto& entry : juce::RangedDirectoryIterator (stage, true, "*", juce::File::findFiles))
        {
            auto file = entry.getFile();
            builder.addFile (file, 0, file.getRelativePathFrom (stage).replaceCharacter ('\\', '/'));
        }
        auto zip = zipFile();
        (void) zip.deleteFile();
        juce::FileOutputStream out (zip, 16384);
        if (out.openedOk())
            (void) builder.writeToStream (out, nullptr);
    }

    // The catalog's QMer entry always points at the same package, whatever the version.
    void writeCatalog (const juce::String& version) const
    {
        auto zip = zipFile();
        // The hash and size are read from the zip as it stands, so writePackage must have run
        // first.
        auto sha = juce::SHA256 (zip).toHexString().toLowerCase();
        auto text = juce::String ("{\"schema\":1,\"notice\":\"Welcome\",\"storeUrl\":\"https://store.example.com/\","
                                  "\"supportEmail\":\"support@example.com\",\"products\":[")
                  + "{\"code\":\"QMer\",\"version\":\"" + version + "\",\"mac\":{\"url\":\"mac/" + qmerZipName
                  + "\",\"sha256\":\"" + sha + "\",\"bytes\":" + juce::String (zip.getSize()) + "}},"
                  + "{\"code\":\"QOsm\",\"version\":\"1.0.0\"}]}";
        // The signature covers these UTF-8 bytes, which are the same text written to catalog.json.
        // Any later edit to that file no longer matches it.
        auto utf8 = text.toStdString();
        (void) release.getChildFile ("catalog.json").replaceWithText (text, false, false, nullptr);
        (void) release.getChildFile ("catalog.sig")
            .replaceWithText (juce::String (corvanta::signDocument (utf8, secretKey)), false, false, nullptr);
    }
};

// The state document's entry for `code` (exact case), or void when there is none.
juce::var stateProduct (Engine& engine, const juce::String& code)
{
    auto state = engine.state();
    // A missing or non-array products value gives void, whose fields read as false or empty in the
    // checks.
    if (auto* list = state["products"].getArray())
        for (const auto& p : *list)
            if (p["code"].toString() == code)
                return p;
    return {};
}

// Whether the engine's queue still holds a job that has not ended.
bool jobsRunning (Engine& engine)
{
    // The lock is held while walking queue because the worker thread changes it. Any status other
    // than the three ending ones counts as running, and an empty queue as none.
    const juce::ScopedLock sl (engine.lock);
    for (const auto& job : engine.queue)
        if (job.status != "completed" && job.status != "failed" && job.status != "cancelled")
            return true;
    return false;
}

juce::var codesArgs (const juce::String& code)
{
    juce::var args (new juce::DynamicObject());
    set (args, "codes", juce::Array<juce::var> { code });
    return args;
}
} // namespace

int selfTest()
{
    Run run;
    run.root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("tkx-selftest-" + juce::String::toHexString ((juce::uint32) juce::Random::getSystemRandom().nextInt()));
    run.release = run.root.getChildFile ("release");
    run.stage = run.root.getChildFile ("stage");
    (void) run.root.createDirectory();
    corvanta::makeKeyPair (selfTestSeed, run.secretKey, run.publicKey);

    auto engine = std::make_unique<Engine>();
    run.configure (*engine);
    run.writePackage();
    run.writeCatalog ("1.1.0");
    engine->start();

    auto state = engine->state();
    auto* products = state["products"].getArray();
    run.checkStep (products != nullptr && products->size() == 18, "18 products listed");
    run.checkStep (! (bool) stateProduct (*engine, "QMer")["available"], "nothing is downloadable before a catalog arrives");

    auto refreshed = engine->refreshCatalog();
    run.checkStep (refreshed.startsWith ("Catalog updated"), "a signed catalog from a folder is accepted");

    auto qmer = stateProduct (*engine, "QMer");
    run.checkStep ((bool) qmer["available"] && qmer["latest"].toString() == "1.1.0", "the catalog's version and package show");

    // The worker starts the job when told and reports each change: the run waits on that, not on a clock.
    juce::WaitableEvent changed;
    auto worker = std::make_unique<Runner> (*engine);
    // onChange wakes the wait loop below, and onWake notifies the worker so that it takes up the
    // queued job. Both capture locals, so they are cleared before those go.
    engine->onChange = [&changed] { changed.signal(); };
    engine->onWake = [thread = worker.get()] { thread->notify(); };
    worker->startThread();
    auto answer = engine->handle ("install", codesArgs ("QMer"));
    run.checkStep ((bool) answer["ok"], "the product goes to Downloads");

    // The job has ended once its version is recorded; a job that never ends fails the steps below.
    const auto waitStarted = juce::Time::getMillisecondCounter();
    // Stops when no job is pending or when 20 s have passed in all. Each wait gets only the time
    // left: after 15000 ms, the next wait lasts at most 5000 ms.
    while (jobsRunning (*engine))
    {
        const auto waited = juce::Time::getMillisecondCounter() - waitStarted;
        if (waited >= jobWaitLimitMs)
            break;
        [[maybe_unused]] const bool woken = changed.wait ((int) (jobWaitLimitMs - waited));
    }
    run.checkStep (engine->paths.vst3.getChildFile ("Q-Merrin Channel.vst3/Contents/MacOS/Q-Merrin Channel").existsAsFile()
                       && engine->paths.au.getChildFile ("Q-Merrin Channel.component").isDirectory(),
                   "the package installs VST3 and AU into the plugin folders");

    qmer = stateProduct (*engine, "QMer");
    run.checkStep (qmer["installedVersion"].toString() == "1.1.0" && ! (bool) qmer["update"], "the installed version is recorded");

    // The same package is listed under a newer version, so the update flag can only come from the
    // version comparison.
    run.writeCatalog ("1.2.0");
    (void) engine->refreshCatalog();
    run.checkStep ((bool) stateProduct (*engine, "QMer")["update"], "a newer version in the catalog is an update");

    auto catalogFile = run.release.getChildFile ("catalog.json");
    (void) catalogFile.replaceWithText (catalogFile.loadFileAsString().replace ("1.2.0", "9.9.9"), false, false, nullptr);
    refreshed = engine->refreshCatalog();
    run.checkStep (refreshed.contains ("signature") && stateProduct (*engine, "QMer")["latest"].toString() == "1.2.0",
                   "a changed catalog is refused (the last good one stays)");

    juce::var uninstallArgs (new juce::DynamicObject());
    set (uninstallArgs, "code", "QMer");
    set (uninstallArgs, "keepPresets", true);
    answer = engine->handle ("uninstall", uninstallArgs);
    run.checkStep ((bool) answer["ok"] && ! (bool) stateProduct (*engine, "QMer")["installed"], "uninstall removes the plugin");

    auto second = std::make_unique<Engine>();
    run.configure (*second);
    second->start();
    run.checkStep (stateProduct (*second, "QMer")["latest"].toString() == "1.2.0", "the verified catalog survives a restart");

    // A worker stuck in a read that does not return is never killed (that can abort the process):
    // it keeps the engine, its callbacks and its folder, and the process ends without them.
    if (! worker->stop (5000))
    {
        // The score is printed first because _Exit skips destructors and stream flushing.
        // fflush(nullptr) flushes stdout and stderr by hand.
        std::printf ("SELF-TEST FAILED  %d/%d\n", run.passed, run.passed + run.failed);
        std::fprintf (stderr, "SELF-TEST: the worker did not end in time: ending without it.\n");
        std::fflush (nullptr);
        std::_Exit (1);
    }
    // These are cleared only after the worker has stopped, because they capture the local event
    // and the worker pointer.
    engine->onChange = nullptr;
    engine->onWake = nullptr;
    (void) run.root.deleteRecursively (false);
    std::printf ("%s%d/%d\n", run.failed == 0 ? "SELF-TEST OK  " : "SELF-TEST FAILED  ", run.passed, run.passed + run.failed);
    std::fflush (stdout);

    second.reset();
    // The worker is released before the engine it was built on.
    worker.reset();
    engine.reset();
    return run.failed == 0 ? 0 : 1;
}
