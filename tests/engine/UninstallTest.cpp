#include "ActionsFixture.h"
#include "FolderSnapshot.h"
#include "Installers.h"
#include "TrashSandbox.h"

#include <filesystem>
#include <unistd.h>

namespace
{
constexpr const char* productName = "Q-Merrin Channel";
constexpr const char* productCode = "QMer";

class Uninstall : public ActionsFixture
{
protected:
    void TearDown() override { corvanta::continueFolderStep = nullptr; }

    // Dereferences the catalog lookup without a check, so productCode must be a product the engine
    // knows.
    const ProductInfo& row() const { return *Engine::product (productCode); }
    juce::File vst3() const { return engine.paths.vst3.getChildFile (juce::String (productName) + ".vst3"); }
    juce::File au() const { return engine.paths.au.getChildFile (juce::String (productName) + ".component"); }
    juce::File presets() const { return engine.paths.presets.getChildFile (productName); }

    // A minimal bundle: a Contents/MacOS folder and an Info.plist. ASSERT_TRUE here ends only this
    // helper, not the calling test.
    static void makeBundle (const juce::File& folder, bool dotNames = false)
    {
        ASSERT_TRUE (folder.getChildFile ("Contents/MacOS").createDirectory());
        ASSERT_TRUE (writeText (folder.getChildFile ("Contents/Info.plist"), "<plist/>"));
        if (dotNames)
            addDotNames (folder.getChildFile ("Contents"));
    }

    // A file and a folder named only with dots, which some directory listings skip.
    static void addDotNames (const juce::File& folder)
    {
        ASSERT_TRUE (writeText (folder.getChildFile ("..."), "dots"));
        ASSERT_TRUE (writeText (folder.getChildFile ("..../binary"), "dots"));
    }

    // installed.json and the store in memory hold this product and one other.
    void recordInstalled()
    {
        // Two products, so each check can confirm that only this product's entry leaves and "Qcrw"
        // stays.
        for (const char* code : { productCode, "Qcrw" })
            set (engine.installed, code, object ({ { "version", "1.0.0" }, { "date", "2024-01-01T00:00:00.000+00:00" } }));
        ASSERT_TRUE (engine.saveStore (Engine::Store::installed));
    }

    // An empty root with only the data folder, as after start.
    void resetRoot()
    {
        std::error_code error;
        // The error_code overload of remove_all keeps a root that is already missing from
        // throwing. The data folder is then recreated, because saveStore writes there.
        std::filesystem::remove_all (temp.root.getFullPathName().toStdString(), error);
        ASSERT_TRUE (engine.paths.data.createDirectory());
        // A fresh empty object, so entries from the previous case cannot linger in memory.
        engine.installed = juce::var (new juce::DynamicObject());
    }

    juce::var installedOnDisk() const { return juce::JSON::parse (engine.installedFile().loadFileAsString()); }
};

// Whether a store object has the key; a store that is not an object is a failure of its own.
bool holds (const juce::var& store, const char* key)
{
    const auto* object = store.getDynamicObject();
    // A store that is not an object is reported as a failure and counted as not holding the key.
    if (object == nullptr)
    {
        ADD_FAILURE() << "the store is not an object";
        return false;
    }
    return object->hasProperty (key);
}

struct Case
{
    const char* name;
    bool vst3, au, presets, keepPresets;
    // Whether uninstall returns true and drops the product's entry. In the table this is true
    // exactly when at least one bundle exists; presets alone do not count.
    bool removed;
    bool dotNames = false; // the bundles and presets hold names made only of dots
};

const Case cases[] = {
    { "both bundles and presets", true, true, true, false, true },
    { "presets kept", true, true, true, true, true },
    { "only the VST3 bundle", true, false, true, false, true },
    { "only the AU bundle", false, true, false, false, true },
    { "no bundle, presets removed", false, false, true, false, false },
    { "no bundle, presets kept", false, false, true, true, false },
    { "nothing at all", false, false, false, false, false },
    { "names made only of dots", true, true, true, false, true, true },
};
} // namespace

TEST_F (Uninstall, DeletesWhenNotLive)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetRoot();
        recordInstalled();
        // Replacing installed.json with text that is not JSON makes any rewrite visible: the check
        // further down expects this exact text.
        if (! c.removed)
            ASSERT_TRUE (writeText (engine.installedFile(), "untouched"));
        if (c.vst3)
            makeBundle (vst3(), c.dotNames);
        if (c.au)
            makeBundle (au(), c.dotNames);
        if (c.presets)
            ASSERT_TRUE (writeText (presets().getChildFile ("Factory/Warm.preset"), "warm"));
        if (c.presets && c.dotNames)
            addDotNames (presets());

        EXPECT_EQ (engine.uninstall (row(), c.keepPresets), c.removed);

        EXPECT_FALSE (vst3().exists());
        EXPECT_FALSE (au().exists());
        // Presets survive only when they existed and keepPresets was set. Otherwise they are gone,
        // including the no-bundle case where uninstall returns false.
        if (c.presets && c.keepPresets)
            EXPECT_EQ (presets().getChildFile ("Factory/Warm.preset").loadFileAsString(), "warm");
        else
            EXPECT_FALSE (presets().exists());

        EXPECT_EQ (holds (engine.installed, productCode), ! c.removed);
        EXPECT_TRUE (holds (engine.installed, "Qcrw"));
        if (c.removed)
        {
            const auto onDisk = installedOnDisk();
            EXPECT_FALSE (holds (onDisk, productCode));
            // The rewritten file still carries the other product's entry unchanged.
            EXPECT_EQ (onDisk["Qcrw"]["version"].toString(), "1.0.0");
        }
        else
        {
            EXPECT_EQ (engine.installedFile().loadFileAsString(), "untouched");
        }
    }
}

// A kill at any step of an uninstall (a stand-in ends it there), a kill midway through a deletion
// included, leaves each bundle and the presets folder whole or gone once a restart has finished
// the work, and nothing hidden beside them.
TEST_F (Uninstall, AKillAtAnyStepLeavesEachFolderWholeOrGone)
{
    struct Case
    {
        const char* name;
        // The six steps run in order. For example, 3 means the VST3 bundle was set aside and
        // deleted and the AU bundle was set aside.
        int stepsDone; // of set aside and delete for the VST3 bundle, the AU bundle, the presets
        bool midway;   // the kill came while the stopped deletion had removed half the files
    };
    const Case cases[] = {
        { "before the VST3 bundle is set aside", 0, false },
        { "before the VST3 bundle is deleted", 1, false },
        { "midway through deleting the VST3 bundle", 1, true },
        { "before the AU bundle is set aside", 2, false },
        { "before the AU bundle is deleted", 3, false },
        { "midway through deleting the AU bundle", 3, true },
        { "before the presets are set aside", 4, false },
        { "before the presets are deleted", 5, false },
        { "midway through deleting the presets", 5, true },
        { "after the last step", 6, false },
    };
    const auto fill = [] (const juce::File& folder)
    {
        // Forty files give deleteHalf something to leave half of.
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE (writeText (folder.getChildFile ("Contents/Resources/part-" + juce::String (i)),
                                    "part " + juce::String (i)));
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetRoot();
        recordInstalled();
        const juce::File folders[] = { vst3(), au(), presets() };
        std::string whole[3];
        for (int i = 0; i < 3; ++i)
        {
            fill (folders[i]);
            whole[i] = foldertest::snapshot (folders[i]);
        }

        int steps = 0;
        bool stopped = false;
        corvanta::continueFolderStep = [&] (const char* step, const juce::File& folder)
        {
            // The first stepsDone calls pass. From then on every call refuses, so the uninstall
            // stops at step stepsDone.
            if (steps++ < c.stepsDone)
                return true;
            // Only the first refused call deletes half, and it must be a delete step. For that
            // reason the midway rows all use an odd stepsDone, which is the count just after a
            // set-aside.
            if (! stopped && c.midway)
            {
                EXPECT_STREQ (step, "delete");
                foldertest::deleteHalf (folder);
            }
            stopped = true;
            return false;
        };
        (void) engine.uninstall (row(), false);
        // Cleared before the restart so that the restart's own finishing work is not refused.
        corvanta::continueFolderStep = nullptr;

        // A new engine on the same folders, off the live path, whose start() must finish or undo
        // the interrupted uninstall.
        Engine restarted;
        restarted.paths = engine.paths;
        restarted.liveSystem = false;
        restarted.start();
        for (int i = 0; i < 3; ++i)
        {
            // Set aside (two steps per folder) means gone for good.
            const bool gone = c.stepsDone > 2 * i;
            EXPECT_EQ (foldertest::snapshot (folders[i]), gone ? std::string ("<absent>") : whole[i])
                << folders[i].getFileName();
        }
        for (const auto& parent : { engine.paths.vst3, engine.paths.au, engine.paths.presets })
            EXPECT_EQ (foldertest::hiddenIn (parent).joinIntoString (", "), "");
    }
}

TEST_F (Uninstall, AFileInPlaceOfABundleIsNotRemoved)
{
    // A plain file carries the bundle's name; uninstall must refuse it and report false.
    ASSERT_TRUE (writeText (vst3(), "not a bundle"));
    EXPECT_FALSE (engine.uninstall (row(), false));
    EXPECT_TRUE (vst3().existsAsFile());
}

TEST_F (Uninstall, LinksInsideABundleAreRemovedNotFollowed)
{
    const auto outside = temp.root.getChildFile ("Outside");
    ASSERT_TRUE (writeText (outside.getChildFile ("keep.txt"), "keep"));
    makeBundle (vst3());
    ASSERT_TRUE (engine.paths.presets.createDirectory());
    // The outside folder is the link target, placed both inside the bundle and as the presets
    // folder. Only the links may go; keep.txt must stay.
    ASSERT_TRUE (outside.createSymbolicLink (vst3().getChildFile ("Contents/Resources"), true));
    ASSERT_TRUE (outside.createSymbolicLink (presets(), true)); // the presets folder itself is a link

    EXPECT_TRUE (engine.uninstall (row(), false));
    EXPECT_FALSE (vst3().exists());
    EXPECT_FALSE (presets().isSymbolicLink());
    EXPECT_EQ (outside.getChildFile ("keep.txt").loadFileAsString(), "keep");
}

TEST_F (Uninstall, LeavesQueuedJobsAlone)
{
    makeBundle (vst3());
    // A queued download of the same product at 40 percent, which must keep its status, progress
    // and place.
    place (productCode, "downloading", 40);
    EXPECT_TRUE (engine.uninstall (row(), false));
    ASSERT_EQ (engine.queue.size(), 1);
    EXPECT_EQ (engine.queue[0].status, "downloading");
    EXPECT_EQ (engine.queue[0].progress, 40);
}

// Live system: everything goes to the Trash (the sandbox's, never the user's), and only there.
TEST_F (Uninstall, MovesToTheTrashWhenLive)
{
    // The sandbox has already pointed GIO at its own folders, so the Trash used below is the
    // sandbox's.
    ASSERT_TRUE (testsupport::trashSandbox.root.isDirectory());
    engine.liveSystem = true;

    for (const auto& c : cases)
    {
        // Moving to the Trash is the desktop's work, whatever the names; the dot-only row is about deleting.
        if (c.dotNames)
            continue;
        SCOPED_TRACE (c.name);
        // Emptied for each case so that items trashed by an earlier case cannot satisfy this
        // case's checks.
        testsupport::trashSandbox.trash().deleteRecursively();
        resetRoot();
        recordInstalled();
        if (c.vst3)
            makeBundle (vst3());
        if (c.au)
            makeBundle (au());
        if (c.presets)
            ASSERT_TRUE (writeText (presets().getChildFile ("Warm.preset"), "warm"));

        EXPECT_EQ (engine.uninstall (row(), c.keepPresets), c.removed);

        const auto vst3Name = juce::String (productName) + ".vst3";
        const auto auName = juce::String (productName) + ".component";
        EXPECT_FALSE (vst3().exists());
        EXPECT_FALSE (au().exists());
        // The VST3 bundle must arrive whole, with its Info.plist, along with the .trashinfo record
        // that the Trash keeps for each item.
        EXPECT_EQ (testsupport::trashSandbox.trashedItem (vst3Name).getChildFile ("Contents/Info.plist").existsAsFile(), c.vst3);
        EXPECT_EQ (testsupport::trashSandbox.trashInfo (vst3Name).existsAsFile(), c.vst3);
        EXPECT_EQ (testsupport::trashSandbox.trashedItem (auName).isDirectory(), c.au);

        // Presets go to the Trash whenever they exist and are not kept, even when uninstall
        // returns false because no bundle existed.
        const bool presetsGo = c.presets && ! c.keepPresets;
        EXPECT_EQ (presets().exists(), c.presets && c.keepPresets);
        EXPECT_EQ (testsupport::trashSandbox.trashedItem (productName).getChildFile ("Warm.preset").existsAsFile(), presetsGo);
        EXPECT_EQ (holds (installedOnDisk(), productCode), ! c.removed);
    }
}

// Without a Trash the live path fails and deletes nothing: no silent fallback.
TEST_F (Uninstall, WithoutATrashNothingIsDeleted)
{
    engine.liveSystem = true;
    makeBundle (vst3());
    makeBundle (au());
    ASSERT_TRUE (writeText (presets().getChildFile ("Warm.preset"), "warm"));
    recordInstalled();

    {
        // A plain file sits where the Trash would be, for this block only; its destructor removes
        // it before the checks below.
        const testsupport::TrashSandbox::Unavailable noTrash (testsupport::trashSandbox);
        // Goes through the request handler, so the reply's ok flag, message and state are checked
        // as a caller sees them.
        const auto answer = engine.handle ("uninstall", object ({ { "code", productCode }, { "keepPresets", false } }));
        EXPECT_FALSE (static_cast<bool> (answer["ok"]));
        EXPECT_EQ (answer["message"].toString(), "Cannot remove that plugin.");
        // The product list in the reply must still show the product as installed.
        EXPECT_TRUE (static_cast<bool> (answer["state"]["products"][0]["installed"]));
    }

    EXPECT_TRUE (vst3().getChildFile ("Contents/Info.plist").existsAsFile());
    EXPECT_TRUE (au().getChildFile ("Contents/Info.plist").existsAsFile());
    EXPECT_EQ (presets().getChildFile ("Warm.preset").loadFileAsString(), "warm");
    // Neither the file on disk nor the store in memory lost the entry.
    EXPECT_TRUE (holds (installedOnDisk(), productCode));
    EXPECT_TRUE (holds (engine.installed, productCode));
}
