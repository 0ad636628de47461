/*
 * Checks the document that `Engine::state()` builds: its key order, one entry per built-in
 * product, and the catalog, queue, paths and boot parts. A product counts as installed when its
 * VST3 or AU bundle folder exists. Its version comes from the installed record, or else from the
 * bundle's Info.plist, which is read strictly and refused when it is not a regular file or is too
 * large. The catalog decides the latest, available and update fields. The returned document is a
 * separate copy that later engine changes, even concurrent ones, do not reach.
 */
#include "Engine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::keysOf;
using testsupport::TempFolder;

namespace
{
// This builds a minimal Info.plist with `versionElement` placed after a fixed bundle identifier
// entry.
juce::String plist (const juce::String& versionElement)
{
    return "<?xml version=\"1.0\"?>\n<plist><dict>\n<key>CFBundleIdentifier</key><string>x</string>\n"
           + versionElement + "\n</dict></plist>\n";
}

class StateDocument : public ::testing::Test
{
protected:
    // Each test gets an engine on a throw-away test layout, kept off the live system.
    void SetUp() override
    {
        engine.paths = Engine::testLayout (root.root);
        engine.liveSystem = false;
        engine.start();
    }

    // A bundle folder of the product, with an Info.plist when `plistText` is not empty.
    void makeBundle (const juce::File& folder, const juce::String& bundleName, const juce::String& plistText = {})
    {
        const auto bundle = folder.getChildFile (bundleName);
        ASSERT_TRUE (bundle.createDirectory());
        if (plistText.isNotEmpty())
        {
            const auto contents = bundle.getChildFile ("Contents");
            ASSERT_TRUE (contents.createDirectory());
            ASSERT_TRUE (contents.getChildFile ("Info.plist").replaceWithText (plistText, false, false, "\n"));
        }
    }

    // This adds an entry to the engine's in-memory installed record, with the same version and
    // date fields as a saved one.
    void record (const juce::String& code, const juce::String& version)
    {
        juce::var entry (new juce::DynamicObject());
        set (entry, "version", version);
        set (entry, "date", "2024-01-01T00:00:00.000+00:00");
        set (engine.installed, code, entry);
    }

    // The entry is stored under the upper-case code. Its mac release fingerprint is
    // `fingerprintLength` copies of "a": 64 counts as usable, 63 does not.
    void offer (const juce::String& code, const juce::String& version, int fingerprintLength = 64,
                const juce::String& category = {})
    {
        CatalogEntry entry;
        entry.code = code;
        entry.version = version;
        entry.category = category;
        entry.mac = { "https://dl.example.com/" + code + ".zip", juce::String::repeatedString ("a", fingerprintLength), 10 };
        engine.catalog.products[code.toUpperCase()] = entry;
    }

    // The product is found by exact code; if none matches, a void var is returned and every field
    // read from it is empty.
    juce::var productOf (const juce::var& document, const juce::String& code)
    {
        if (const auto* list = document["products"].getArray())
            for (const auto& item : *list)
                if (item["code"].toString() == code)
                    return item;
        return {};
    }

    TempFolder root;
    Engine engine;
};
} // namespace

TEST_F (StateDocument, BuiltInCatalogAndNothingInstalled)
{
    const auto document = engine.state();
    // The order of the top-level keys is part of the document's contract, so it is compared as a
    // joined string.
    EXPECT_EQ (keysOf (document).joinIntoString (","), "version,platform,products,queue,settings,profile,catalog,paths,boot");
    EXPECT_EQ (document["version"], "1.0.0");
    EXPECT_EQ (document["platform"], "mac");

    const auto* products = document["products"].getArray();
    ASSERT_NE (products, nullptr);
    // There are 18 built-in products, listed in the built-in order, each with a category from the
    // built-in table.
    ASSERT_EQ (products->size(), 18);
    for (int i = 0; i < 18; ++i)
    {
        const auto& p = products->getReference (i);
        const juce::String code (corvanta::order[static_cast<size_t> (i)]);
        SCOPED_TRACE (code.toStdString());
        EXPECT_EQ (keysOf (p).joinIntoString (","),
                   "code,name,category,thumb,installed,installedVersion,latest,available,update");
        EXPECT_EQ (p["code"].toString(), code);
        EXPECT_EQ (p["name"].toString(), juce::String (Engine::product (code)->name));
        EXPECT_EQ (p["category"].toString(), corvanta::categoryOf (code));
        EXPECT_TRUE (p["category"].toString().isNotEmpty());
        // The thumbnail path uses the upper-case code.
        EXPECT_EQ (p["thumb"].toString(), "img/" + code.toUpperCase() + ".png");
        EXPECT_EQ (p["installed"], juce::var (false));
        EXPECT_EQ (p["installedVersion"], "");
        EXPECT_EQ (p["latest"], "");
        EXPECT_EQ (p["available"], juce::var (false));
        EXPECT_EQ (p["update"], juce::var (false));
    }

    const auto catalog = document["catalog"];
    EXPECT_EQ (keysOf (catalog).joinIntoString (","), "source,host,checked,verified,notice,storeUrl,supportEmail,app");
    EXPECT_EQ (catalog["source"], "built-in");
    EXPECT_EQ (catalog["host"], "");
    EXPECT_EQ (catalog["checked"], "");
    // The built-in catalog counts as verified, with no host and no check time.
    EXPECT_EQ (catalog["verified"], juce::var (true));
    EXPECT_EQ (keysOf (catalog["app"]).joinIntoString (","), "version,newer");
    EXPECT_EQ (catalog["app"]["newer"], juce::var (false));

    EXPECT_EQ (keysOf (document["paths"]).joinIntoString (","), "vst3,au");
    EXPECT_EQ (document["paths"]["vst3"], engine.paths.vst3.getFullPathName());
    EXPECT_EQ (document["paths"]["au"], engine.paths.au.getFullPathName());
    EXPECT_EQ (document["queue"].getArray()->size(), 0);
    EXPECT_TRUE (document["boot"].isVoid());
    // A void boot is written out as null and comes last in the serialised document.
    EXPECT_TRUE (juce::JSON::toString (document, true).endsWith ("\"boot\": null}"));
    EXPECT_EQ (document["settings"]["scale"], "100");
    EXPECT_EQ (document["profile"]["name"], "");
}

// Whether a product is installed depends only on a bundle folder existing, with VST3 looked at
// before AU. A recorded version wins over the Info.plist one (1.2.0 is shown, not 9.9). The plist
// value is trimmed. A missing key or a non-string value gives "". A string that is never closed
// runs to the end of the file, less its final line break.
TEST_F (StateDocument, InstalledByFolderVersionFromStoreElsePropertyList)
{
    struct Case
    {
        const char* name;
        bool vst3;               // VST3 bundle folder exists
        bool au;                 // AU bundle folder exists
        juce::String vst3Plist;  // Info.plist text of the VST3 bundle ("" none)
        juce::String auPlist;
        juce::String recorded;   // installed.json version ("" no entry)
        bool auFolderUnset;
        bool plainFiles;         // bundle names exist as plain files instead
        bool expectInstalled;
        juce::String expectVersion;
    };
    // `keyed` places the short-version key in front of the given element.
    const auto keyed = [] (const char* element)
    { return plist (juce::String ("<key>CFBundleShortVersionString</key>") + element); };
    const Case cases[] = {
        { "nothing", false, false, {}, {}, {}, false, false, false, "" },
        { "recorded but bundles deleted", false, false, {}, {}, "1.2.0", false, false, false, "" },
        { "plain files do not count", false, false, {}, {}, "1.2.0", false, true, false, "" },
        { "vst3 with recorded version", true, false, keyed ("<string>9.9</string>"), {}, "1.2.0", false, false, true, "1.2.0" },
        { "vst3 version from plist, trimmed", true, false, keyed ("<string>  2.3.4 \n</string>"), {}, {}, false, false, true, "2.3.4" },
        { "plist without the key", true, false, plist ("<key>CFBundleVersion</key><string>7</string>"), {}, {}, false, false, true, "" },
        { "key without a string after it", true, false, keyed ("<integer>3</integer>"), {}, {}, false, false, true, "" },
        { "string never closed", true, false, keyed ("<string>4.5"), {}, {}, false, false, true, "4.5\n</dict></plist>" },
        { "no plist at all", true, false, {}, {}, {}, false, false, true, "" },
        { "au only, recorded", false, true, {}, keyed ("<string>8</string>"), "1.1", false, false, true, "1.1" },
        { "au only, from plist", false, true, {}, keyed ("<string>3.0.1</string>"), {}, false, false, true, "3.0.1" },
        { "vst3 preferred over au", true, true, keyed ("<string>1.0</string>"), keyed ("<string>2.0</string>"), {}, false, false, true, "1.0" },
        { "au folder unset", false, true, {}, keyed ("<string>3.0.1</string>"), {}, true, false, false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        // Each case gets its own engine and folder, so the fixture's engine and its files play no
        // part here.
        Engine e;
        e.paths = Engine::testLayout (folder.root);
        e.start();
        ASSERT_TRUE (e.paths.vst3.createDirectory());
        ASSERT_TRUE (e.paths.au.createDirectory());
        const juce::String name = "Q-Osmira";
        // `create()` makes the Contents folder along with the empty plist before the text is
        // written into it.
        const auto put = [] (const juce::File& bundle, const juce::String& text)
        {
            ASSERT_TRUE (bundle.createDirectory());
            if (text.isNotEmpty())
                ASSERT_TRUE (bundle.getChildFile ("Contents/Info.plist").create()
                             && bundle.getChildFile ("Contents/Info.plist").replaceWithText (text, false, false, "\n"));
        };
        if (c.vst3)
            put (e.paths.vst3.getChildFile (name + ".vst3"), c.vst3Plist);
        if (c.au)
            put (e.paths.au.getChildFile (name + ".component"), c.auPlist);
        // The bundle names exist only as plain files here, and they must not count as installed
        // even with a recorded version.
        if (c.plainFiles)
        {
            ASSERT_TRUE (e.paths.vst3.getChildFile (name + ".vst3").replaceWithText ("x"));
            ASSERT_TRUE (e.paths.au.getChildFile (name + ".component").replaceWithText ("x"));
        }
        if (c.recorded.isNotEmpty())
        {
            juce::var entry (new juce::DynamicObject());
            set (entry, "version", c.recorded);
            set (e.installed, "QOsm", entry);
        }
        // The AU folder is unset after `start()`, so the AU bundle made above is not looked at.
        if (c.auFolderUnset)
            e.paths.au = juce::File();

        const auto document = e.state();
        juce::var p;
        for (const auto& item : *document["products"].getArray())
            if (item["code"] == "QOsm")
                p = item;
        EXPECT_EQ (p["installed"], juce::var (c.expectInstalled));
        EXPECT_EQ (p["installedVersion"].toString(), c.expectVersion);
        // Reading a property list writes nothing back.
        EXPECT_EQ (e.installed["QOsm"]["version"].toString(), c.recorded);
        EXPECT_FALSE (e.installedFile().exists());
    }
}

// A property list cut off or damaged inside a character: each bad part reads as U+FFFD, nothing past the file.
TEST_F (StateDocument, PropertyListBytesAreDecodedStrictly)
{
    struct Case
    {
        const char* name;
        std::string tail;     // the file's last bytes, after "<key>CFBundleShortVersionString</key><string>"
        const char* version;  // the expected installedVersion as UTF-8
    };
    // Most tails have no closing tag, so the value runs to the end of the file; the closing-tag
    // row shows a cut character just before the tag. A NUL inside the value also becomes a
    // replacement character, and valid multi-byte text passes through unchanged.
    const Case cases[] = {
        { "ends after a three-byte lead", "\xeb", "\xef\xbf\xbd" },
        { "ends after a two-byte lead", "1.0\xc3", "1.0\xef\xbf\xbd" },
        { "ends inside a three-byte character", "1.0\xe2\x82", "1.0\xef\xbf\xbd" },
        { "ends inside a four-byte character", "2\xf0\x9f\x98", "2\xef\xbf\xbd" },
        { "ends on a stray continuation byte", "2.0\x80", "2.0\xef\xbf\xbd" },
        { "ends on a byte that is never UTF-8", "2.0\xff", "2.0\xef\xbf\xbd" },
        { "cut character before the closing tag", "3\xe2</string>", "3\xef\xbf\xbd" },
        { "over-long form", "4\xc0\xaf", "4\xef\xbf\xbd\xef\xbf\xbd" },
        { "surrogate", "5\xed\xa0\x80", "5\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "above U+10FFFF", "6\xf4\x90\x80\x80", "6\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "NUL inside the value", std::string ("7\0" "8", 3), "7\xef\xbf\xbd" "8" },
        { "valid text stays", "1.0 \xc3\xa9\xe2\x82\xac", "1.0 \xc3\xa9\xe2\x82\xac" },
    };
    // The same plist file is rewritten for each case, and the document is built again each time.
    const auto plistFile = engine.paths.vst3.getChildFile ("Q-Merrin Channel.vst3/Contents/Info.plist");
    ASSERT_TRUE (plistFile.getParentDirectory().createDirectory());
    for (const auto& c : cases)
    {
        const auto bytes = std::string ("<?xml version=\"1.0\"?>\n<plist><dict>\n")
                         + "<key>CFBundleShortVersionString</key><string>" + c.tail;
        ASSERT_TRUE (plistFile.replaceWithData (bytes.data(), bytes.size())) << c.name;
        const auto merrin = productOf (engine.state(), "QMer");
        EXPECT_TRUE (static_cast<bool> (merrin["installed"])) << c.name;
        EXPECT_EQ (merrin["installedVersion"].toString(), juce::String::fromUTF8 (c.version)) << c.name;
    }
}

// A pipe in a property list's place must not hold the document (and the engine lock) forever.
TEST_F (StateDocument, OnlyARegularPropertyListIsRead)
{
    ASSERT_TRUE (engine.paths.vst3.getChildFile ("Q-Merrin Channel.vst3/Contents").createDirectory());
    const auto pipe = engine.paths.vst3.getChildFile ("Q-Merrin Channel.vst3/Contents/Info.plist");
    // A FIFO in place of the plist would block a plain open-and-read until some writer appeared.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);

    std::promise<juce::var> built;
    auto document = built.get_future();
    // The document is built on another thread, so a blocked read shows up as a 20-second timeout
    // rather than a hung test.
    std::thread builder ([this, &built] { built.set_value (engine.state()); });
    const bool ended = document.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    if (! ended)
    {
        // A writer that comes and goes lets a blocked reader of the pipe go on, so the test ends.
        const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
    }
    // The builder is joined before the assertion, so the thread never outlives the test.
    builder.join();
    ASSERT_TRUE (ended) << "the document waited on a pipe";

    const auto merrin = productOf (document.get(), "QMer");
    EXPECT_TRUE (static_cast<bool> (merrin["installed"]));
    // The bundle folder exists, so the product is installed, but the pipe supplies no version.
    EXPECT_EQ (merrin["installedVersion"].toString(), "");
}

// Real property lists are a few KB: one past 256 KiB reads as naming no version, at no cost.
TEST_F (StateDocument, AnOversizedPropertyListNamesNoVersion)
{
    struct Case
    {
        const char* code;
        // `truncate` extends the file with a sparse tail of zero bytes after the real plist text,
        // so even the 1 GiB case uses almost no disk.
        off_t size; // the version element first, then a sparse tail up to this size
        const char* expected;
    };
    // The limit is at 256 KiB exactly: a file of exactly 262144 bytes is still read, while 262145
    // bytes gives an empty version.
    const Case cases[] = {
        { "QMer", 4096, "2.5.0" },
        { "Qcrw", 256 * 1024, "2.5.0" },
        { "QOsm", 256 * 1024 + 1, "" },
        { "GvSg", off_t (1) << 30, "" },
    };
    for (const auto& c : cases)
    {
        const auto name = juce::String::fromUTF8 (Engine::product (c.code)->name) + ".vst3";
        makeBundle (engine.paths.vst3, name, plist ("<key>CFBundleShortVersionString</key><string>2.5.0</string>"));
        const auto path = engine.paths.vst3.getChildFile (name + "/Contents/Info.plist").getFullPathName();
        ASSERT_EQ (::truncate (path.toRawUTF8(), c.size), 0) << c.code;
    }

    const auto document = engine.state();
    for (const auto& c : cases)
    {
        const auto product = productOf (document, c.code);
        EXPECT_TRUE (static_cast<bool> (product["installed"])) << c.code << " " << c.size;
        EXPECT_EQ (product["installedVersion"].toString(), c.expected) << c.code << " " << c.size;
    }
}

TEST_F (StateDocument, CatalogDecidesLatestAvailableUpdateAndCategory)
{
    struct Case
    {
        const char* name;
        bool inCatalog;
        juce::String latest;
        int fingerprint;
        juce::String category;
        bool installed;
        juce::String installedVersion;
        bool expectAvailable;
        bool expectUpdate;
        juce::String expectCategory; // "" means the built-in one
    };
    // Versions are compared part by part as numbers: 1.10 is newer than 1.9, and 1.0 equals 1.0.0.
    // Available needs a catalog entry with a usable fingerprint. Update also needs an installed
    // bundle with a known, older version. A category from the catalog replaces the built-in one.
    const Case cases[] = {
        { "not in catalog", false, {}, 64, {}, true, "1.0", false, false, {} },
        { "newer, usable", true, "1.1", 64, {}, true, "1.0", true, true, {} },
        { "1.0 against 1.0.0", true, "1.0.0", 64, {}, true, "1.0", true, false, {} },
        { "older in catalog", true, "0.9", 64, {}, true, "1.0", true, false, {} },
        { "63-character fingerprint", true, "5.0", 63, {}, true, "1.0", false, false, {} },
        { "not installed", true, "5.0", 64, {}, false, {}, true, false, {} },
        { "installed without a version", true, "5.0", 64, {}, true, {}, true, false, {} },
        { "1.10 against 1.9", true, "1.10", 64, {}, true, "1.9", true, true, {} },
        { "catalog category", true, "1.0", 64, "Special", false, {}, true, false, "Special" },
    };
    ASSERT_TRUE (engine.paths.vst3.createDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Catalog, record and bundle are reset for each case, so only this case's settings decide
        // the fields.
        engine.catalog = Catalog();
        engine.installed = juce::var (new juce::DynamicObject());
        const auto bundle = engine.paths.vst3.getChildFile ("Q-Brindel.vst3");
        ASSERT_TRUE (bundle.deleteRecursively());
        if (c.installed)
            makeBundle (engine.paths.vst3, "Q-Brindel.vst3");
        if (c.installedVersion.isNotEmpty())
            record ("Qd87", c.installedVersion);
        if (c.inCatalog)
            offer ("Qd87", c.latest, c.fingerprint, c.category);

        const auto p = productOf (engine.state(), "Qd87");
        // The latest version is shown even when the release is unusable; for example, the
        // 63-character case shows "5.0" but is not available.
        EXPECT_EQ (p["latest"].toString(), c.latest);
        EXPECT_EQ (p["available"], juce::var (c.expectAvailable));
        EXPECT_EQ (p["update"], juce::var (c.expectUpdate));
        EXPECT_EQ (p["category"].toString(),
                   c.expectCategory.isEmpty() ? corvanta::categoryOf ("Qd87") : c.expectCategory);
    }
}

// The application counts as newer only with a version above 1.0.0 and a mac release with a
// 64-character fingerprint.
TEST_F (StateDocument, ApplicationNewerNeedsAUsableReleaseAndAHigherVersion)
{
    struct Case
    {
        const char* name;
        juce::String version;
        int fingerprint;
        bool expectNewer;
    };
    const Case cases[] = {
        { "1.0.1 usable", "1.0.1", 64, true },
        { "1.0.0 usable", "1.0.0", 64, false },
        { "1.0.1 unusable", "1.0.1", 63, false },
        { "none", "", 64, false },
    };
    for (const auto& c : cases)
    {
        // An empty version is shown as empty and is never newer.
        engine.catalog.appVersion = c.version;
        engine.catalog.appMac = { "https://dl.example.com/app.dmg", juce::String::repeatedString ("b", c.fingerprint), 1 };
        const auto app = engine.state()["catalog"]["app"];
        EXPECT_EQ (app["version"].toString(), c.version) << c.name;
        EXPECT_EQ (app["newer"], juce::var (c.expectNewer)) << c.name;
    }
}

TEST_F (StateDocument, CatalogFactsAndQueue)
{
    engine.catalog.source = "web";
    engine.catalog.host = "dl.example.com";
    engine.catalog.checked = "2024-05-01T10:00:00.000+02:00";
    engine.catalog.notice = "Maintenance tonight";
    engine.catalog.storeUrl = "https://store.example.com";
    engine.catalog.supportEmail = "help@example.com";
    // The job fields are given in construction order (id, code, name, kind, status, message,
    // version, progress), which differs from the key order the document writes them in.
    engine.queue.add ({ "job-1", "QMer", "Q-Merrin Channel", "install", "downloading", "", "2.0", 42 });
    engine.queue.add ({ "job-2", "APP", "Corvanta", "app", "queued", "waiting", "1.1", 0 });
    engine.boot = juce::JSON::parse ("{\"screen\": \"help\"}");

    const auto document = engine.state();
    const auto catalog = document["catalog"];
    EXPECT_EQ (catalog["source"], "web");
    EXPECT_EQ (catalog["host"], "dl.example.com");
    EXPECT_EQ (catalog["checked"], "2024-05-01T10:00:00.000+02:00");
    EXPECT_EQ (catalog["notice"], "Maintenance tonight");
    EXPECT_EQ (catalog["storeUrl"], "https://store.example.com");
    EXPECT_EQ (catalog["supportEmail"], "help@example.com");

    const auto* jobs = document["queue"].getArray();
    ASSERT_NE (jobs, nullptr);
    ASSERT_EQ (jobs->size(), 2);
    EXPECT_EQ (keysOf (jobs->getReference (0)).joinIntoString (","), "id,code,name,kind,status,progress,message,version");
    EXPECT_EQ (jobs->getReference (0)["id"], "job-1");
    // Progress must stay an integer in the document, not turn into a string or a double.
    EXPECT_TRUE (jobs->getReference (0)["progress"].isInt());
    EXPECT_EQ (static_cast<int> (jobs->getReference (0)["progress"]), 42);
    EXPECT_EQ (jobs->getReference (1)["kind"], "app");
    EXPECT_EQ (jobs->getReference (1)["message"], "waiting");
    EXPECT_EQ (document["boot"]["screen"], "help");
}

// A document that has been handed out is a deep copy: even arrays changed in place, such as the
// formats list, leave it as it was.
TEST_F (StateDocument, LaterChangesDoNotReachAHandedOutDocument)
{
    const auto document = engine.state();
    const auto before = juce::JSON::toString (document);

    {
        // The changes are made under the engine lock, as the engine's own code does.
        const juce::ScopedLock guard (engine.lock);
        set (engine.settings, "scale", "125");
        engine.settings["formats"].getArray()->clear();
        set (engine.profile, "name", "Ada");
        engine.catalog.notice = "changed";
        engine.queue.add ({ "job-1", "QMer", "Q-Merrin Channel", "install", "queued", "", "", 0 });
    }
    EXPECT_EQ (juce::JSON::toString (document), before);
}

// Another thread keeps changing settings and profile under the lock while this thread serialises
// the handed-out document without it. All 200 serialisations must match the first one.
TEST_F (StateDocument, SaveWhileSerialisingDoesNotChangeTheDocument)
{
    const auto document = engine.state();
    const auto expected = juce::JSON::toString (document);
    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 };
    std::thread saver ([this, &done, &saves]
    {
        for (int i = 0; ! done; ++i)
        {
            const juce::ScopedLock guard (engine.lock);
            set (engine.settings, "scale", juce::String (i));
            // Changed in place, and kept small however long the loop runs.
            engine.settings["formats"].getArray()->set (0, juce::String (i));
            set (engine.profile, "email", juce::String (i));
            ++saves;
        }
    });
    // On a loaded machine the saver may start late: the reading only counts once it runs.
    while (saves == 0)
        std::this_thread::yield();
    // Any serialisation that differs from the first counts as a failure, whatever the cause.
    int differing = 0;
    for (int i = 0; i < 200; ++i)
        differing += juce::JSON::toString (document) != expected ? 1 : 0;
    // The saver is stopped and joined before the check, so it never outlives the test.
    done = true;
    saver.join();
    EXPECT_EQ (differing, 0);
}
