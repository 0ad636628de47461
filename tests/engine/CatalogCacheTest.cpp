#include "CatalogCache.h"
#include "DurableFile.h"
#include "Engine.h"
#include "FlushWatch.h"
#include "Messages.h"
#include "RefusedLinks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace messages = corvanta::messages;

namespace
{
const char* cacheNames[] = {"catalog.json",          "catalog.sig",          "catalog.meta",
                            "catalog-previous.json", "catalog-previous.sig", "catalog-previous.meta"};

std::string catalogWith (const std::string& version, const std::string& notice = "Hello", const std::string& extra = {})
{
    return "{\r\n  \"schema\": 1,\r\n  \"notice\": \"" + notice + "\",\r\n" + extra +
           "  \"products\": [ { \"code\": \"QMer\", \"version\": \"" + version +
           "\", \"mac\": { \"url\": \"QMer.zip\", \"sha256\": \"" + std::string (64, 'a') + "\" } } ]\r\n}\r\n";
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    return file.loadFileAsData (block) ? std::string (static_cast<const char*> (block.getData()), block.getSize())
                                       : std::string ("<none>");
}

// A data folder, and a local catalog folder that the tests publish into.
class CatalogCacheTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CatalogCache::continueStep = nullptr;
        corvanta::flushStandIn = nullptr;
    }

    void publish (const std::string& document)
    {
        ASSERT_TRUE (feed.createDirectory());
        ASSERT_TRUE (feed.getChildFile ("catalog.json").replaceWithData (document.data(), document.size()));
        const auto signature = testsupport::signWithDevKey (document);
        ASSERT_TRUE (feed.getChildFile ("catalog.sig").replaceWithData (signature.data(), signature.size()));
    }

    std::unique_ptr<Engine> started()
    {
        auto e = std::make_unique<Engine>();
        e->paths = Engine::testLayout (root.root.getChildFile ("app"));
        e->publicKey = testsupport::devPublicKey();
        e->liveSystem = false;
        e->start();
        e->catalogUrl = feed.getFullPathName();
        return e;
    }

    // The QMer version a freshly started engine finds, or "built-in".
    juce::String versionAtStart()
    {
        const auto e = started();
        const juce::ScopedLock guard (e->lock);
        const auto* entry = e->catalog.find ("QMer");
        return entry == nullptr ? juce::String ("built-in") : entry->version;
    }

    // The version and the folder it was refreshed from (its meta's address) that a start finds.
    juce::String catalogAtStart()
    {
        const auto e = started();
        const juce::ScopedLock guard (e->lock);
        const auto* entry = e->catalog.find ("QMer");
        return entry == nullptr ? juce::String ("built-in")
                                : entry->version + " from " + juce::File (e->catalog.base).getFileName();
    }

    // Publishes the version in a folder of its own name, so that a meta of another refresh shows.
    void publishVersion (const juce::String& version)
    {
        feed = root.root.getChildFile (version);
        publish (catalogWith (version.toStdString()));
    }

    std::map<std::string, std::string> cacheBytes() const
    {
        std::map<std::string, std::string> bytes;
        for (const auto* name : cacheNames)
            bytes[name] = bytesOf (data().getChildFile (name));
        return bytes;
    }

    juce::File data() const { return root.root.getChildFile ("app/Data"); }

    testsupport::TempFolder root;
    juce::File feed = root.root.getChildFile ("feed");
};
} // namespace

TEST_F (CatalogCacheTest, AFullDiskKeepsTheCachedCatalog)
{
    publish (catalogWith ("2.0.0"));
    auto engine = started();
    ASSERT_EQ (engine->paths.data, data());
    ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
    const auto before = cacheBytes();

    publish (catalogWith ("3.0.0"));
    juce::String message;
    {
        const testsupport::FileSizeLimit full (8);
        message = engine->refreshCatalog();
    }
    // The catalog in memory is swapped; the failed cache write is not reported. The previous
    // slot may now hold the same good pair under a second name, which takes no room.
    EXPECT_EQ (message, messages::catalogUpdated);
    EXPECT_EQ (engine->catalog.find ("QMer")->version, "3.0.0");
    auto after = cacheBytes();
    for (const auto* name : {"catalog.json", "catalog.sig", "catalog.meta"})
    {
        EXPECT_EQ (after[name], before.at (name)) << name;
        const auto kept = after["catalog-previous" + std::string (name).substr (std::string ("catalog").size())];
        EXPECT_TRUE (kept == "<none>" || kept == before.at (name)) << name;
    }
    EXPECT_EQ (testsupport::leftovers (data()).joinIntoString (", "), "");
    EXPECT_EQ (versionAtStart(), "2.0.0");

    // With room again, the next refresh caches the new catalog.
    ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
    EXPECT_EQ (versionAtStart(), "3.0.0");
}

// A stop (a crash) before any step of one refresh's cache write, and then before any step of the
// next refresh's: every start in between finds the last good catalog, never the built-in one.
TEST_F (CatalogCacheTest, AStopAtAnyStepOfARefreshLeavesTheLastGoodCatalog)
{
    constexpr int allSteps = 9; // three new files written, three names of the previous pair, three renames
    for (int first = 0; first <= allSteps; ++first)
    {
        for (int second = 0; second <= allSteps; ++second)
        {
            const auto name = "stopped before step " + std::to_string (first) + ", then " + std::to_string (second);
            data().deleteRecursively();
            publishVersion ("2.0.0");
            ASSERT_EQ (started()->refreshCatalog(), messages::catalogUpdated) << name;

            int steps = 0;
            const auto stopAfter = [&steps] (int allowed) { return [&steps, allowed] { return steps++ < allowed; }; };

            // A start finds a whole catalog with its own meta: the old one or the new one.
            publishVersion ("3.0.0");
            steps = 0;
            CatalogCache::continueStep = stopAfter (first);
            EXPECT_EQ (started()->refreshCatalog(), messages::catalogUpdated) << name;
            CatalogCache::continueStep = nullptr;
            const auto afterFirst = catalogAtStart();
            EXPECT_TRUE (afterFirst == "2.0.0 from 2.0.0" || afterFirst == "3.0.0 from 3.0.0")
                << name << ": " << afterFirst;
            if (first == allSteps)
                EXPECT_EQ (afterFirst, "3.0.0 from 3.0.0") << name << ": the whole write was done";

            // A second stop, after a restart, loses nothing either.
            publishVersion ("4.0.0");
            steps = 0;
            CatalogCache::continueStep = stopAfter (second);
            EXPECT_EQ (started()->refreshCatalog(), messages::catalogUpdated) << name;
            CatalogCache::continueStep = nullptr;
            const auto afterSecond = catalogAtStart();
            EXPECT_TRUE (afterSecond == afterFirst || afterSecond == "4.0.0 from 4.0.0") << name << ": " << afterSecond;
        }
    }
}

// The refresh swaps the catalog and writes the cache under the engine lock: keeping the newest
// pair as the previous one must read none of it there (no copy, no signature check).
TEST_F (CatalogCacheTest, KeepingThePreviousPairReadsNothingOfIt)
{
    publishVersion ("2.0.0");
    const auto engine = started();
    ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
    const auto document = data().getChildFile ("catalog.json").getFullPathName().toStdString();
    struct stat newest {};
    ASSERT_EQ (::stat (document.c_str(), &newest), 0);

    publishVersion ("3.0.0");
    engine->catalogUrl = feed.getFullPathName();
    ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
    struct stat kept {};
    ASSERT_EQ (::stat (data().getChildFile ("catalog-previous.json").getFullPathName().toRawUTF8(), &kept), 0);
    EXPECT_EQ (kept.st_ino, newest.st_ino) << "the previous document is the same file under a new name";
    EXPECT_EQ (catalogAtStart(), "3.0.0 from 3.0.0");

    // A newest document that blocks whoever reads it (a pipe) holds up no refresh.
    ASSERT_EQ (::unlink (document.c_str()), 0);
    ASSERT_EQ (::mkfifo (document.c_str(), 0600), 0);
    publishVersion ("4.0.0");
    engine->catalogUrl = feed.getFullPathName();
    auto refresh = std::async (std::launch::async, [&engine] { return engine->refreshCatalog(); });
    const bool ended = refresh.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    if (! ended)
    {
        // Lets a reader stuck on the pipe go on (it reads nothing), so the test can end.
        const int fd = ::open (document.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
    }
    EXPECT_TRUE (ended) << "the refresh read the cached pair while it held the lock";
    EXPECT_EQ (refresh.get(), messages::catalogUpdated);
}

// A kill between "newest becomes previous" and the new document leaves both slots naming one
// file each; keeping the newest as the previous one again must then leave no temporary name.
TEST_F (CatalogCacheTest, SlotsThatNameOneFileLeaveNoTemporaryBehind)
{
    publishVersion ("2.0.0");
    ASSERT_EQ (started()->refreshCatalog(), messages::catalogUpdated);
    const auto now = CatalogCache (data()).current(), before = CatalogCache (data()).previous();
    for (const auto& [from, to] : {std::pair (now.document, before.document), std::pair (now.meta, before.meta),
                                   std::pair (now.signature, before.signature)})
    {
        ASSERT_TRUE (to.deleteFile());
        ASSERT_EQ (::link (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()), 0);
    }

    publishVersion ("3.0.0");
    ASSERT_EQ (started()->refreshCatalog(), messages::catalogUpdated);
    EXPECT_EQ (testsupport::leftovers (data()).joinIntoString (", "), "");
    EXPECT_EQ (catalogAtStart(), "3.0.0 from 3.0.0");
    EXPECT_EQ (bytesOf (before.document), catalogWith ("2.0.0"));
}

// Flushing to the disk can take long: the refresh does all of it outside the engine lock, so a
// state document never waits for a flush. Each new file and the folder are flushed once.
TEST_F (CatalogCacheTest, NoFlushHappensUnderTheEngineLock)
{
    publishVersion ("2.0.0");
    const auto engine = started();
    ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
    publishVersion ("3.0.0");
    engine->catalogUrl = feed.getFullPathName();

    FlushWatch watch (engine->lock, [] (const juce::String&) { return true; });
    auto refresh = std::async (std::launch::async, [&engine] { return engine->refreshCatalog(); });
    ASSERT_TRUE (watch.held()) << "the refresh flushed nothing";
    auto document = std::async (std::launch::async, [&engine] { return engine->state(); });
    const bool answered = document.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    watch.release();
    EXPECT_TRUE (answered) << "the state document waited for a flush";
    EXPECT_EQ (refresh.get(), messages::catalogUpdated);
    document.get();

    EXPECT_EQ (watch.flushesUnderLock(), 0) << watch.events().joinIntoString ("; ");
    EXPECT_EQ (watch.events().joinIntoString ("; ").toStdString(),
               "new catalog.json; new catalog.meta; new catalog.sig; folder Data")
        << "one flush per new file and one for the folder";
    EXPECT_EQ (catalogAtStart(), "3.0.0 from 3.0.0");
}

// A data folder whose file system has no hard links (FAT, exFAT, some shares): the newest pair is
// then kept as the previous one by copies, written and flushed before the lock like the new files.
TEST_F (CatalogCacheTest, WithoutHardLinksThePreviousPairIsCopiedOutsideTheLock)
{
    const RefusedLinks refused;
    publishVersion ("2.0.0");
    const auto engine = started();
    ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
    const auto newest = cacheBytes();
    publishVersion ("3.0.0");
    engine->catalogUrl = feed.getFullPathName();

    FlushWatch watch (engine->lock, [] (const juce::String&) { return false; });
    ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
    EXPECT_EQ (watch.flushesUnderLock(), 0) << watch.events().joinIntoString ("; ");
    EXPECT_EQ (watch.events().joinIntoString ("; ").toStdString(),
               "new catalog.json; new catalog.meta; new catalog.sig; new catalog-previous.json; "
               "new catalog-previous.meta; new catalog-previous.sig; folder Data");

    const auto kept = cacheBytes();
    for (const auto* name : {"json", "sig", "meta"})
        EXPECT_EQ (kept.at (std::string ("catalog-previous.") + name), newest.at (std::string ("catalog.") + name))
            << "catalog-previous." << name << " holds the pair it replaced";
    EXPECT_EQ (testsupport::leftovers (data()).joinIntoString (", "), "");
    EXPECT_EQ (catalogAtStart(), "3.0.0 from 3.0.0");
    ASSERT_TRUE (data().getChildFile ("catalog.json").replaceWithText ("not a catalog"));
    EXPECT_EQ (catalogAtStart(), "2.0.0 from 2.0.0") << "the kept pair is a whole one to start with";
}

// A refresh that another one overtakes between its writes and its lock keeps, as the previous
// pair, the one it replaces when it takes the lock, not the one it found before writing.
TEST_F (CatalogCacheTest, ARefreshOvertakenBeforeItsLockKeepsThePairItReplaces)
{
    struct Case
    {
        const char* name;
        bool linksRefused, pairCached;
    };
    for (const auto& c : {Case {"hard links allowed", false, true}, Case {"hard links refused", true, true},
                          Case {"hard links refused, nothing cached yet", true, false}})
    {
        SCOPED_TRACE (c.name);
        data().deleteRecursively();
        std::optional<RefusedLinks> refused;
        if (c.linksRefused)
            refused.emplace();
        publishVersion ("2.0.0");
        const auto engine = started();
        if (c.pairCached)
            ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
        publishVersion ("3.0.0");
        const auto later = feed;
        publishVersion ("4.0.0");
        const auto sooner = feed;

        // The refresh of 3.0.0 waits at its first flush while the one of 4.0.0 runs whole.
        FlushWatch watch (engine->lock, [] (const juce::String&) { return true; });
        engine->catalogUrl = later.getFullPathName();
        auto overtaken = std::async (std::launch::async, [&engine] { return engine->refreshCatalog(); });
        ASSERT_TRUE (watch.held()) << "the refresh flushed nothing";
        engine->catalogUrl = sooner.getFullPathName();
        EXPECT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
        watch.release();
        EXPECT_EQ (overtaken.get(), messages::catalogUpdated);

        EXPECT_EQ (watch.flushesUnderLock(), 0) << watch.events().joinIntoString ("; ");
        EXPECT_EQ (engine->catalog.find ("QMer")->version, juce::String ("3.0.0")) << "the later swap wins";
        EXPECT_EQ (testsupport::leftovers (data()).joinIntoString (", "), "");
        EXPECT_EQ (catalogAtStart(), "3.0.0 from 3.0.0");
        ASSERT_TRUE (data().getChildFile ("catalog.json").replaceWithText ("not a catalog"));
        EXPECT_EQ (catalogAtStart(), "4.0.0 from 4.0.0") << "the pair replaced last is the previous one";
    }
}

// Most refreshes (one at every start) bring the pair already cached: then only catalog.meta is
// written (a new file renamed into place), and both pairs stay the very files they were.
TEST_F (CatalogCacheTest, ARefreshThatBringsTheCachedPairWritesOnlyItsMeta)
{
    const auto identity = [this] (const char* name)
    {
        struct stat info {};
        if (::stat (data().getChildFile (name).getFullPathName().toRawUTF8(), &info) != 0)
            return std::string ("<none>");
        return std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino);
    };
    const auto identities = [&identity]
    {
        std::map<std::string, std::string> files;
        for (const auto* name : cacheNames)
            files[name] = identity (name);
        return files;
    };

    struct Case
    {
        const char* name;
        std::function<void()> publishNext;
        bool samePair;
    };
    const Case cases[] = {
        {"the same pair again", [] {}, true},
        {"the same pair from another folder",
         [this]
         {
             const auto copy = root.root.getChildFile ("copy of 3.0.0");
             ASSERT_TRUE (feed.copyDirectoryTo (copy));
             feed = copy;
         },
         true},
        {"the same document with its signature on a line of its own",
         [this]
         {
             const auto signature = feed.getChildFile ("catalog.sig");
             ASSERT_TRUE (signature.replaceWithText ("\r\n" + signature.loadFileAsString().trim() + "\r\n"));
         },
         true},
        {"a new version", [this] { publishVersion ("4.0.0"); }, false},
        {"the same document with another signature text",
         [this]
         {
             // The signature is hex: the same signature in capital letters still holds.
             const auto signature = feed.getChildFile ("catalog.sig");
             ASSERT_TRUE (signature.replaceWithText (signature.loadFileAsString().trim().toUpperCase()));
         },
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        data().deleteRecursively();
        publishVersion ("2.0.0");
        ASSERT_EQ (started()->refreshCatalog(), messages::catalogUpdated);
        publishVersion ("3.0.0");
        const auto engine = started();
        ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
        const auto before = identities();
        const auto bytesBefore = cacheBytes();

        c.publishNext();
        engine->catalogUrl = feed.getFullPathName();
        // The meta's check time counts milliseconds: a refresh within the same one would write the same bytes.
        juce::Thread::sleep (2);
        FlushWatch watch (engine->lock, [] (const juce::String&) { return false; });
        ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
        const auto after = identities();
        const auto bytesAfter = cacheBytes();

        EXPECT_NE (after.at ("catalog.meta"), before.at ("catalog.meta")) << "catalog.meta is always written";
        EXPECT_NE (bytesAfter.at ("catalog.meta"), bytesBefore.at ("catalog.meta"));
        if (c.samePair)
        {
            for (const auto* name : cacheNames)
                if (std::string (name) != "catalog.meta")
                    EXPECT_EQ (after.at (name), before.at (name)) << name << " is the same file as before";
            // Its rename needs no flush of the folder: lost in a crash, it leaves the previous meta, whole.
            EXPECT_EQ (watch.events().joinIntoString ("; ").toStdString(), "new catalog.meta");
        }
        else
        {
            EXPECT_NE (after.at ("catalog.json"), before.at ("catalog.json"));
            EXPECT_NE (after.at ("catalog.sig"), before.at ("catalog.sig"));
            EXPECT_EQ (after.at ("catalog-previous.json"), before.at ("catalog.json")) << "the newest pair is kept";
            EXPECT_EQ (watch.events().joinIntoString ("; ").toStdString(),
                       "new catalog.json; new catalog.meta; new catalog.sig; folder Data");
        }
        EXPECT_EQ (testsupport::leftovers (data()).joinIntoString (", "), "");
        const auto version = engine->catalog.find ("QMer")->version;
        EXPECT_EQ (catalogAtStart(), version + " from " + feed.getFileName()) << "the cache matches the catalog in force";
    }
}

// A refresh that found its pair cached, overtaken by one that cached another pair before it takes
// the lock: it writes its own pair whole, so the cache still matches the catalog in force.
TEST_F (CatalogCacheTest, ACachedPairReplacedMeanwhileIsWrittenWhole)
{
    publishVersion ("3.0.0");
    const auto engine = started();
    ASSERT_EQ (engine->refreshCatalog(), messages::catalogUpdated);
    const auto same = feed;
    publishVersion ("4.0.0");
    const auto newer = feed;

    std::atomic<bool> overtaken {false};
    CatalogCache::continueStep = [&]
    {
        if (! overtaken.exchange (true))
        {
            // Before the first step of the refresh of the same pair: another one caches 4.0.0.
            engine->catalogUrl = newer.getFullPathName();
            EXPECT_EQ (std::async (std::launch::async, [&engine] { return engine->refreshCatalog(); }).get(),
                       messages::catalogUpdated);
        }
        return true;
    };
    engine->catalogUrl = same.getFullPathName();
    auto refresh = std::async (std::launch::async, [&engine] { return engine->refreshCatalog(); });
    EXPECT_EQ (refresh.get(), messages::catalogUpdated);
    CatalogCache::continueStep = nullptr;

    EXPECT_EQ (engine->catalog.find ("QMer")->version, juce::String ("3.0.0")) << "the later swap wins";
    EXPECT_EQ (catalogAtStart(), juce::String ("3.0.0 from 3.0.0"));
}

TEST_F (CatalogCacheTest, StartFallsBackToThePreviousPairAndChangesNothing)
{
    publish (catalogWith ("2.0.0"));
    ASSERT_EQ (started()->refreshCatalog(), messages::catalogUpdated);
    publish (catalogWith ("3.0.0"));
    ASSERT_EQ (started()->refreshCatalog(), messages::catalogUpdated);
    ASSERT_EQ (versionAtStart(), "3.0.0");

    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> damage;
        const char* expected;
    };
    const auto editOneByte = [] (const juce::File& folder)
    {
        auto text = bytesOf (folder.getChildFile ("catalog.json"));
        text[text.find ("3.0.0")] = '5';
        ASSERT_TRUE (folder.getChildFile ("catalog.json").replaceWithData (text.data(), text.size()));
    };
    const Case cases[] = {
        {"newest pair whole", [] (const juce::File&) {}, "3.0.0"},
        {"newest document edited", editOneByte, "2.0.0"},
        {"newest signature missing", [] (const juce::File& d) { d.getChildFile ("catalog.sig").deleteFile(); },
         "2.0.0"},
        {"newest document empty", [] (const juce::File& d) { d.getChildFile ("catalog.json").replaceWithText (""); },
         "2.0.0"},
        {"both pairs broken",
         [editOneByte] (const juce::File& d)
         {
             editOneByte (d);
             d.getChildFile ("catalog-previous.sig").deleteFile();
         },
         "built-in"},
    };
    const auto kept = data().getSiblingFile ("kept");
    ASSERT_TRUE (data().copyDirectoryTo (kept));
    for (const auto& c : cases)
    {
        data().deleteRecursively();
        ASSERT_TRUE (kept.copyDirectoryTo (data()));
        c.damage (data());
        const auto before = cacheBytes();
        EXPECT_EQ (versionAtStart(), c.expected) << c.name;
        EXPECT_EQ (cacheBytes(), before) << c.name << ": start changes no cache file";
    }
}

TEST_F (CatalogCacheTest, TextOutsideTheBasicPlaneComesBackAsWritten)
{
    // The feed's folder name reaches catalog.meta; the notice is written raw and as escapes.
    feed = root.root.getChildFile (juce::String::fromUTF8 ("Feed \xf0\x9f\x8e\xb5"));
    publish (catalogWith ("2.0.0", "\xf0\x9f\x8e\xb5 \\ud834\\udd1e"));
    ASSERT_EQ (started()->refreshCatalog(), messages::catalogUpdated);

    const auto e = started();
    const juce::ScopedLock guard (e->lock);
    EXPECT_EQ (e->catalog.notice, juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 \xf0\x9d\x84\x9e"));
    EXPECT_EQ (e->catalog.base, feed.getFullPathName());
    EXPECT_EQ (e->catalog.source, "local");
}

TEST_F (CatalogCacheTest, HostileMetaAndDocumentsAreRefusedSafely)
{
    publish (catalogWith ("2.0.0"));
    ASSERT_EQ (started()->refreshCatalog(), messages::catalogUpdated);

    // A meta file nested far too deeply is read as no meta: the catalog still comes back.
    const auto deep = std::string (100000, '[') + std::string (100000, ']');
    ASSERT_TRUE (data().getChildFile ("catalog.meta").replaceWithData (deep.data(), deep.size()));
    {
        const auto e = started();
        const juce::ScopedLock guard (e->lock);
        EXPECT_EQ (e->catalog.find ("QMer")->version, "2.0.0");
        EXPECT_EQ (e->catalog.base, "");
    }
    EXPECT_EQ (bytesOf (data().getChildFile ("catalog.meta")), deep);

    // A signed document nested too deeply cannot be read; one with very long numbers can.
    publish (catalogWith ("3.0.0", "Hello", "  \"deep\": " + deep + ",\r\n"));
    EXPECT_EQ (started()->refreshCatalog(), messages::unreadableCatalog);
    publish (
        "{\"schema\": 1, \"products\": [{\"code\": \"QMer\", \"version\": \"3.0.0\", \"mac\": {\"url\": \"QMer.zip\", "
        "\"sha256\": \"" +
        std::string (64, 'a') + "\", \"bytes\": 123456789012345678901234567890}}]}");
    const auto e = started();
    ASSERT_EQ (e->refreshCatalog(), messages::catalogUpdated);
    EXPECT_EQ (e->catalog.find ("QMer")->mac.bytes, std::numeric_limits<juce::int64>::max());
}
