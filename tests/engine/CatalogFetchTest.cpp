/*
 * Tests the Engine's catalog handling end to end: the address rules (signature address, locality,
 * base folder, local file), fetching over a loopback HTTP server and from local paths, refreshing
 * with signature checks, relocation of the catalog address, and restoring the signed cache at
 * start. One LoopbackServer serving a TempFolder is shared by the suite, and each fixture test
 * gets its own published subfolder, a sandbox data folder and an already started Engine. Helpers
 * build a catalog document and sign its exact bytes with the dev key, so a test changes only the
 * bytes it means to break. Refresh tests check the returned message and then, under engine.lock,
 * what engine.catalog and the data folder hold.
 */
#include "Engine.h"
#include "LoopbackServer.h"
#include "Messages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using testsupport::LoopbackServer;
using testsupport::TempFolder;
namespace messages = corvanta::messages;

namespace
{
// Builds the refresh message expected for a failed fetch by putting the fetch reason between the
// shared prefix and suffix. For example, cannotReach ("HTTP 404") is what a refresh returns when
// the server answers 404, and cannotReach ("") is the message for an empty 200 body, whose fetch
// leaves the reason empty.
juce::String cannotReach (const juce::String& reason)
{
    return messages::cannotReachPrefix + reason + messages::cannotReachSuffix;
}

// A schema-1 catalog with one product (QMer at `version`) and an optional relocation.
std::string catalogDocument (const std::string& version, const std::string& moveTo = {}, int schema = 1)
{
    // Line ends are CR LF so cache tests can tell that the document is stored byte for byte. The
    // schema is spliced in as a bare number, so schema 2 yields a well-formed document that the
    // engine must still refuse.
    std::string text = "{\r\n  \"schema\": " + std::to_string (schema) + ",\r\n  \"notice\": \"Hello\",\r\n";
    // The relocation field is written only for a non-empty target, so the "none" relocation case
    // gets a document with no catalogUrl at all.
    if (! moveTo.empty())
        text += "  \"catalogUrl\": \"" + moveTo + "\",\r\n";
    // The digest is 64 repeated characters: the length of a hex SHA-256, with content that no test
    // reads.
    text += "  \"products\": [ { \"code\": \"QMer\", \"version\": \"" + version
            + "\", \"mac\": { \"url\": \"QMer.zip\", \"sha256\": \"" + std::string (64, 'a') + "\" } } ]\r\n}\r\n";
    return text;
}

// Returns false if any step fails, so callers wrap it in ASSERT_TRUE. Parent folders are created
// first because publish writes into folders such as "feed" that do not exist yet.
bool writeBytes (const juce::File& file, const std::string& bytes)
{
    // replaceWithData deletes the file for zero bytes.
    if (bytes.empty())
        return file.getParentDirectory().createDirectory() && file.deleteFile() && file.create();
    return file.getParentDirectory().createDirectory() && file.replaceWithData (bytes.data(), bytes.size());
}

// Gives an empty string both for a missing file and for an empty one, so a missing signature file
// compares equal to an expected empty signature.
std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    // The bytes are copied by size rather than as a C string, which keeps CR LF and a leading byte
    // order mark intact for the byte-for-byte checks.
    return file.loadFileAsData (block) ? std::string (static_cast<const char*> (block.getData()), block.getSize())
                                       : std::string();
}

// Writes <stem>.json and its signature <stem>.sig (signature text decorated with `sigPadding` on both ends).
void publish (const juce::File& folder, const std::string& stem, const std::string& document,
              const std::string& sigPadding = {})
{
    // A failing ASSERT_TRUE here returns only from publish; the calling test keeps running and
    // fails at its own checks.
    ASSERT_TRUE (writeBytes (folder.getChildFile (stem + ".json"), document));
    // The signature covers the exact document bytes and the padding is added outside it, so a
    // padded signature is still valid only once the engine trims it.
    ASSERT_TRUE (writeBytes (folder.getChildFile (stem + ".sig"),
                             sigPadding + testsupport::signWithDevKey (document) + sigPadding));
}

// One server for the whole file: starting Python is the slow part.
class CatalogWeb : public ::testing::Test
{
protected:
    // The served folder is made before the server, which serves from its root. Because the members
    // are static, every test in the suite shares them.
    static void SetUpTestSuite()
    {
        served = std::make_unique<TempFolder>();
        server = std::make_unique<LoopbackServer> (served->root);
    }

    static void TearDownTestSuite()
    {
        // The server is stopped before its folder is deleted, which is the reverse of the order
        // used in setup.
        server.reset();
        served.reset();
    }

    void SetUp() override
    {
        // Stops the test at once if the shared server did not start, rather than producing a list
        // of network failures.
        ASSERT_TRUE (server->isRunning());
        // Each test publishes under a folder of its own on the shared server.
        web = served->root.getNonexistentChildFile ("t", {}, false);
        ASSERT_TRUE (web.createDirectory());
        // The engine is configured before start(): its data goes to the per-test sandbox, and the
        // dev public key makes signatures made by publish verify. The address is cleared, so each
        // test picks one through refreshFrom.
        engine.paths = Engine::testLayout (sandbox.root);
        engine.publicKey = testsupport::devPublicKey();
        engine.liveSystem = false;
        engine.catalogUrl = {};
        engine.start();
    }

    // webUrl gives the full address handed to the engine. webPath gives the server-side path that
    // requestCount counts requests by.
    juce::String webUrl (const juce::String& path) const { return server->url (web.getFileName() + "/" + path); }
    juce::String webPath (const juce::String& path) const { return "/" + web.getFileName() + "/" + path; }
    // The engine's cache files (catalog.json, catalog.sig, catalog.meta) live in this data folder.
    juce::File dataFile (const char* name) const { return engine.paths.data.getChildFile (name); }

    // Stores the address on the engine and then refreshes, returning the user-facing message that
    // the tests compare with the messages constants.
    juce::String refreshFrom (const juce::String& address)
    {
        engine.catalogUrl = address;
        return engine.refreshCatalog();
    }

    // static inline lets the suite-wide members be defined in the class. The fields below are
    // built again for each test, because gtest constructs a new fixture per test.
    static inline std::unique_ptr<TempFolder> served;
    static inline std::unique_ptr<LoopbackServer> server;
    juce::File web;
    // Declared before engine, so it is destroyed after it, since members are destroyed in reverse
    // order; the engine never outlives its data folder.
    TempFolder sandbox;
    Engine engine;
};
} // namespace

// ---- Address rules ---------------------------------------------------------------------------

TEST (CatalogAddress, SignatureAddressCutsOnlyTheLastSegment)
{
    struct Case
    {
        const char* name;
        const char* address;
        const char* expected;
    };
    // Only the extension of the last path segment is replaced. A dot in a folder name is left
    // alone, a query string follows the new ".sig", and an address with no path gets "/.sig".
    const Case cases[] = {
        { "json file", "https://dl.example.com/catalog.json", "https://dl.example.com/catalog.sig" },
        { "no extension", "https://dl.example.com/catalog", "https://dl.example.com/catalog.sig" },
        { "dotted folder", "https://dl.example.com/v1.2/catalog", "https://dl.example.com/v1.2/catalog.sig" },
        { "query kept", "https://dl.example.com/catalog.json?key=a.b", "https://dl.example.com/catalog.sig?key=a.b" },
        { "no path", "https://dl.example.com", "https://dl.example.com/.sig" },
        { "port", "http://127.0.0.1:8080/x/catalog.json", "http://127.0.0.1:8080/x/catalog.sig" },
        { "file address", "file:///srv/cat.d/catalog.json", "file:///srv/cat.d/catalog.sig" },
        { "file address, dotted folder", "file:///srv/cat.d/catalog", "file:///srv/cat.d/catalog.sig" },
        { "path of a file", "/nonexistent/cat.d/feed.json", "/nonexistent/cat.d/feed.sig" },
        { "path, dotted folder", "/nonexistent/cat.d/feed", "/nonexistent/cat.d/feed.sig" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Engine::signatureAddressOf (c.address), juce::String (c.expected)) << c.name;
}

// A folder address, given as a plain path or as a file URL, maps to catalog.sig inside that
// folder, and the result is always a plain filesystem path.
TEST (CatalogAddress, FolderSignatureIsBesideTheDocument)
{
    TempFolder folder;
    EXPECT_EQ (Engine::signatureAddressOf (folder.root.getFullPathName()),
               folder.root.getChildFile ("catalog.sig").getFullPathName());
    EXPECT_EQ (Engine::signatureAddressOf (juce::URL (folder.root).toString (false)),
               folder.root.getChildFile ("catalog.sig").getFullPathName());
}

TEST (CatalogAddress, LocalityBaseAndLocalFile)
{
    TempFolder folder;
    const auto file = folder.root.getChildFile ("feed.json");
    ASSERT_TRUE (file.replaceWithText ("{}"));
    const auto root = folder.root.getFullPathName();

    struct Case
    {
        const char* name;
        juce::String address;
        bool local;
        juce::String base;
    };
    // Only http and https count as web, matched without regard to case; every other scheme and the
    // empty address count as local. A web base runs up to and including the last slash before any
    // query, with a slash added when there is no path. A local base is the folder without a
    // trailing slash.
    const Case cases[] = {
        { "https", "https://dl.example.com/a/catalog.json", false, "https://dl.example.com/a/" },
        { "capital scheme", "HTTPS://dl.example.com/catalog.json", false, "HTTPS://dl.example.com/" },
        { "http with query", "http://h/a/catalog.json?next=b/c", false, "http://h/a/" },
        { "web without path", "https://dl.example.com", false, "https://dl.example.com/" },
        { "folder", root, true, root },
        { "file", file.getFullPathName(), true, root },
        { "file address", "file://" + file.getFullPathName(), true, root },
        { "capital file address", "FILE://" + file.getFullPathName(), true, root },
        { "other scheme", "ftp://h/catalog.json", true, {} },
        { "empty", "", true, "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Engine::isLocal (c.address), c.local) << c.name;
        // baseOf is checked only where a base is given, or for the empty address, so the "other
        // scheme" case checks locality alone.
        if (c.base.isNotEmpty() || c.address.isEmpty())
            EXPECT_EQ (Engine::baseOf (c.address), c.base) << c.name;
    }

    // The file scheme is matched without regard to case, and percent escapes are decoded into the
    // path.
    EXPECT_EQ (Engine::localFile ("FILE:///tmp/a%20b/c.json"), juce::File ("/tmp/a b/c.json"));
    EXPECT_EQ (Engine::localFile (file.getFullPathName()), file);
}

// ---- Fetch -----------------------------------------------------------------------------------

TEST_F (CatalogWeb, FetchReasons)
{
    // Fixtures: a document, an empty file written through the empty-bytes branch of writeBytes,
    // and a folder with no catalog in it.
    ASSERT_TRUE (writeBytes (web.getChildFile ("doc.json"), "catalog bytes"));
    ASSERT_TRUE (writeBytes (web.getChildFile ("empty.json"), ""));
    ASSERT_TRUE (web.getChildFile ("bare").createDirectory());
    const auto missingLocal = web.getChildFile ("absent.json");

    struct Case
    {
        const char* name;
        juce::String address;
        bool ok;
        std::string body;
        juce::String reason; // "untouched" when the fetch must leave the error alone
    };
    // Up to eight redirects are followed, and slow or unlengthed bodies are read in full. HTTP
    // failures report "HTTP <code>" and a refused connection reports "offline". Oversized bodies,
    // whether declared or endless, report "too large". Local folders resolve to catalog.json
    // inside them, local failures report "no catalog in <path>", and an empty 200 fails without
    // setting a reason while an empty local file succeeds.
    const Case cases[] = {
        { "web file", webUrl ("doc.json"), true, "catalog bytes", "untouched" },
        { "redirect chain", server->url ("__redirect/3/" + web.getFileName() + "/doc.json"), true, "catalog bytes", "untouched" },
        { "eight redirects", server->url ("__redirect/8/" + web.getFileName() + "/doc.json"), true, "catalog bytes", "untouched" },
        { "slow body", server->url ("__slow/40/" + web.getFileName() + "/doc.json"), true, "catalog bytes", "untouched" },
        { "no content length", server->url ("__nolength/" + web.getFileName() + "/doc.json"), true, "catalog bytes", "untouched" },
        { "404", server->url ("__404"), false, "", "HTTP 404" },
        { "missing file", webUrl ("nothing.json"), false, "", "HTTP 404" },
        { "500", server->url ("__500"), false, "", "HTTP 500" },
        { "closed port", LoopbackServer::closedPortUrl ("catalog.json"), false, "", "offline" },
        { "empty 200", server->url ("__empty"), false, "", "untouched" },
        { "endless body", server->url ("__endless"), false, "", "too large" },
        { "declared too large", server->url ("__huge/17000000"), false, "", "too large" },
        { "local file", web.getChildFile ("doc.json").getFullPathName(), true, "catalog bytes", "untouched" },
        { "local folder", web.getFullPathName(), false, "", "no catalog in " + web.getChildFile ("catalog.json").getFullPathName() },
        { "folder without catalog", web.getChildFile ("bare").getFullPathName(), false, "",
          "no catalog in " + web.getChildFile ("bare/catalog.json").getFullPathName() },
        { "missing local file", "file://" + missingLocal.getFullPathName(), false, "", "no catalog in " + missingLocal.getFullPathName() },
        { "empty local file", web.getChildFile ("empty.json").getFullPathName(), true, "", "untouched" },
        { "endless local device", "/dev/zero", false, "", "no catalog in /dev/zero" },
    };
    // The endless body must meet the size ceiling, never the fetch's deadline, however slowly this
    // machine moves it.
    engine.webLimits.catalogDeadlineMs = 300000;
    for (const auto& c : cases)
    {
        // out starts as "stale" so each case shows the fetch replaces it, and clears it even on
        // failure. error starts as "untouched" to show whether the fetch wrote a reason.
        juce::MemoryBlock out ("stale", 5);
        juce::String error = "untouched";
        EXPECT_EQ (engine.fetch (c.address, out, error), c.ok) << c.name;
        EXPECT_EQ (out.toString().toStdString(), c.body) << c.name;
        EXPECT_EQ (error, c.reason) << c.name;
    }
}

// Eight hops are followed; the ninth answer is the failure.
TEST_F (CatalogWeb, TooManyRedirectsFail)
{
    // The document exists, so the failure can come only from the redirect count.
    ASSERT_TRUE (writeBytes (web.getChildFile ("doc.json"), "catalog bytes"));
    juce::MemoryBlock out;
    juce::String error;
    EXPECT_FALSE (engine.fetch (server->url ("__redirect/9/" + web.getFileName() + "/doc.json"), out, error));
    // The buffer is left empty, and the reason names the status of the last answer, which is still
    // a redirect.
    EXPECT_EQ (out.getSize(), 0u);
    EXPECT_EQ (error, "HTTP 302");
}

// ---- Refresh ---------------------------------------------------------------------------------

TEST_F (CatalogWeb, RefreshOutcomes)
{
    // tampered keeps the signature of a 2.0.0 document while its JSON is replaced by 9.0.0. nosig
    // has no signature file and garbage has an unparseable one. The unsigned folder holds only a
    // document.
    publish (web, "good", catalogDocument ("2.0.0"));
    publish (web, "schema2", catalogDocument ("2.0.0", {}, 2));
    publish (web, "tampered", catalogDocument ("2.0.0"));
    ASSERT_TRUE (writeBytes (web.getChildFile ("tampered.json"), catalogDocument ("9.0.0")));
    ASSERT_TRUE (writeBytes (web.getChildFile ("nosig.json"), catalogDocument ("2.0.0")));
    ASSERT_TRUE (writeBytes (web.getChildFile ("garbage.json"), catalogDocument ("2.0.0")));
    ASSERT_TRUE (writeBytes (web.getChildFile ("garbage.sig"), "not a signature"));
    const auto unsignedFolder = web.getChildFile ("unsigned");
    ASSERT_TRUE (writeBytes (unsignedFolder.getChildFile ("catalog.json"), catalogDocument ("2.0.0")));

    struct Case
    {
        const char* name;
        juce::String address;
        juce::String message;
    };
    // The order of the checks shows up in the messages: fetch failures of the document or of the
    // signature come first, then the signature check, and only a verified document is refused for
    // its schema.
    const Case cases[] = {
        { "no address", "", messages::noCatalog },
        { "document 404", webUrl ("absent.json"), cannotReach ("HTTP 404") },
        { "document 500", server->url ("__500"), cannotReach ("HTTP 500") },
        { "unreachable", LoopbackServer::closedPortUrl ("catalog.json"), cannotReach ("offline") },
        { "empty document", server->url ("__empty"), cannotReach ("") },
        { "endless document", server->url ("__endless"), cannotReach ("too large") },
        { "signature 404", webUrl ("nosig.json"), cannotReach ("HTTP 404") },
        { "folder without signature", unsignedFolder.getFullPathName(),
          cannotReach ("no catalog in " + unsignedFolder.getChildFile ("catalog.sig").getFullPathName()) },
        { "malformed signature", webUrl ("garbage.json"), messages::badSignature },
        { "changed after signing", webUrl ("tampered.json"), messages::badSignature },
        { "schema 2", webUrl ("schema2.json"), messages::unreadableCatalog },
    };
    // After each refused refresh the engine must still be on its built-in catalog with nothing
    // cached, so no case leaves state behind for the next one.
    for (const auto& c : cases)
    {
        EXPECT_EQ (refreshFrom (c.address), c.message) << c.name;
        // The guard is scoped to one iteration, so the lock is released before the next refresh.
        const juce::ScopedLock guard (engine.lock);
        EXPECT_EQ (engine.catalog.source, "built-in") << c.name;
        EXPECT_FALSE (dataFile ("catalog.json").exists()) << c.name;
    }

    // A failed document fetch never asks for the signature.
    EXPECT_EQ (server->requestCount (webPath ("absent.sig")), 0);
}

// A verified web catalog replaces the built-in one and records its source, host, base, notice,
// products and check time.
TEST_F (CatalogWeb, WebRefreshInstallsTheCatalog)
{
    publish (web, "catalog", catalogDocument ("2.0.0"));
    const auto address = webUrl ("catalog.json");
    EXPECT_EQ (refreshFrom (address), messages::catalogUpdated);

    const juce::ScopedLock guard (engine.lock);
    EXPECT_EQ (engine.catalog.source, "web");
    EXPECT_EQ (engine.catalog.host, "127.0.0.1");
    // The base is the address up to and including its last slash.
    EXPECT_EQ (engine.catalog.base, address.upToLastOccurrenceOf ("/", true, false));
    EXPECT_EQ (engine.catalog.notice, "Hello");
    ASSERT_NE (engine.catalog.find ("QMer"), nullptr);
    EXPECT_EQ (engine.catalog.find ("QMer")->version, "2.0.0");
    // The check time must parse as an ISO 8601 time later than the epoch.
    EXPECT_TRUE (juce::Time::fromISO8601 (engine.catalog.checked).toMilliseconds() > 0) << engine.catalog.checked;
    // The signature is requested exactly once, after the document.
    EXPECT_EQ (server->requestCount (webPath ("catalog.sig")), 1);
}

// All three spellings of one location count as local, with no host, and share the folder as their
// base.
TEST_F (CatalogWeb, FolderAndFileRefreshAreLocal)
{
    publish (web, "catalog", catalogDocument ("2.0.0"));
    const auto folder = web.getFullPathName();
    const juce::String addresses[] = { folder, web.getChildFile ("catalog.json").getFullPathName(),
                                       "file://" + web.getChildFile ("catalog.json").getFullPathName() };
    for (const auto& address : addresses)
    {
        EXPECT_EQ (refreshFrom (address), messages::catalogUpdated) << address;
        const juce::ScopedLock guard (engine.lock);
        EXPECT_EQ (engine.catalog.source, "local") << address;
        EXPECT_EQ (engine.catalog.host, "") << address;
        EXPECT_EQ (engine.catalog.base, folder) << address;
    }
}

// A catalog address is the user's own path: "~/" is the home folder (JUCE reads it from HOME) and
// a relative path is taken from the working folder. Both folders here hold a catalog; the working
// folder also holds one under a folder literally named "~", which must not be read.
TEST_F (CatalogWeb, AHomePathIsTheHomeFolderAndARelativePathTheWorkingFolders)
{
    // Surroundings changes HOME and the working folder for this test only, and its destructor puts
    // both back even when a check fails.
    TempFolder home, working;
    struct Surroundings
    {
        Surroundings (const juce::File& home, const juce::File& working)
        {
            EXPECT_EQ (::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1), 0);
            EXPECT_TRUE (working.setAsCurrentWorkingDirectory());
        }
        ~Surroundings()
        {
            if (hadHome)
                (void) ::setenv ("HOME", previousHome.toRawUTF8(), 1);
            else
                (void) ::unsetenv ("HOME");
            (void) previousFolder.setAsCurrentWorkingDirectory();
        }
        // These members are initialised before the constructor body runs, so they record HOME and
        // the working folder as they were before the change.
        const bool hadHome = std::getenv ("HOME") != nullptr;
        const juce::String previousHome = hadHome ? juce::String (std::getenv ("HOME")) : juce::String();
        const juce::File previousFolder = juce::File::getCurrentWorkingDirectory();
    } surroundings (home.root, working.root);

    publish (home.root.getChildFile ("feed"), "catalog", catalogDocument ("2.0.0"));
    publish (working.root.getChildFile ("feed"), "catalog", catalogDocument ("3.0.0"));
    // A folder literally named "~" is made inside the working folder; its catalog carries 9.0.0 so
    // that reading it would show up.
    publish (juce::File (working.root.getFullPathName() + "/~/feed"), "catalog", catalogDocument ("9.0.0"));
    struct Case
    {
        const char* address;
        juce::File folder;
        juce::String version;
    };
    // "~/" addresses must reach the home catalog (2.0.0) and relative ones the working folder's
    // (3.0.0), never the literal "~" folder.
    const Case cases[] = {
        { "~/feed", home.root.getChildFile ("feed"), "2.0.0" },
        { "~/feed/catalog.json", home.root.getChildFile ("feed"), "2.0.0" },
        { "feed", working.root.getChildFile ("feed"), "3.0.0" },
        { "./feed/catalog.json", working.root.getChildFile ("feed"), "3.0.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        // Strips a trailing "/catalog.json" so localFile is asked about the folder. Addresses
        // without that suffix come back whole, because upToLastOccurrenceOf returns the full
        // string when the suffix is absent.
        const auto named = juce::String (c.address).upToLastOccurrenceOf ("/catalog.json", false, false);
        EXPECT_EQ (Engine::localFile (named).getFullPathName(), c.folder.getFullPathName());
        EXPECT_EQ (Engine::baseOf (c.address), c.folder.getFullPathName());
        ASSERT_EQ (refreshFrom (c.address), messages::catalogUpdated);
        const juce::ScopedLock guard (engine.lock);
        EXPECT_EQ (engine.catalog.base, c.folder.getFullPathName());
        // The lookup uses "QMER" while the document says "QMer", so product lookup is expected to
        // ignore case.
        const auto* entry = engine.catalog.find ("QMER");
        ASSERT_NE (entry, nullptr);
        EXPECT_EQ (entry->version, c.version);
    }
}

TEST_F (CatalogWeb, RefusedCatalogKeepsThePreviousOneAndItsCache)
{
    publish (web, "catalog", catalogDocument ("2.0.0"));
    ASSERT_EQ (refreshFrom (webUrl ("catalog.json")), messages::catalogUpdated);
    // The state and both cache files are saved before the document changes, so the later checks
    // can compare against them.
    const auto state = engine.state();
    const auto cache = readBytes (dataFile ("catalog.json"));
    const auto meta = readBytes (dataFile ("catalog.meta"));

    // The document changes, its signature does not.
    ASSERT_TRUE (writeBytes (web.getChildFile ("catalog.json"), catalogDocument ("3.0.0")));
    // The engine keeps the address from the earlier refresh, so this call fetches the changed
    // document from the same place.
    EXPECT_EQ (engine.refreshCatalog(), messages::badSignature);

    const auto after = engine.state();
    // The product's latest version and the check time still come from the earlier catalog.
    EXPECT_EQ (after["products"][0]["latest"], "2.0.0");
    EXPECT_EQ (after["catalog"]["checked"], state["catalog"]["checked"]);
    EXPECT_EQ (readBytes (dataFile ("catalog.json")), cache);
    EXPECT_EQ (readBytes (dataFile ("catalog.meta")), meta);
}

TEST_F (CatalogWeb, CacheHoldsWhatWasFetched)
{
    // CR LF line ends and a padded signature: the document is kept byte for byte, the signature trimmed.
    const auto document = catalogDocument ("2.0.0", "https://moved.example.com/catalog.json");
    // The signature is padded with whitespace on both ends.
    publish (web, "catalog", document, " \r\n\t");
    const auto address = webUrl ("catalog.json");
    ASSERT_EQ (refreshFrom (address), messages::catalogUpdated);

    EXPECT_EQ (readBytes (dataFile ("catalog.json")), document);
    EXPECT_EQ (readBytes (dataFile ("catalog.sig")), testsupport::signWithDevKey (document));

    const auto metaText = readBytes (dataFile ("catalog.meta"));
    EXPECT_NE (metaText.find ("\r\n"), std::string::npos);
    // The first line feed must directly follow the first CR; this checks only the first line end.
    EXPECT_EQ (metaText.find_first_of ('\n'), metaText.find ("\r\n") + 1) << "bare line feeds";
    const auto meta = juce::JSON::parse (juce::String (metaText));
    ASSERT_NE (meta.getDynamicObject(), nullptr);
    const auto& names = meta.getDynamicObject()->getProperties();
    // The meta object holds exactly two names, url and then checked, in that order.
    ASSERT_EQ (names.size(), 2);
    EXPECT_EQ (names.getName (0).toString(), "url");
    EXPECT_EQ (names.getName (1).toString(), "checked");
    // The address used, not where the catalog moved.
    EXPECT_EQ (meta["url"], address);
    const juce::ScopedLock guard (engine.lock);
    EXPECT_EQ (meta["checked"], engine.catalog.checked);
}

TEST_F (CatalogWeb, ByteOrderMarkCatalogIsAcceptedAndRestored)
{
    // The document starts with a byte order mark, so acceptance and restoring are checked with it
    // in place.
    const auto document = "\xEF\xBB\xBF" + catalogDocument ("2.5.0");
    publish (web, "catalog", document);
    ASSERT_EQ (refreshFrom (webUrl ("catalog.json")), messages::catalogUpdated);
    EXPECT_EQ (readBytes (dataFile ("catalog.json")), document);

    // A second engine on the same data folder, given no address, must bring the web catalog back
    // from the cache written by the first.
    Engine again;
    again.paths = engine.paths;
    again.publicKey = engine.publicKey;
    again.start();
    const juce::ScopedLock guard (again.lock);
    EXPECT_EQ (again.catalog.source, "web");
    ASSERT_NE (again.catalog.find ("QMer"), nullptr);
    EXPECT_EQ (again.catalog.find ("QMer")->version, "2.5.0");
}

TEST_F (CatalogWeb, Relocation)
{
    struct Case
    {
        const char* name;
        std::string moveTo;
        bool fromFolder;
        bool moves;
    };
    // A catalog moves only when it was read from the web and names an https address (in any letter
    // case) ending in .json that differs from the address used.
    const Case cases[] = {
        { "new https json", "https://moved.example.com/catalog.json", false, true },
        { "capital letters", "HTTPS://moved.example.com/CATALOG.JSON", false, true },
        { "read from a folder", "https://moved.example.com/catalog.json", true, false },
        { "plain http", "http://moved.example.com/catalog.json", false, false },
        { "not json", "https://moved.example.com/catalog", false, false },
        { "same address", "<self>", false, false },
        { "none", "", false, false },
    };
    for (const auto& c : cases)
    {
        // Each case gets a fresh data folder and engine, so a settings file written by one case
        // cannot reach the next.
        TempFolder data;
        Engine e;
        e.paths = Engine::testLayout (data.root);
        e.publicKey = testsupport::devPublicKey();
        e.catalogUrl = {};
        e.start();

        // The folder name comes from the case index (r0, r1, ...), so every case publishes to its
        // own place.
        const auto folder = web.getChildFile (juce::String ("r") + juce::String (static_cast<int> (&c - cases)));
        const auto address = c.fromFolder ? folder.getFullPathName()
                                          : server->url (web.getFileName() + "/" + folder.getFileName() + "/catalog.json");
        // "<self>" is replaced with the address actually used, so the relocation points back at
        // itself.
        const auto moveTo = c.moveTo == "<self>" ? address.toStdString() : c.moveTo;
        publish (folder, "catalog", catalogDocument ("2.0.0", moveTo));

        e.catalogUrl = address;
        EXPECT_EQ (e.refreshCatalog(), messages::catalogUpdated) << c.name;
        const juce::ScopedLock guard (e.lock);
        // The settings file is read as JSON straight from disk.
        const auto stored = juce::JSON::parse (e.settingsFile());
        if (c.moves)
        {
            EXPECT_EQ (e.catalogUrl, juce::String (moveTo)) << c.name;
            EXPECT_EQ (stored["catalogUrl"], juce::String (moveTo)) << c.name;
            // The whole settings object is written, defaults included.
            EXPECT_EQ (stored["scale"], "100") << c.name;
        }
        else
        {
            EXPECT_EQ (e.catalogUrl, address) << c.name;
            // When the catalog does not move, no settings file is written at all.
            EXPECT_FALSE (e.settingsFile().exists()) << c.name;
        }
    }
}

TEST_F (CatalogWeb, StartUsesTheRelocatedAddress)
{
    // The first engine relocates and stores the new address in the shared data folder.
    publish (web, "catalog", catalogDocument ("2.0.0", "https://moved.example.com/catalog.json"));
    ASSERT_EQ (refreshFrom (webUrl ("catalog.json")), messages::catalogUpdated);

    Engine again;
    again.paths = engine.paths;
    again.publicKey = engine.publicKey;
    again.catalogUrl = webUrl ("catalog.json");
    again.start();
    // The stored relocation wins over the address set before start().
    EXPECT_EQ (again.catalogUrl, "https://moved.example.com/catalog.json");
}

// ---- Restore at start ------------------------------------------------------------------------

namespace
{
// One cache layout prepared before start(), together with the catalog fields the engine is
// expected to show afterwards.
struct CacheCase
{
    const char* name;
    std::string document;
    std::string signature;
    const char* meta; // nullptr: no catalog.meta
    const char* source; // expected; "built-in" when the cache is ignored
    const char* host;
    const char* checked;
    const char* base;
};
} // namespace

TEST (CatalogRestore, StartBringsBackTheCacheWhenItStillHolds)
{
    const auto document = catalogDocument ("2.0.0");
    const auto signature = testsupport::signWithDevKey (document);
    auto edited = document;
    // Changes the first digit of the version, so the document no longer matches the bytes that
    // were signed.
    edited[edited.find ("2.0.0")] = '3';

    // With valid meta the cache comes back as a web or local catalog with its host, check time and
    // base. Missing or unparseable meta still restores the catalog as local, with those fields
    // empty. A signature ending in CR LF is still accepted. An edited document, a missing
    // signature, an empty document or schema 2 leave the built-in catalog in place.
    const CacheCase cases[] = {
        { "with meta", document, signature,
          R"({ "url": "https://dl.example.com/a/catalog.json", "checked": "2024-05-01T10:00:00.000+02:00" })",
          "web", "dl.example.com", "2024-05-01T10:00:00.000+02:00", "https://dl.example.com/a/" },
        { "capital scheme in meta", document, signature, R"({ "url": "HTTPS://dl.example.com/catalog.json" })",
          "web", "dl.example.com", "", "HTTPS://dl.example.com/" },
        { "local meta", document, signature, R"({ "url": "/nonexistent/feed/catalog.json", "checked": "t" })",
          "local", "", "t", "/nonexistent/feed" },
        { "no meta", document, signature, nullptr, "local", "", "", "" },
        { "meta not json", document, signature, "{ url", "local", "", "", "" },
        { "signature with line break", document, signature + "\r\n", nullptr, "local", "", "", "" },
        { "edited document", edited, signature, nullptr, "built-in", "", "", "" },
        { "no signature", document, "", nullptr, "built-in", "", "", "" },
        { "empty document", "", testsupport::signWithDevKey (""), nullptr, "built-in", "", "", "" },
        { "schema 2", catalogDocument ("2.0.0", {}, 2), testsupport::signWithDevKey (catalogDocument ("2.0.0", {}, 2)),
          nullptr, "built-in", "", "", "" },
    };
    for (const auto& c : cases)
    {
        TempFolder root;
        const auto paths = Engine::testLayout (root.root);
        const auto json = paths.data.getChildFile ("catalog.json");
        const auto sig = paths.data.getChildFile ("catalog.sig");
        ASSERT_TRUE (writeBytes (json, c.document));
        // With no signature no file is written, and readBytes then gives the empty string this
        // case expects.
        if (! c.signature.empty())
            ASSERT_TRUE (writeBytes (sig, c.signature));
        if (c.meta != nullptr)
            ASSERT_TRUE (writeBytes (paths.data.getChildFile ("catalog.meta"), c.meta));

        Engine e;
        e.paths = paths;
        e.publicKey = testsupport::devPublicKey();
        e.start();
        const juce::ScopedLock guard (e.lock);
        EXPECT_EQ (e.catalog.source, c.source) << c.name;
        EXPECT_EQ (e.catalog.host, c.host) << c.name;
        EXPECT_EQ (e.catalog.checked, c.checked) << c.name;
        EXPECT_EQ (e.catalog.base, c.base) << c.name;
        // The product is there exactly when the cache was accepted.
        EXPECT_EQ (e.catalog.find ("QMer") != nullptr, juce::String (c.source) != "built-in") << c.name;
        // Nothing in the cache is changed or removed.
        EXPECT_EQ (readBytes (json), c.document) << c.name;
        EXPECT_EQ (readBytes (sig), c.signature) << c.name;
    }
}
