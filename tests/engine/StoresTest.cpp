/*
 * Tests how the engine reads and writes its JSON stores (settings, profile and installed versions)
 * in a data folder below a throw-away root. Each test builds a StoreFixture, may plant files in
 * the data folder, calls start, then checks the stores in memory and the bytes left on disk.
 * Unusable, hostile or blocking files read as defaults and are left as they were. Writes go
 * through saveStore or the saveSettings and saveProfile actions and are checked for their format,
 * whole replacement and behaviour on a full disk or a missing folder. Several tests start a second
 * Engine on the same paths to see what a later run finds.
 */
#include "Engine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The property names of a JSON object, comma-separated, in their order.
juce::String keysOf (const juce::var& value)
{
    // Joining with commas lets one string comparison check both the count and the order of keys;
    // an empty object gives "".
    return testsupport::keysOf (value).joinIntoString (",");
}

// The keys, in this order, that expectDefaultSettings demands of settings made only of defaults.
const juce::String defaultKeys = "formats,scale,preservePresets,notifications,checkOnStart";

// A file that cannot be loaded, such as a missing one or a folder in its place, gives a marker
// rather than empty text, so an empty file and an unreadable one never compare equal.
juce::String bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        return "<unreadable>";
    return block.toString();
}

// An engine whose four folders lie below a throw-away root.
struct StoreFixture
{
    // Only the layout is set here; the data folder itself is not created, so the first-run test
    // finds it missing.
    StoreFixture()
    {
        engine.paths = Engine::testLayout (folder.root);
    }

    // The data folder is created first, and createDirectory also succeeds when it already exists.
    // An ASSERT inside this void helper returns only from the helper, not from the calling test.
    void writeData (const char* name, const juce::String& text)
    {
        ASSERT_TRUE (data().createDirectory());
        ASSERT_TRUE (data().getChildFile (name).replaceWithText (text));
    }

    juce::File data() const { return engine.paths.data; }

    // The folder is declared before the engine, so the engine is destroyed first and the folder
    // last.
    testsupport::TempFolder folder;
    Engine engine;
};

// Besides the key order, the format list must be exactly VST3 then AU and the three flags must be
// true booleans.
void expectDefaultSettings (const juce::var& settings)
{
    EXPECT_EQ (keysOf (settings), defaultKeys);
    const auto* formats = settings["formats"].getArray();
    ASSERT_NE (formats, nullptr);
    ASSERT_EQ (formats->size(), 2);
    EXPECT_EQ ((*formats)[0].toString(), "VST3");
    EXPECT_EQ ((*formats)[1].toString(), "AU");
    // The type is checked as well, because an integer 100 would also give "100" through toString.
    EXPECT_TRUE (settings["scale"].isString());
    EXPECT_EQ (settings["scale"].toString(), "100");
    for (const char* flag : { "preservePresets", "notifications", "checkOnStart" })
    {
        EXPECT_TRUE (settings[flag].isBool()) << flag;
        EXPECT_TRUE ((bool) settings[flag]) << flag;
    }
}

// A fresh profile holds name and email, in that order, both as empty strings.
void expectFreshProfile (const juce::var& profile)
{
    EXPECT_EQ (keysOf (profile), "name,email");
    EXPECT_TRUE (profile["name"].isString());
    EXPECT_TRUE (profile["email"].isString());
    EXPECT_EQ (profile["name"].toString(), "");
    EXPECT_EQ (profile["email"].toString(), "");
}
} // namespace

TEST (Stores, FirstRunCreatesTheDataFolderAndWritesNothing)
{
    StoreFixture f;
    ASSERT_FALSE (f.data().exists());
    f.engine.start();

    EXPECT_TRUE (f.data().isDirectory());
    // Start creates the data folder but writes no store file into it; a file appears only once
    // something is saved.
    EXPECT_EQ (f.data().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (f.folder.root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "only the data folder";
    expectDefaultSettings (f.engine.settings);
    expectFreshProfile (f.engine.profile);
    // Installed versions must be a real object even when nothing is installed, because set ignores
    // anything that is not an object.
    ASSERT_NE (f.engine.installed.getDynamicObject(), nullptr);
    EXPECT_EQ (keysOf (f.engine.installed), "");
    // With no catalog on disk, the catalog comes from the built-in source and lists no products.
    EXPECT_EQ (f.engine.catalog.source, "built-in");
    EXPECT_TRUE (f.engine.catalog.products.empty());
}

TEST (Stores, UnusableFilesReadAsEmptyObjectsAndStayOnDisk)
{
    struct Case
    {
        const char* name;
        const char* text; // nullptr: a folder in the file's place
    };
    // Every text is either malformed or a JSON value other than an object, and all three stores
    // get the same text.
    const Case cases[] = {
        { "folder", nullptr },
        { "empty file", "" },
        { "not JSON", "settings, please" },
        { "truncated object", "{\"scale\": \"90\"" },
        { "array", "[{\"scale\": \"90\"}]" },
        { "string", "\"{}\"" },
        { "number", "42" },
        { "null", "null" },
        { "true", "true" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture for each case keeps one case's files out of the next.
        StoreFixture f;
        for (const char* name : { "settings.json", "profile.json", "installed.json" })
        {
            if (c.text == nullptr)
                ASSERT_TRUE (f.data().getChildFile (name).createDirectory());
            else
                f.writeData (name, c.text);
        }

        f.engine.start();
        expectDefaultSettings (f.engine.settings);
        expectFreshProfile (f.engine.profile);
        ASSERT_NE (f.engine.installed.getDynamicObject(), nullptr);
        EXPECT_EQ (keysOf (f.engine.installed), "");

        // A byte-for-byte comparison shows that start neither repairs nor replaces an unusable
        // store.
        for (const char* name : { "settings.json", "profile.json", "installed.json" })
        {
            const auto file = f.data().getChildFile (name);
            if (c.text == nullptr)
                EXPECT_TRUE (file.isDirectory()) << name;
            else
                EXPECT_EQ (bytesOf (file), c.text) << name;
        }
    }
}

// A pipe in a store's place would block whoever opens it for reading until a writer comes.
TEST (Stores, APipeInAStoresPlaceReadsAsEmptyWithoutWaiting)
{
    // A pipe takes each store's place in turn while the other two hold valid text, so the test
    // also checks that a pipe spoils only its own store.
    for (const char* pipeName : { "settings.json", "profile.json", "installed.json" })
    {
        SCOPED_TRACE (pipeName);
        StoreFixture f;
        f.writeData ("settings.json", "{\"scale\": \"90\"}");
        f.writeData ("profile.json", "{\"name\": \"Bo\"}");
        f.writeData ("installed.json", "{\"QMer\": {\"version\": \"1.0.0\"}}");
        const auto pipe = f.data().getChildFile (pipeName).getFullPathName().toStdString();
        // The file is removed first because mkfifo fails on a path that already exists.
        ASSERT_TRUE (f.data().getChildFile (pipeName).deleteFile());
        ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);

        // Start runs on another thread so that a blocked open can be timed out after 20 seconds
        // instead of hanging the test.
        auto started = std::async (std::launch::async, [&f] { f.engine.start(); });
        const bool ended = started.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
        if (! ended)
        {
            // A writer that comes and goes lets a reader blocked on the pipe go on, so the test ends.
            const int fd = ::open (pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close (fd);
        }
        // get waits for start to finish before the fixture, which the task holds by reference,
        // goes out of scope.
        started.get();
        ASSERT_TRUE (ended) << "start waited on the pipe";

        const juce::String pipeStore (pipeName);
        // The store in the pipe's place reads as its default, for example scale "100", while the
        // other two keep their file values, such as scale "90".
        EXPECT_EQ (f.engine.settings["scale"].toString(), pipeStore == "settings.json" ? "100" : "90");
        EXPECT_EQ (f.engine.profile["name"].toString(), pipeStore == "profile.json" ? "" : "Bo");
        EXPECT_EQ (keysOf (f.engine.installed), pipeStore == "installed.json" ? "" : "QMer");
        struct stat info {};
        // lstat neither opens the pipe nor follows a link, so it checks the path itself without
        // blocking.
        ASSERT_EQ (::lstat (pipe.c_str(), &info), 0);
        EXPECT_TRUE (S_ISFIFO (info.st_mode)) << "the pipe is left as it was";
    }
}

// A kill between a write and its rename leaves the temporary file; start removes those of dead writers only.
TEST (Stores, StartRemovesOnlyTheTemporaryFilesOfWritersThatNoLongerRun)
{
    // The child exits at once and waitpid reaps it, so its pid names a process that has ended.
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit (0);
    ASSERT_GT (dead, 0);
    ASSERT_EQ (::waitpid (dead, nullptr, 0), dead);
    const auto deadPid = juce::String (dead), ownPid = juce::String (::getpid());

    struct Case
    {
        juce::String name;
        bool removed;
        enum Kind { file, folder, link } kind = file;
    };
    // The nine removed names follow the form dot, store name, dot, dead pid, dash, counter,
    // ".tmp". Each kept name breaks that form in one way: its own or a running pid, an unknown
    // store name, a missing dot, wrong case, a different suffix, a missing or extra counter, a
    // sign, a leading zero, a letter or pid 0. The last two cases are a folder and a link of the
    // right form.
    const Case cases[] = {
        { ".settings.json." + deadPid + "-0.tmp", true },
        { ".profile.json." + deadPid + "-17.tmp", true },
        { ".installed.json." + deadPid + "-3.tmp", true },
        { ".catalog.json." + deadPid + "-4.tmp", true },
        { ".catalog.sig." + deadPid + "-5.tmp", true },
        { ".catalog.meta." + deadPid + "-6.tmp", true },
        { ".catalog-previous.json." + deadPid + "-7.tmp", true },
        { ".catalog-previous.sig." + deadPid + "-8.tmp", true },
        { ".catalog-previous.meta." + deadPid + "-9.tmp", true },
        { ".settings.json." + ownPid + "-0.tmp", false },
        { ".catalog.json.1-0.tmp", false }, // process 1 always runs
        { ".notes.txt." + deadPid + "-0.tmp", false },
        { "settings.json." + deadPid + "-0.tmp", false },
        { ".Settings.json." + deadPid + "-0.tmp", false },
        { ".settings.json." + deadPid + "-0.temp", false },
        { ".settings.json." + deadPid + "-0.tmp.bak", false },
        { ".settings.json." + deadPid + ".tmp", false },
        { ".settings.json." + deadPid + "-.tmp", false },
        { ".settings.json.-" + deadPid + "-0.tmp", false },
        { ".settings.json.0" + deadPid + "-0.tmp", false },
        { ".settings.json.x" + deadPid + "-0.tmp", false },
        { ".settings.json." + deadPid + "-0-1.tmp", false },
        { ".settings.json.0-0.tmp", false },
        { ".catalog.json." + deadPid + "-1.tmp", false, Case::folder },
        { ".catalog.sig." + deadPid + "-2.tmp", false, Case::link },
    };
    // A real settings store sits among the leftovers to show that start still reads it and leaves
    // it alone.
    StoreFixture f;
    f.writeData ("settings.json", "{\"scale\": \"90\"}");
    // This file lies outside the data folder; the link case points at it to show that start
    // neither follows the link nor touches its target.
    const auto outside = f.folder.root.getChildFile ("outside");
    ASSERT_TRUE (outside.replaceWithText ("kept"));
    for (const auto& c : cases)
    {
        const auto file = f.data().getChildFile (c.name);
        if (c.kind == Case::folder)
            ASSERT_TRUE (file.createDirectory()) << c.name;
        else if (c.kind == Case::link)
            ASSERT_TRUE (outside.createSymbolicLink (file, true)) << c.name;
        else
            ASSERT_TRUE (file.replaceWithText ("left over")) << c.name;
    }

    f.engine.start();

    // A path counts as present if it is a file, a folder or a link, so a removed link and a kept
    // one can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ (f.data().getChildFile (c.name).existsAsFile() || f.data().getChildFile (c.name).isDirectory()
                       || f.data().getChildFile (c.name).isSymbolicLink(),
                   ! c.removed)
            << c.name;
    EXPECT_EQ (bytesOf (outside), "kept");
    EXPECT_EQ (f.engine.settings["scale"].toString(), "90");
    EXPECT_EQ (bytesOf (f.data().getChildFile ("settings.json")), "{\"scale\": \"90\"}");
}

TEST (Stores, PresentSettingsKeepTheirValuesAndDefaultsFollowInMemoryOnly)
{
    StoreFixture f;
    // The text holds an unknown key, a number where the default is a string, a null format list
    // and a false flag.
    const juce::String original = "{\"zoom\": \"x\", \"scale\": 90, \"formats\": null, \"checkOnStart\": false}";
    f.writeData ("settings.json", original);
    f.engine.start();

    // Keys read from the file keep their order, and only the defaults that were missing,
    // preservePresets and notifications, are appended after them.
    EXPECT_EQ (keysOf (f.engine.settings), "zoom,scale,formats,checkOnStart,preservePresets,notifications");
    // The stored number keeps its type and is not changed into the default's string form.
    EXPECT_TRUE (f.engine.settings["scale"].isInt());
    EXPECT_EQ ((int) f.engine.settings["scale"], 90);
    EXPECT_TRUE (f.engine.settings["formats"].isVoid()) << "null is kept, not replaced by the default";
    EXPECT_FALSE ((bool) f.engine.settings["checkOnStart"]);
    EXPECT_EQ (f.engine.settings["zoom"].toString(), "x");
    EXPECT_EQ (bytesOf (f.engine.settingsFile()), original) << "start writes nothing";

    // The first write carries the read order, then the keys added at start.
    set (f.engine.settings, "scale", "110");
    // saveStore reports success with true.
    EXPECT_TRUE (f.engine.saveStore (Engine::Store::settings));
    const auto written = bytesOf (f.engine.settingsFile());
    // Each key must be found after the one before it. Starting at -1 also makes the first key fail
    // when indexOf returns -1 for a missing key.
    int last = -1;
    for (const char* key : { "\"zoom\"", "\"scale\"", "\"formats\"", "\"checkOnStart\"", "\"preservePresets\"", "\"notifications\"" })
    {
        const int at = written.indexOf (key);
        EXPECT_GT (at, last) << key << " in\n" << written;
        last = at;
    }
    const auto reread = juce::JSON::parse (written);
    EXPECT_EQ (reread["scale"].toString(), "110");
    EXPECT_TRUE (reread["formats"].isVoid());
}

TEST (Stores, StoredCatalogAddressReplacesTheOwnersOnlyWhenNotEmpty)
{
    struct Case
    {
        const char* name;
        const char* settings;
        const char* expected;
    };
    // The owner's address is set before start. Only a non-empty string in the settings replaces
    // it; an absent, empty, null or object value leaves it as it was.
    const char* owner = "file:///srv/catalog";
    const Case cases[] = {
        { "absent", "{}", owner },
        { "empty", "{\"catalogUrl\": \"\"}", owner },
        { "null", "{\"catalogUrl\": null}", owner },
        { "object", "{\"catalogUrl\": {\"url\": \"x\"}}", owner },
        { "set", "{\"catalogUrl\": \"https://moved.example.com/catalog.json\"}", "https://moved.example.com/catalog.json" },
    };
    for (const auto& c : cases)
    {
        StoreFixture f;
        f.engine.catalogUrl = owner;
        f.writeData ("settings.json", c.settings);
        f.engine.start();
        EXPECT_EQ (f.engine.catalogUrl, c.expected) << c.name;
    }
}

TEST (Stores, ProfileIsCompletedOnlyWhenItHadToBeMadeNew)
{
    struct Case
    {
        const char* name;
        const char* profile;
        const char* keys;
    };
    // A profile that parses as an object keeps exactly its own keys in file order, even with no
    // keys at all. Only a non-object is replaced by a fresh name and email.
    const Case cases[] = {
        { "name only", "{\"name\": \"Ann\"}", "name" },
        { "empty object", "{}", "" },
        { "both", "{\"email\": \"a@b.c\", \"name\": \"Ann\"}", "email,name" },
        { "not an object", "[\"Ann\"]", "name,email" },
    };
    for (const auto& c : cases)
    {
        StoreFixture f;
        f.writeData ("profile.json", c.profile);
        f.engine.start();
        EXPECT_EQ (keysOf (f.engine.profile), c.keys) << c.name;
    }
}

TEST (Stores, InstalledVersionsAreReadAsStored)
{
    StoreFixture f;
    // Entries keep the order they have in the file, and their inner fields are kept as stored.
    f.writeData ("installed.json", "{\"QMer\": {\"version\": \"1.2\", \"date\": \"2024-06-01T10:00:00.000+02:00\"}, \"Qcrw\": {\"version\": \"3\"}}");
    f.engine.start();
    EXPECT_EQ (keysOf (f.engine.installed), "QMer,Qcrw");
    EXPECT_EQ (f.engine.installed["QMer"]["version"].toString(), "1.2");
}

TEST (Stores, WriteIsMultiLineCrLfUtf8WithoutByteOrderMark)
{
    StoreFixture f;
    // The name holds a two-byte UTF-8 character, so the checks below also cover encoding beyond
    // ASCII.
    auto store = juce::JSON::parse (juce::String::fromUTF8 (
        "{\"name\": \"Ren\xc3\xa9\", \"formats\": [\"VST3\", \"AU\"], \"nested\": {\"a\": 1.5, \"b\": true}}"));
    ASSERT_NE (store.getDynamicObject(), nullptr);
    const auto file = f.engine.profileFile();
    // The old text is longer than the new one, so any tail left behind would make the file
    // unparsable or change its bytes.
    f.writeData ("profile.json", "an older, longer text that must vanish completely when the store is written");
    f.engine.start();
    f.engine.profile = store;
    EXPECT_TRUE (f.engine.saveStore (Engine::Store::profile));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto* raw = static_cast<const unsigned char*> (bytes.getData());
    // A UTF-8 byte-order mark takes three bytes, so finding "{" at the first byte rules it out.
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_EQ (raw[0], '{') << "no byte-order mark";
    // Every line feed must follow a carriage return and every carriage return must come before a
    // line feed.
    int lineEnds = 0;
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        if (raw[i] == '\n')
        {
            EXPECT_TRUE (i > 0 && raw[i - 1] == '\r') << "bare line feed at " << i;
            ++lineEnds;
        }
        if (raw[i] == '\r')
        {
            EXPECT_TRUE (i + 1 < bytes.getSize() && raw[i + 1] == '\n') << "bare carriage return at " << i;
        }
    }
    // More than three line ends rules out a compact single-line form.
    EXPECT_GT (lineEnds, 3) << "multi-line form";
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));

    const auto reread = juce::JSON::parse (bytes.toString());
    // Comparing the compact forms of both values checks that every value and type comes back
    // unchanged.
    EXPECT_EQ (juce::JSON::toString (reread), juce::JSON::toString (store));
    EXPECT_EQ (reread["name"].toString(), juce::String::fromUTF8 ("Ren\xc3\xa9"));
    EXPECT_EQ (keysOf (reread), "name,formats,nested");

    // Nothing is left beside the store: the temporary file was renamed over it.
    EXPECT_EQ (f.data().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// With the data folder gone, saveStore returns false and does not recreate the folder. An empty
// root shows that no temporary file was left anywhere.
TEST (Stores, WriteIntoAMissingFolderFailsQuietly)
{
    StoreFixture f;
    f.engine.start();
    ASSERT_TRUE (f.data().deleteRecursively());
    set (f.engine.settings, "scale", "90");
    EXPECT_FALSE (f.engine.saveStore (Engine::Store::settings));
    EXPECT_FALSE (f.data().exists());
    EXPECT_EQ (f.folder.root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// set changes an existing key where it stands, without moving it, and appends new keys at the end.
TEST (Stores, SetReplacesInPlaceAndIgnoresNonObjects)
{
    auto object = juce::JSON::parse ("{\"a\": 1, \"b\": 2}");
    set (object, "a", "one");
    set (object, "c", 3);
    EXPECT_EQ (keysOf (object), "a,b,c");
    EXPECT_EQ (object["a"].toString(), "one");

    // On a void value, set does nothing and the value stays void.
    juce::var nothing;
    set (nothing, "a", 1);
    EXPECT_TRUE (nothing.isVoid());
}

TEST (Stores, AFailedWriteLeavesThePreviousStoreWhole)
{
    StoreFixture f;
    f.writeData ("settings.json", "{\"scale\": \"90\"}");
    f.writeData ("profile.json", "{\"name\": \"Ann\", \"email\": \"ann@example.com\"}");
    f.writeData ("installed.json", "{\"QMer\": {\"version\": \"1.2\"}}");
    f.engine.start();

    // What each store's writer does on a full disk: the write fails midway; only the actions say so.
    struct Case
    {
        const char* name;
        std::function<void()> write;
        juce::File file;
    };
    // The three cases cover both actions and a direct saveStore of installed versions, each
    // writing into an existing store.
    auto& e = f.engine;
    const Case cases[] = {
        { "saveSettings", [&] { EXPECT_FALSE ((bool) e.handle ("saveSettings", juce::JSON::parse ("{\"scale\": \"125\"}"))["ok"]); },
          e.settingsFile() },
        { "saveProfile", [&] { EXPECT_FALSE ((bool) e.handle ("saveProfile", juce::JSON::parse ("{\"name\": \"Bea\"}"))["ok"]); },
          e.profileFile() },
        { "installed", [&] {
              set (e.installed, "Qcrw", juce::JSON::parse ("{\"version\": \"2.0\"}"));
              EXPECT_FALSE (e.saveStore (Engine::Store::installed));
          },
          e.installedFile() },
    };
    for (const auto& c : cases)
    {
        const auto before = bytesOf (c.file);
        {
            // The limit lasts only for this block, so the read-back checks and the later start run
            // without it.
            const testsupport::FileSizeLimit full (8);
            c.write();
        }
        // After a failed write, the store keeps its previous bytes and no temporary file is left
        // beside it.
        EXPECT_EQ (bytesOf (c.file), before) << c.name;
        EXPECT_EQ (testsupport::leftovers (f.data()).joinIntoString (", "), "") << c.name;
    }

    // The next start finds every previous store.
    Engine again;
    again.paths = e.paths;
    again.start();
    EXPECT_EQ (again.settings["scale"].toString(), "90");
    EXPECT_EQ (again.profile["name"].toString(), "Ann");
    EXPECT_EQ (keysOf (again.installed), "QMer");

    // With room again, the next write carries the whole store.
    EXPECT_TRUE (e.saveStore (Engine::Store::installed));
    EXPECT_EQ (keysOf (juce::JSON::parse (bytesOf (e.installedFile()))), "QMer,Qcrw");
}

TEST (Stores, HostileFilesReadAsEmptyObjectsAndStayOnDisk)
{
    // Deep enough to exhaust the stack of a recursive parser.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    // The same depth is built from nested objects, each wrapping the next under the key a.
    const auto deepObject = juce::String::repeatedString ("{\"a\":", 100000) + "1" + juce::String::repeatedString ("}", 100000);
    // The third text has an object at its top level, with the deep array nested inside it.
    for (const auto& text : { deep, deepObject, "{\"a\": " + deep + "}" })
    {
        StoreFixture f;
        for (const char* name : { "settings.json", "profile.json", "installed.json" })
            f.writeData (name, text);
        // Start must return despite the depth and fall back to defaults for every store.
        f.engine.start();
        expectDefaultSettings (f.engine.settings);
        expectFreshProfile (f.engine.profile);
        EXPECT_EQ (keysOf (f.engine.installed), "");
        for (const char* name : { "settings.json", "profile.json", "installed.json" })
            EXPECT_EQ (bytesOf (f.data().getChildFile (name)), text) << name << " is left untouched";
    }
}

TEST (Stores, LongNumbersAreReadWithoutOverflow)
{
    StoreFixture f;
    // The scale value lies beyond the 64-bit integer range and the big value lies near it; edge is
    // exactly the 64-bit minimum; huge, a 1 followed by 400 zeros, exceeds the range of a double.
    f.writeData ("settings.json", "{\"scale\": 123456789012345678901234567890, \"big\": -99999999999999999999,"
                                  " \"edge\": -9223372036854775808, \"huge\": 1" + juce::String::repeatedString ("0", 400) + "}");
    f.engine.start();
    const auto& s = f.engine.settings;
    EXPECT_TRUE (s["scale"].isDouble());
    // 1.2345678901234568e29 is the nearest double to the 30-digit value, so that value is read as
    // a double rather than wrapped as an integer.
    EXPECT_DOUBLE_EQ ((double) s["scale"], 1.2345678901234568e29);
    EXPECT_DOUBLE_EQ ((double) s["big"], -1e20);
    // The exact minimum still fits in 64 bits, so it stays an integer instead of becoming a
    // double.
    EXPECT_TRUE (s["edge"].isInt64());
    EXPECT_EQ ((juce::int64) s["edge"], std::numeric_limits<juce::int64>::min());
    EXPECT_TRUE (std::isinf ((double) s["huge"]));
}

TEST (Stores, TextOutsideTheBasicPlaneComesBackAsWritten)
{
    // A note, a musical symbol, a face and a character of a supplementary ideograph plane.
    const auto astral = juce::String::fromUTF8 ("Ana \xf0\x9f\x8e\xb5 \xf0\x9d\x84\x9e \xf0\x9f\x98\x80 \xf0\xa0\x80\x8b");
    StoreFixture f;
    f.engine.start();
    // The same arguments serve both actions: saveProfile uses name and email, and saveSettings
    // uses scale.
    juce::var args (new juce::DynamicObject());
    set (args, "name", astral);
    set (args, "email", astral + "@example.com");
    set (args, "scale", astral);
    // The action answers are not checked here; the later reads on a new engine show whether the
    // writes landed.
    f.engine.handle ("saveProfile", args);
    f.engine.handle ("saveSettings", args);
    juce::var entry (new juce::DynamicObject());
    set (entry, "version", astral);
    set (f.engine.installed, "QMer", entry);
    EXPECT_TRUE (f.engine.saveStore (Engine::Store::installed));

    Engine again;
    again.paths = f.engine.paths;
    again.start();
    EXPECT_EQ (again.profile["name"].toString(), astral);
    EXPECT_EQ (again.profile["email"].toString(), astral + "@example.com");
    EXPECT_EQ (again.settings["scale"].toString(), astral);
    EXPECT_EQ (again.installed["QMer"]["version"].toString(), astral);
    // JUCE counts a string's length in code points, so a read that split each of these characters
    // into two halves would give a longer string.
    EXPECT_EQ (again.profile["name"].toString().length(), astral.length()) << "one character per code point";
}
