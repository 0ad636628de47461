/*
 * Tests the engine's action dispatcher on an engine started by ActionsFixture, with catalog
 * entries offered in memory and jobs placed straight into its queue. Each test calls engine.handle
 * with an action name and a var of arguments, then checks the answered ok, message and state, the
 * engine's own fields, and, for the stores, the files read back with the parser the engine uses.
 * Cases in one test share one engine, so a test either resets the queue, catalog or stores before
 * each case or relies on the order of its cases.
 */
#include "ActionsFixture.h"
#include "JsonReader.h"
#include "Messages.h"

#include <optional>

namespace msg = corvanta::messages;

namespace
{
using Actions = ActionsFixture;
using testsupport::keysOf;

// Read the way the next start reads it.
juce::var readJson (const juce::File& file)
{
    return corvanta::json::parseFile (file);
}

// Finds the job with this id in an answered state's "queue" array; null when the queue is no array
// or no id matches. The pointer points into `state`, so it is valid only while that var lives.
const juce::var* queueJob (const juce::var& state, const juce::String& id)
{
    if (const auto* jobs = state["queue"].getArray())
        for (const auto& job : *jobs)
            if (job["id"].toString() == id)
                return &job;
    return nullptr;
}
} // namespace

// Every answer is {ok, message, state} in that order, whatever the action did.
TEST_F (Actions, AnswersEveryActionWithOkMessageAndState)
{
    offer ("QMer");
    offer ("Qcrw");
    offer ("QOsm");
    // The running application counts as 1.0.0 in these tests (see
    // UpdateAppQueuesOnlyANewerUsableRelease), so 1.2.0 is a newer release and the updateApp case
    // below answers downloadingApp.
    offerApp ("1.2.0");
    place ("GvMk", "queued"); // job-1, its product is not offered

    // One action per case, run in order on the same engine, so earlier cases change what later
    // ones find.
    struct Case
    {
        const char* name;
        const char* action;
        juce::var args;
        bool ok;
        juce::String message;
    };
    // Unknown, empty and differently cased action names are not errors: they answer ok with an
    // empty message, like "state". "install of one" queues QMer, so the next case finds it queued
    // and creates jobs only for Qcrw and QOsm, hence "2 plugins". GvMk fails because its product
    // is not offered.
    const Case cases[] = {
        { "state", "state", {}, true, "" },
        { "unknown action", "launch", object ({ { "codes", array ({ "QMer" }) } }), true, "" },
        { "empty action", "", {}, true, "" },
        { "action in another case", "Install", object ({ { "codes", array ({ "QMer" }) } }), true, "" },
        { "install without codes", "install", object ({}), false, msg::nothingToInstall },
        { "install with an empty list", "install", object ({ { "codes", array ({}) } }), false, msg::nothingToInstall },
        { "install with a text", "install", object ({ { "codes", "QMer" } }), false, msg::nothingToInstall },
        { "install with arguments that are no object", "install", juce::var ("QMer"), false, msg::nothingToInstall },
        { "install of unknown products", "install", object ({ { "codes", array ({ "Zzzz", "Qv4t" }) } }), false,
          msg::nothingToInstall },
        { "install of a product with a queued job", "install", object ({ { "codes", array ({ "GvMk" }) } }), false,
          msg::nothingToInstall },
        { "install of one", "install", object ({ { "codes", array ({ "QMer" }) } }), true,
          "1 plugin added to Downloads." },
        { "install of one that is queued now, and two more", "install",
          object ({ { "codes", array ({ "QMer", "Qcrw", "QOsm" }) } }), true, "2 plugins added to Downloads." },
        { "uninstall of an unknown product", "uninstall", object ({ { "code", "Zzzz" } }), false, msg::cannotRemove },
        { "uninstall with a number", "uninstall", object ({ { "code", 7 } }), false, msg::cannotRemove },
        { "uninstall of a product that is not here", "uninstall", object ({ { "code", "QMer" } }), false,
          msg::cannotRemove },
        { "pause", "pause", object ({ { "job", "job-1" } }), true, "" },
        { "resume", "resume", object ({ { "job", "job-1" } }), true, "" },
        { "cancel", "cancel", object ({ { "all", true } }), true, "" },
        { "retry", "retry", object ({ { "all", true } }), true, "" },
        { "clearFinished", "clearFinished", {}, true, "" },
        { "saveSettings", "saveSettings", object ({ { "scale", "110" } }), true, "" },
        { "saveProfile", "saveProfile", object ({ { "name", "Ann" } }), true, "" },
        { "updateApp", "updateApp", {}, true, msg::downloadingApp },
        { "refresh without an address", "refresh", {}, true, msg::noCatalog },
    };

    // With no catalog address the "refresh" case reads nothing and answers ok with noCatalog.
    engine.catalogUrl = {};
    for (const auto& c : cases)
    {
        const auto answer = engine.handle (c.action, c.args);
        // keysOf compares the key order too, not only the set of keys.
        EXPECT_EQ (keysOf (answer), juce::StringArray ({ "ok", "message", "state" })) << c.name;
        EXPECT_TRUE (answer["ok"].isBool()) << c.name;
        EXPECT_EQ (static_cast<bool> (answer["ok"]), c.ok) << c.name;
        EXPECT_TRUE (answer["message"].isString()) << c.name;
        EXPECT_EQ (answer["message"].toString(), c.message) << c.name;
        // Each answered state lists 18 products, however few the catalog offers.
        EXPECT_EQ (answer["state"]["products"].size(), 18) << c.name;
    }
}

TEST_F (Actions, InstallCountsTheJobsItCreated)
{
    struct Case
    {
        const char* name;
        juce::var codes;
        juce::String message;
        int jobs;
    };
    // Codes are matched without regard to case, so "QMer" and "qmer" give one job. "Zzzz" is not
    // offered and is skipped without failing the install. "APP" is the application release (1.0.1,
    // newer than the running one), and it counts in the message as a plugin.
    const Case cases[] = {
        { "one", array ({ "QMer" }), "1 plugin added to Downloads.", 1 },
        { "same code twice", array ({ "QMer", "qmer" }), "1 plugin added to Downloads.", 1 },
        { "three", array ({ "QMer", "Qcrw", "QOsm" }), "3 plugins added to Downloads.", 3 },
        { "one known, one unknown", array ({ "Zzzz", "Qcrw" }), "1 plugin added to Downloads.", 1 },
        { "with the application", array ({ "QMer", "APP" }), "2 plugins added to Downloads.", 2 },
    };

    for (const auto& c : cases)
    {
        // Queue and catalog are rebuilt for every case so the job counts of one case do not carry
        // into the next.
        engine.queue.clear();
        engine.catalog = Catalog();
        offer ("QMer");
        offer ("Qcrw");
        offer ("QOsm");
        offerApp ("1.0.1");

        const auto answer = engine.handle ("install", object ({ { "codes", c.codes }, { "kind", "" } }));
        EXPECT_TRUE (static_cast<bool> (answer["ok"])) << c.name;
        EXPECT_EQ (answer["message"].toString(), c.message) << c.name;
        EXPECT_EQ (engine.queue.size(), c.jobs) << c.name;
        EXPECT_EQ (answer["state"]["queue"].size(), c.jobs) << c.name << ": the state shows the new jobs";
    }
}

TEST_F (Actions, InstallPassesTheKind)
{
    offer ("QMer");
    offer ("Qcrw");
    engine.handle ("install", object ({ { "codes", array ({ "QMer" }) }, { "kind", "" } }));
    engine.handle ("install", object ({ { "codes", array ({ "Qcrw" }) }, { "kind", "repair" } }));
    ASSERT_EQ (engine.queue.size(), 2);
    // An empty kind becomes "install"; any other kind is passed through as given.
    EXPECT_EQ (engine.queue[0].kind, "install");
    EXPECT_EQ (engine.queue[1].kind, "repair");
}

TEST_F (Actions, UpdateAppQueuesOnlyANewerUsableRelease)
{
    struct Case
    {
        const char* name;
        const char* version;
        bool usable;
        bool ok;
        const char* message;
    };
    // An address left empty makes the release unusable, so even 9.0 is not offered; an empty
    // version names no release at all.
    const Case cases[] = {
        { "newer", "1.0.1", true, true, msg::downloadingApp },
        { "same version", "1.0.0", true, false, msg::noNewerApp },
        { "newer without a usable download", "9.0", false, false, msg::noNewerApp },
        { "none named", "", true, false, msg::noNewerApp },
    };
    for (const auto& c : cases)
    {
        // Cleared so the job count checked below belongs to this case only.
        engine.queue.clear();
        offerApp (c.version, c.usable);
        const auto answer = engine.handle ("updateApp", {});
        EXPECT_EQ (static_cast<bool> (answer["ok"]), c.ok) << c.name;
        EXPECT_EQ (answer["message"].toString(), c.message) << c.name;
        EXPECT_EQ (engine.queue.size(), c.ok ? 1 : 0) << c.name;
    }

    offerApp ("1.0.1");
    engine.queue.clear();
    engine.handle ("updateApp", {});
    // A second request while the first APP job still waits is not refused: it queues another APP
    // job of kind "update".
    const auto second = engine.handle ("updateApp", {});
    EXPECT_TRUE (static_cast<bool> (second["ok"]));
    ASSERT_EQ (engine.queue.size(), 2);
    EXPECT_EQ (engine.queue[1].code, "APP");
    EXPECT_EQ (engine.queue[1].kind, "update");
    EXPECT_NE (queueJob (second["state"], engine.queue[1].id), nullptr);
}

TEST_F (Actions, QueueActionsShowInTheAnsweredState)
{
    offer ("QMer");
    engine.handle ("install", object ({ { "codes", array ({ "QMer" }) } }));
    // job-1 is the job the install above created.
    const auto answer = engine.handle ("pause", object ({ { "job", "job-1" } }));
    const auto* job = queueJob (answer["state"], "job-1");
    ASSERT_NE (job, nullptr);
    EXPECT_EQ ((*job)["status"].toString(), "paused");
    // A paused job is marked to start over when resumed.
    EXPECT_EQ ((*job)["message"].toString(), "resumes from the start");
}

TEST_F (Actions, SaveSettingsCopiesOnlyTheUserKeysUnchanged)
{
    struct Case
    {
        const char* name;
        juce::var args;
        std::function<void (const juce::var& settings)> check;
    };
    // Only user keys are copied, with their types kept: 90 stays a number and "no" stays a text.
    // "catalogUrl" is not a user key and is dropped. Arguments that are no object change nothing,
    // so scale keeps the seeded "100".
    const Case cases[] = {
        { "scale only", object ({ { "scale", "125" } }),
          [] (const juce::var& s)
          {
              EXPECT_EQ (s["scale"].toString(), "125");
              EXPECT_TRUE (s["scale"].isString());
              EXPECT_EQ (s["formats"].size(), 2);
              EXPECT_TRUE (static_cast<bool> (s["notifications"]));
          } },
        { "types kept", object ({ { "formats", array ({ "AU" }) }, { "scale", 90 }, { "notifications", false },
                                  { "preservePresets", "no" }, { "checkOnStart", juce::var() } }),
          [] (const juce::var& s)
          {
              EXPECT_TRUE (s["formats"].isArray());
              EXPECT_EQ (s["formats"][0].toString(), "AU");
              EXPECT_TRUE (s["scale"].isInt() || s["scale"].isDouble());
              EXPECT_EQ (static_cast<int> (s["scale"]), 90);
              EXPECT_TRUE (s["notifications"].isBool());
              EXPECT_FALSE (static_cast<bool> (s["notifications"]));
              EXPECT_EQ (s["preservePresets"].toString(), "no");
          } },
        { "catalogUrl ignored", object ({ { "catalogUrl", "https://elsewhere.invalid/catalog.json" } }),
          [] (const juce::var& s) { EXPECT_FALSE (s.getDynamicObject()->hasProperty ("catalogUrl")); } },
        { "arguments that are no object", array ({ "scale", "125" }),
          [] (const juce::var& s) { EXPECT_EQ (s["scale"].toString(), "100"); } },
    };

    for (const auto& c : cases)
    {
        // Each case starts from no file and the same six seeded keys, including "extra", which is
        // no user key.
        engine.settingsFile().deleteFile();
        engine.settings = juce::var (new juce::DynamicObject());
        for (const auto& [key, value] : { std::pair<const char*, juce::var> { "formats", array ({ "VST3", "AU" }) },
                                          { "scale", "100" },
                                          { "preservePresets", true },
                                          { "notifications", true },
                                          { "checkOnStart", true },
                                          { "extra", 5 } })
            set (engine.settings, key, value);

        const auto answer = engine.handle ("saveSettings", c.args);
        EXPECT_TRUE (static_cast<bool> (answer["ok"])) << c.name;
        SCOPED_TRACE (c.name);
        // The same check runs on the memory copy, on the answered state and on the written file.
        c.check (engine.settings);
        c.check (answer["state"]["settings"]);

        // The whole store is written every time, in its order, with CR LF.
        const auto written = readJson (engine.settingsFile());
        // "extra" is written too, because the whole store is written, not only the keys the action
        // changed.
        EXPECT_EQ (keysOf (written),
                   juce::StringArray ({ "formats", "scale", "preservePresets", "notifications", "checkOnStart", "extra" }));
        c.check (written);
        EXPECT_TRUE (engine.settingsFile().loadFileAsString().contains ("\r\n"));
    }
}

TEST_F (Actions, SaveSettingsPersistsTheDefaultsAddedAtStart)
{
    // Start adds the five default keys in memory but writes no file until a save.
    ASSERT_FALSE (engine.settingsFile().exists());
    engine.handle ("saveSettings", object ({}));
    const auto written = readJson (engine.settingsFile());
    EXPECT_EQ (keysOf (written),
               juce::StringArray ({ "formats", "scale", "preservePresets", "notifications", "checkOnStart" }));
}

TEST_F (Actions, SaveProfileCutsAndAlwaysSetsBothKeys)
{
    // 70 characters of two UTF-8 bytes each. A cut at 60 characters keeps 120 bytes, where a cut
    // at 60 bytes would keep only 30 characters.
    const auto accented = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 70);
    struct Case
    {
        const char* name;
        juce::var args;
        juce::String expectedName, expectedEmail;
    };
    // Names are cut to 60 characters and e-mails to 120. A number becomes its text. An object or
    // array value becomes "". Arguments that are no object empty both keys.
    const Case cases[] = {
        { "both", object ({ { "name", "Ann Example" }, { "email", "ann@example.com" } }), "Ann Example",
          "ann@example.com" },
        { "61 characters", object ({ { "name", juce::String::repeatedString ("n", 61) } }),
          juce::String::repeatedString ("n", 60), "" },
        { "cut by characters, not bytes", object ({ { "name", accented } }), accented.substring (0, 60), "" },
        { "121-character e-mail", object ({ { "email", juce::String::repeatedString ("e", 121) } }), "",
          juce::String::repeatedString ("e", 120) },
        { "only e-mail", object ({ { "email", "a@b.c" } }), "", "a@b.c" },
        { "a number is text", object ({ { "name", 42 } }), "42", "" },
        { "arguments that are no object", juce::var ("Ann"), "", "" },
        { "an object as name", object ({ { "name", object ({ { "first", "Ann" } }) }, { "email", "a@b.c" } }), "", "a@b.c" },
        { "an array as e-mail", object ({ { "name", "Ann" }, { "email", array ({ "a@b.c" }) } }), "Ann", "" },
        { "an empty object and an empty array", object ({ { "name", object ({}) }, { "email", array ({}) } }), "", "" },
        { "61 astral characters counted as characters",
          object ({ { "name", juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"), 61) } }),
          juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"), 60), "" },
    };

    for (const auto& c : cases)
    {
        // Both keys are seeded with "old" values, so each case shows that both are overwritten, to
        // "" when absent.
        set (engine.profile, "name", "old");
        set (engine.profile, "email", "old@old");
        const auto answer = engine.handle ("saveProfile", c.args);
        EXPECT_TRUE (static_cast<bool> (answer["ok"])) << c.name;
        EXPECT_EQ (answer["message"].toString(), "") << c.name;
        EXPECT_EQ (engine.profile["name"].toString(), c.expectedName) << c.name;
        EXPECT_EQ (engine.profile["email"].toString(), c.expectedEmail) << c.name;
        EXPECT_EQ (answer["state"]["profile"]["name"].toString(), c.expectedName) << c.name;

        const auto written = readJson (engine.profileFile());
        EXPECT_EQ (written["name"].toString(), c.expectedName) << c.name;
        EXPECT_EQ (written["email"].toString(), c.expectedEmail) << c.name;
    }
    // juce::String length counts characters, so this confirms the expected name is a cut by
    // characters.
    EXPECT_EQ (accented.substring (0, 60).length(), 60);
}

// A store that cannot be written is a failure said in one sentence; the values stay in memory.
TEST_F (Actions, AFailedStoreWriteIsSaidAsAFailure)
{
    struct Case
    {
        const char* name;
        bool folderInPlace; // a folder where the store file should be: an empty one would simply be replaced
        bool fullDisk;
    };
    const Case cases[] = {
        { "folder in place of the file", true, false },
        { "full disk", false, true },
    };
    for (const auto& c : cases)
    {
        // The second case first removes the folder the first case left; with folderInPlace the
        // store path becomes a folder holding a file, which a save cannot replace.
        for (const auto& file : { engine.settingsFile(), engine.profileFile() })
        {
            ASSERT_TRUE (file.deleteRecursively()) << c.name;
            if (c.folderInPlace)
                ASSERT_TRUE (writeText (file.getChildFile ("keep"), "x")) << c.name;
        }
        // The size limit is held only across the two saves; reset ends it before the checks and
        // before the writable round.
        std::optional<testsupport::FileSizeLimit> full;
        if (c.fullDisk)
            full.emplace (8);

        const auto settings = engine.handle ("saveSettings", object ({ { "scale", "90" } }));
        const auto profile = engine.handle ("saveProfile", object ({ { "name", "Bo" } }));
        full.reset();

        EXPECT_FALSE (static_cast<bool> (settings["ok"])) << c.name;
        EXPECT_EQ (settings["message"].toString(),
                   "Could not save your settings: the disk is full or cannot be written.") << c.name;
        EXPECT_FALSE (static_cast<bool> (profile["ok"])) << c.name;
        EXPECT_EQ (profile["message"].toString(),
                   "Could not save your profile: the disk is full or cannot be written.") << c.name;
        // The saved values stay in memory and show in the state even though the write failed.
        EXPECT_EQ (settings["state"]["settings"]["scale"].toString(), "90") << c.name;
        EXPECT_EQ (profile["state"]["profile"]["name"].toString(), "Bo") << c.name;
        // No file at all, so a failed write leaves no partial store behind.
        EXPECT_FALSE (engine.settingsFile().existsAsFile()) << c.name << ": the write did not fail";
        EXPECT_FALSE (engine.profileFile().existsAsFile()) << c.name << ": the write did not fail";
    }

    // With the disk writable again the same actions succeed quietly.
    ASSERT_TRUE (engine.settingsFile().deleteRecursively());
    // Removes the folder or any leftover so both stores can be written again.
    ASSERT_TRUE (engine.profileFile().deleteRecursively());
    for (const char* action : { "saveSettings", "saveProfile" })
    {
        // One argument object serves both actions; each takes only its own key.
        const auto answer = engine.handle (action, object ({ { "scale", "90" }, { "name", "Bo" } }));
        EXPECT_TRUE (static_cast<bool> (answer["ok"])) << action;
        EXPECT_EQ (answer["message"].toString(), "") << action;
    }
    EXPECT_EQ (readJson (engine.settingsFile())["scale"].toString(), "90");
    EXPECT_EQ (readJson (engine.profileFile())["name"].toString(), "Bo");
}

TEST_F (Actions, UninstallNamesTheProductItRemoved)
{
    // A VST3 bundle under the product's display name makes QMer count as installed; without it the
    // earlier uninstall of QMer answered cannotRemove.
    ASSERT_TRUE (engine.paths.vst3.getChildFile ("Q-Merrin Channel.vst3").createDirectory());
    // The code is matched without regard to case.
    const auto answer = engine.handle ("uninstall", object ({ { "code", "qMeR" } }));
    EXPECT_TRUE (static_cast<bool> (answer["ok"]));
    // The message is the product's display name followed by removedSuffix.
    EXPECT_EQ (answer["message"].toString(), juce::String ("Q-Merrin Channel") + msg::removedSuffix);
    EXPECT_FALSE (static_cast<bool> (answer["state"]["products"][0]["installed"]));
}

TEST_F (Actions, RefreshIsOkOnlyForAnUpdateOrNoAddress)
{
    // Refreshes check the catalog signature against the development key that signs the documents
    // below.
    engine.publicKey = testsupport::devPublicKey();
    const std::string document = R"({"schema": 1, "products": [{"code": "QMer", "version": "2.0.0"}]})";
    const auto signedFolder = temp.root.getChildFile ("signed");
    ASSERT_TRUE (writeText (signedFolder.getChildFile ("catalog.json"), document));
    ASSERT_TRUE (writeText (signedFolder.getChildFile ("catalog.sig"), testsupport::signWithDevKey (document)));
    const auto forgedFolder = temp.root.getChildFile ("forged");
    // The forged folder holds an edited document with the signature of the original, so its
    // signature check fails.
    ASSERT_TRUE (writeText (forgedFolder.getChildFile ("catalog.json"), juce::String (document).replace ("2.0.0", "9.0.0")));
    ASSERT_TRUE (writeText (forgedFolder.getChildFile ("catalog.sig"), testsupport::signWithDevKey (document)));

    struct Case
    {
        const char* name;
        juce::String address;
        bool ok;
        juce::String message;
        const char* latest; // QMer's latest version in the answered state
    };
    // Cases run in order: the forged and empty folders follow the signed one, so QMer's latest
    // stays the signed 2.0.0. Before any refresh, with no address, latest is "". Only an update or
    // a missing address answers ok.
    const Case cases[] = {
        { "no address", {}, true, msg::noCatalog, "" },
        { "signed folder", signedFolder.getFullPathName(), true, msg::catalogUpdated, "2.0.0" },
        { "forged folder keeps the previous catalog", forgedFolder.getFullPathName(), false, msg::badSignature, "2.0.0" },
        { "folder without a catalog", temp.root.getChildFile ("none").getFullPathName(), false, {}, "2.0.0" },
    };
    for (const auto& c : cases)
    {
        engine.catalogUrl = c.address;
        const auto answer = engine.handle ("refresh", {});
        EXPECT_EQ (static_cast<bool> (answer["ok"]), c.ok) << c.name << ": " << answer["message"].toString();
        // The message for a folder without a catalog is not pinned; it only has to be non-empty.
        if (c.message.isNotEmpty())
            EXPECT_EQ (answer["message"].toString(), c.message) << c.name;
        EXPECT_TRUE (answer["message"].toString().isNotEmpty()) << c.name;
        EXPECT_EQ (answer["state"]["products"][0]["latest"].toString(), c.latest) << c.name;
    }
}
