/*
 * Tests the product table lookup, the display order and categories, and the Engine object's folder
 * layouts and starting state. Engine::product finds a row by its code while ignoring letter case,
 * but not blanks or partial codes. categoryOf needs the exact spelling. Engine::defaults places
 * folders below the user's home, Engine::testLayout places them below a given root, and neither
 * call creates any folder.
 */
#include "Engine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// One lookup case; expectedName is nullptr when the code must find no row.
struct LookupCase
{
    const char* name;
    const char* code;
    const char* expectedName; // nullptr: no product
};

// The matching codes differ only in letter case; blanks, a prefix, an extra letter, the empty code
// and APP all miss.
const LookupCase lookupCases[] = {
    { "as in the table", "QMer", "Q-Merrin Channel" },
    { "upper case", "QMER", "Q-Merrin Channel" },
    { "lower case", "qmer", "Q-Merrin Channel" },
    { "mixed case", "qMeR", "Q-Merrin Channel" },
    { "last row", "qbrn", "BRANNOK EQ" },
    { "leading blank", " QMer", nullptr },
    { "trailing blank", "QMer ", nullptr },
    { "prefix", "QMe", nullptr },
    { "longer", "QMerr", nullptr },
    { "empty", "", nullptr },
    { "application pseudo-code", "APP", nullptr },
};
} // namespace

TEST (Products, LookupIgnoresCaseOnlyAndMatchesWholeCodes)
{
    for (const auto& c : lookupCases)
    {
        SCOPED_TRACE (c.name);
        const auto* row = Engine::product (c.code);
        if (c.expectedName == nullptr)
            EXPECT_EQ (row, nullptr);
        else
        {
            ASSERT_NE (row, nullptr);
            EXPECT_STREQ (row->name, c.expectedName);
        }
    }
}

TEST (Products, EveryRowIsFoundByItsOwnCodeInEitherCase)
{
    for (const auto& row : corvanta::products)
    {
        SCOPED_TRACE (row.code);
        // The address must be the row itself, not some other row with the same code.
        EXPECT_EQ (Engine::product (row.code), &row);
        EXPECT_EQ (Engine::product (juce::String (row.code).toUpperCase()), &row);
        EXPECT_EQ (Engine::product (juce::String (row.code).toLowerCase()), &row);
        // Every table code is four characters long.
        EXPECT_EQ (juce::String (row.code).length(), 4);
    }
}

TEST (Products, DisplayOrderHoldsEveryTableCodeOnceWithACategory)
{
    std::set<juce::String> seen;
    for (const auto* code : corvanta::order)
    {
        SCOPED_TRACE (code);
        // Upper-casing before insertion makes two spellings of one code count as a duplicate.
        EXPECT_TRUE (seen.insert (juce::String (code).toUpperCase()).second) << "listed twice";
        const auto* row = Engine::product (code);
        ASSERT_NE (row, nullptr);
        // order must spell each code as the table does, even though lookup ignores case.
        EXPECT_STREQ (row->code, code) << "spelled differently from the table";
        EXPECT_TRUE (corvanta::categoryOf (code).isNotEmpty());
    }
    // No duplicates, every entry found in the table, and the same count together mean that order
    // lists each table row exactly once.
    EXPECT_EQ (seen.size(), corvanta::products.size());
    EXPECT_STREQ (corvanta::order.front(), "QMer");
    EXPECT_STREQ (corvanta::order.back(), "Qw19");
}

TEST (Products, CategoryNeedsTheExactCode)
{
    EXPECT_EQ (corvanta::categoryOf ("QMer"), "Analog channel strip");
    // The same code in capitals has no category, unlike in product lookup.
    EXPECT_EQ (corvanta::categoryOf ("QMER"), "");
    EXPECT_EQ (corvanta::categoryOf ("APP"), "");
}

TEST (EngineObject, DefaultsAreBelowHomeAndCreateNothing)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Existence is recorded before defaults is called again, so the check below shows that the
    // call creates no folder.
    const auto before = Engine::defaults();
    const juce::File folders[] = { before.vst3, before.au, before.data, before.presets };
    bool existed[4];
    for (int i = 0; i < 4; ++i)
        existed[i] = folders[i].exists();

    const auto paths = Engine::defaults();
    EXPECT_EQ (paths.vst3, home.getChildFile ("Library/Audio/Plug-Ins/VST3"));
    EXPECT_EQ (paths.au, home.getChildFile ("Library/Audio/Plug-Ins/Components"));
    EXPECT_EQ (paths.presets, home.getChildFile ("Library/Audio/Presets/Tavimere Audio Lab"));
    EXPECT_TRUE (paths.data.getFullPathName().endsWith ("Application Support/Tavimere Audio Lab/Corvanta"));
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (folders[i].getFullPathName());
        EXPECT_TRUE (juce::File::isAbsolutePath (folders[i].getFullPathName()));
        // Each default folder lies below the home folder.
        EXPECT_TRUE (folders[i].isAChildOf (home));
        EXPECT_EQ (folders[i].exists(), existed[i]);
    }
}

TEST (EngineObject, TestLayoutPutsEveryFolderBelowTheRoot)
{
    const testsupport::TempFolder temp;
    const auto root = temp.root.getChildFile ("layout");
    const auto paths = Engine::testLayout (root);
    EXPECT_EQ (paths.vst3, root.getChildFile ("VST3"));
    EXPECT_EQ (paths.au, root.getChildFile ("Components"));
    EXPECT_EQ (paths.data, root.getChildFile ("Data"));
    EXPECT_EQ (paths.presets, root.getChildFile ("Presets"));
    // testLayout only names the folders; the root is still absent afterwards.
    EXPECT_FALSE (root.exists());
}

TEST (EngineObject, ConstructionGivesTheStartingValues)
{
    // A fresh Engine starts at job 1 on the live system, with an empty queue, no boot or settings
    // data, no push yet and the empty, verified built-in catalog; its data folder is unset.
    Engine engine;
    EXPECT_EQ (engine.nextJobNumber, 1);
    EXPECT_TRUE (engine.liveSystem);
    EXPECT_TRUE (engine.queue.isEmpty());
    EXPECT_TRUE (engine.boot.isVoid());
    EXPECT_TRUE (engine.settings.isVoid());
    EXPECT_EQ (engine.lastPush.load(), 0);
    EXPECT_EQ (engine.catalog.source, "built-in");
    EXPECT_TRUE (engine.catalog.products.empty());
    EXPECT_TRUE (engine.catalog.verified);
    EXPECT_TRUE (engine.catalogUrl.startsWith ("https://"));
    // The endpoint's whole path, whatever host a build names.
    EXPECT_EQ (juce::URL (engine.catalogUrl).getSubPath(), "catalog.json");
    EXPECT_EQ (engine.paths.data, juce::File());
}

TEST (EngineObject, DefaultBuildFetchesFromTheDefaultEndpoint)
{
#if ! CORVANTA_BUILT_WITH_DEFAULT_CATALOG_URL
    // Skipped, not failed, when the build names another endpoint.
    GTEST_SKIP() << "configured with another catalog endpoint";
#endif
    Engine engine;
    EXPECT_EQ (engine.catalogUrl, "https://downloads.example.com/catalog.json");
}

TEST (EngineObject, DefaultBuildTrustsTheDevelopmentKey)
{
#if ! CORVANTA_BUILT_WITH_DEV_KEY
    // Skipped, not failed, when the build uses another key.
    GTEST_SKIP() << "configured with a release key";
#endif
    Engine engine;
    EXPECT_EQ (engine.publicKey, testsupport::devPublicKey());
}
