#include "FolderSnapshot.h"
#include "JobFixture.h"

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <sys/stat.h>

using namespace jobtest;

namespace
{
class Installers : public JobFixture
{
protected:
    void TearDown() override
    {
        corvanta::continueFolderStep = nullptr;
        corvanta::onPackageCheck = nullptr;
        JobFixture::TearDown();
    }

    juce::String install (const juce::File& package, bool& succeeded)
    {
        offer (merrin, package);
        juce::String reason;
        succeeded = runDirect (addJob ("QMer"), reason);
        return reason;
    }

    juce::String installExpectingFailure (const juce::File& package)
    {
        bool succeeded = true;
        const auto reason = install (package, succeeded);
        EXPECT_FALSE (succeeded);
        return reason;
    }

    void forgetInstalled()
    {
        (void) engine.paths.vst3.deleteRecursively();
        (void) engine.paths.au.deleteRecursively();
        const juce::ScopedLock locked (engine.lock);
        if (auto* o = engine.installed.getDynamicObject())
            o->removeProperty (juce::Identifier (merrin.code));
    }

    juce::File work() const { return corvanta::workFolder (engine.paths, merrin); }

    // A disk image of the staging folder in the packages folder.
    juce::File image (const juce::File& staging, const juce::String& name = "QMer.dmg")
    {
        const auto file = packages.getChildFile (name);
        (void) file.deleteFile();
        makeImage (staging, file);
        return file;
    }

    juce::File staging = temp.root.getChildFile ("image");
    juce::File marks = temp.root.getChildFile ("marks");
};

juce::uint32 read32 (const juce::MemoryBlock& data, size_t at)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (data.getData()) + at);
}

void write32 (juce::MemoryBlock& data, size_t at, juce::uint32 value)
{
    const juce::uint32 le = juce::ByteOrder::swapIfBigEndian (value);
    data.copyFrom (&le, (int) at, 4);
}

// Visits each central-directory record of a zip (no comment, no zip64): its offset and name.
void forEachCentralRecord (const juce::MemoryBlock& zip, const std::function<void (size_t, const juce::String&)>& visit)
{
    const auto end = zip.getSize() - 22;
    ASSERT_EQ (read32 (zip, end), 0x06054b50u) << "end of central directory";
    const auto* bytes = static_cast<const char*> (zip.getData());
    for (auto at = (size_t) read32 (zip, end + 16); at < end && read32 (zip, at) == 0x02014b50u;)
    {
        const auto nameLength = (size_t) juce::ByteOrder::littleEndianShort (bytes + at + 28);
        const auto extraLength = (size_t) juce::ByteOrder::littleEndianShort (bytes + at + 30);
        const auto commentLength = (size_t) juce::ByteOrder::littleEndianShort (bytes + at + 32);
        visit (at, juce::String::fromUTF8 (bytes + at + 46, (int) nameLength));
        at += 46 + nameLength + extraLength + commentLength;
    }
}

// Overwrites the first occurrence of `from` (a local header's name comes before the central
// directory's) with `to`, of the same length.
void replaceFirst (const juce::File& file, const juce::String& from, const juce::String& to)
{
    ASSERT_EQ (from.getNumBytesAsUTF8(), to.getNumBytesAsUTF8());
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    const std::string_view bytes (static_cast<const char*> (data.getData()), data.getSize());
    const auto at = bytes.find (from.toRawUTF8());
    ASSERT_NE (at, std::string_view::npos);
    data.copyFrom (to.toRawUTF8(), (int) at, to.getNumBytesAsUTF8());
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

// Sets the Unix file type and mode that the zip's central directory records for one entry.
void setZipMode (const juce::File& zip, const juce::String& name, juce::uint32 mode)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (zip.loadFileAsData (data));
    bool found = false;
    forEachCentralRecord (data, [&] (size_t at, const juce::String& entry)
                          {
                              if (entry != name)
                                  return;
                              write32 (data, at + 38, mode << 16);
                              found = true;
                          });
    ASSERT_TRUE (found) << name;
    ASSERT_TRUE (zip.replaceWithData (data.getData(), data.getSize()));
}

// Puts a tar archive in front of the zip, moving the zip's offsets so that readers that look for
// the central directory from the end still find a good zip.
void putTarInFront (const juce::File& zip, const juce::File& tar)
{
    juce::MemoryBlock front, back;
    ASSERT_TRUE (tar.loadFileAsData (front));
    ASSERT_TRUE (zip.loadFileAsData (back));
    const auto shift = (juce::uint32) front.getSize();
    forEachCentralRecord (back, [&] (size_t at, const juce::String&)
                          { write32 (back, at + 42, read32 (back, at + 42) + shift); });
    const auto end = back.getSize() - 22;
    write32 (back, end + 16, read32 (back, end + 16) + shift);
    front.append (back.getData(), back.getSize());
    ASSERT_TRUE (zip.replaceWithData (front.getData(), front.getSize()));
}

// Makes a file impossible to delete until the object goes (immutable for root, a read-only folder otherwise).
struct Undeletable
{
    explicit Undeletable (const juce::File& f) : file (f)
    {
        if (::geteuid() == 0)
            works = runProgram ({ "chattr", "+i", file.getFullPathName() }) == 0;
        else
            works = file.getParentDirectory().setReadOnly (true);
    }
    ~Undeletable()
    {
        if (::geteuid() == 0)
            (void) runProgram ({ "chattr", "-i", file.getFullPathName() });
        else
            (void) file.getParentDirectory().setReadOnly (false);
    }
    juce::File file;
    bool works = false;
};

// A file system of `bytes` mounted at a new folder until the object goes (needs the right to mount).
struct SmallFileSystem
{
    SmallFileSystem (const juce::File& at, int bytes) : folder (at)
    {
        works = folder.createDirectory()
             && runProgram ({ "mount", "-t", "tmpfs", "-o", "size=" + juce::String (bytes), "tmpfs",
                              folder.getFullPathName() })
                    == 0;
    }
    ~SmallFileSystem()
    {
        if (works)
            (void) runProgram ({ "umount", folder.getFullPathName() });
    }
    juce::File folder;
    bool works = false;
};
} // namespace

TEST_F (Installers, ZipBundlesFollowTheChosenFormatsWithExactCase)
{
    struct Case
    {
        const char* name;
        juce::StringArray inPackage, chosen;
        bool vst3, au;
    };
    const Case cases[] = {
        { "both", { "VST3", "AU" }, { "VST3", "AU" }, true, true },
        { "VST3 only", { "VST3", "AU" }, { "VST3" }, true, false },
        { "AU only", { "VST3", "AU" }, { "AU" }, false, true },
        { "none chosen", { "VST3", "AU" }, {}, false, false },
        { "lower case", { "VST3", "AU" }, { "vst3", "au" }, false, false },
        { "chosen format missing from the package", { "VST3" }, { "AU" }, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetInstalled();
        setFormats (c.chosen);
        bool succeeded = false;
        const auto reason = install (productZip (merrin, c.inPackage), succeeded);
        EXPECT_EQ (succeeded, c.vst3 || c.au);
        EXPECT_EQ (reason, succeeded ? juce::String() : juce::String (msg::noChosenFormats));
        EXPECT_EQ (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin").existsAsFile(), c.vst3);
        EXPECT_EQ (bundle (merrin, "AU").getChildFile ("Contents/MacOS/plugin").existsAsFile(), c.au);
        EXPECT_EQ (installedEntry (merrin).isVoid(), ! succeeded);
        EXPECT_FALSE (work().exists());
    }
}

TEST_F (Installers, CopiedBundlesKeepLinksAndExecBits)
{
    bool succeeded = false;
    const auto reason = install (productZip (merrin), succeeded);
    ASSERT_TRUE (succeeded) << reason;
    const auto current = bundle (merrin, "VST3").getChildFile ("Contents/Current");
    EXPECT_TRUE (current.isSymbolicLink());
    EXPECT_EQ (current.getNativeLinkedTarget(), "MacOS");
    EXPECT_EQ (::access (bundle (merrin, "AU").getChildFile ("Contents/MacOS/plugin").getFullPathName().toRawUTF8(), X_OK), 0);
}

// Bundles are moved out of the work folder where they can be; on another file system they are copied.
TEST_F (Installers, BundlesOnAnotherFileSystemAreCopied)
{
    const juce::File shared ("/dev/shm");
    struct stat there, here;
    if (! shared.isDirectory() || ::stat (shared.getFullPathName().toRawUTF8(), &there) != 0
        || ::stat (temp.root.getFullPathName().toRawUTF8(), &here) != 0 || there.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system for the plug-in folder here";

    // A folder of this run's own, made in one step: test runs side by side never share it.
    std::string name = shared.getChildFile ("corvanta-test-vst3-XXXXXX").getFullPathName().toStdString();
    ASSERT_NE (::mkdtemp (name.data()), nullptr) << "cannot make a folder under " << shared.getFullPathName();
    struct Removed
    {
        ~Removed() { removeAll (folder); }
        const juce::File folder;
    } removed { juce::File (name) };
    const auto& folder = removed.folder;
    engine.paths.vst3 = folder;
    bool succeeded = false;
    const auto reason = install (productZip (merrin, { "VST3" }), succeeded);
    const auto plugin = bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin");
    const bool copied = plugin.loadFileAsString() == "new VST3";
    const bool executable = ::access (plugin.getFullPathName().toRawUTF8(), X_OK) == 0;
    const bool linkKept = bundle (merrin, "VST3").getChildFile ("Contents/Current").isSymbolicLink();
    const auto left = folder.findChildFiles (juce::File::findFilesAndDirectories, false);

    EXPECT_TRUE (succeeded) << reason;
    EXPECT_TRUE (copied && executable && linkKept);
    EXPECT_EQ (left.size(), 1) << "nothing but the bundle in the plug-in folder";
    EXPECT_FALSE (work().exists());
}

// A copy onto another file system that breaks off halfway (here the file system fills up) leaves the
// installed bundle as it was and nothing half-copied beside it.
TEST_F (Installers, ACopyThatBreaksOffKeepsTheOldBundle)
{
    SmallFileSystem small (temp.root.getChildFile ("small"), 256 * 1024);
    if (! small.works)
        GTEST_SKIP() << "cannot mount a small file system here";
    engine.paths.vst3 = small.folder.getChildFile ("VST3");
    const auto old = bundle (merrin, "VST3");
    writeFile (old.getChildFile ("Contents/MacOS/plugin"), "old");
    writeFile (old.getChildFile ("Contents/stale.txt"), "from the old version");
    const auto before = contentsOf (small.folder);

    // The new bundle is larger than the whole file system.
    const auto reason = installExpectingFailure (productZip (merrin, { "VST3" }, {}, "new", 1024 * 1024));
    const auto after = contentsOf (small.folder);
    const auto plugin = old.getChildFile ("Contents/MacOS/plugin").loadFileAsString();

    EXPECT_EQ (reason, msg::cannotWritePrefix + old.getFullPathName());
    EXPECT_EQ (plugin, "old");
    EXPECT_EQ (after.joinIntoString ("\n"), before.joinIntoString ("\n")) << "no partial or hidden bundle left";
    EXPECT_FALSE (work().exists());
    EXPECT_TRUE (installedEntry (merrin).isVoid());
}

TEST_F (Installers, AnExistingBundleIsReplacedNotMerged)
{
    writeFile (bundle (merrin, "VST3").getChildFile ("Contents/stale.txt"), "from the old version");
    writeFile (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin"), "old");
    bool succeeded = false;
    const auto reason = install (productZip (merrin), succeeded);
    ASSERT_TRUE (succeeded) << reason;
    EXPECT_FALSE (bundle (merrin, "VST3").getChildFile ("Contents/stale.txt").exists());
    EXPECT_EQ (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin").loadFileAsString(), "new VST3");
}

TEST_F (Installers, AnOldBundleThatCannotBeSetAsideFailsTheCopy)
{
    writeFile (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin"), "old");
    const auto before = foldertest::snapshot (bundle (merrin, "VST3"));
    Undeletable guard (bundle (merrin, "VST3"));
    if (! guard.works)
        GTEST_SKIP() << "cannot make a folder undeletable here";

    const auto reason = installExpectingFailure (productZip (merrin));
    EXPECT_EQ (reason, msg::cannotWritePrefix + bundle (merrin, "VST3").getFullPathName());
    EXPECT_EQ (foldertest::snapshot (bundle (merrin, "VST3")), before) << "nothing merged in";
    EXPECT_EQ (foldertest::hiddenIn (engine.paths.vst3).joinIntoString (", "), "");
    EXPECT_FALSE (bundle (merrin, "AU").exists()) << "later rows are not tried";
    EXPECT_FALSE (work().exists());
    EXPECT_TRUE (installedEntry (merrin).isVoid());
}

// An old bundle that leaves its place but cannot be deleted is out of the way: the new one is
// installed whole, and the rest of the old one goes at the next start.
TEST_F (Installers, AnOldBundleThatCannotBeDeletedGoesAtTheNextStart)
{
    const auto stuck = bundle (merrin, "VST3").getChildFile ("Contents/stale.txt");
    writeFile (stuck, "cannot go");
    bool succeeded = false;
    juce::String reason;
    {
        Undeletable guard (stuck);
        if (! guard.works)
            GTEST_SKIP() << "cannot make a file undeletable here";
        reason = install (productZip (merrin), succeeded);
        // The file moved with its bundle; released where it is now.
        const auto hidden = foldertest::hiddenIn (engine.paths.vst3);
        ASSERT_EQ (hidden.size(), 1) << hidden.joinIntoString (", ");
        guard.file = engine.paths.vst3.getChildFile (hidden[0]).getChildFile ("Contents/stale.txt");
    }
    EXPECT_TRUE (succeeded) << reason;
    EXPECT_FALSE (stuck.exists());
    EXPECT_EQ (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin").loadFileAsString(), "new VST3");
    EXPECT_FALSE (installedEntry (merrin).isVoid());

    Engine restarted;
    restarted.paths = engine.paths;
    restarted.liveSystem = false;
    restarted.start();
    EXPECT_EQ (foldertest::hiddenIn (engine.paths.vst3).joinIntoString (", "), "");
    EXPECT_EQ (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin").loadFileAsString(), "new VST3");
}

// A kill at any step of replacing both bundles (a stand-in ends the job there), a kill midway
// through deleting an old bundle included, leaves each bundle whole, the old one or the new one,
// once a restart or the product's next job has recovered, and nothing hidden beside it.
TEST_F (Installers, AKillAtAnyStepOfAReplaceLeavesEachBundleWhole)
{
    const auto package = productZip (merrin);
    offer (merrin, package);
    juce::String reason;
    ASSERT_TRUE (runDirect (addJob ("QMer"), reason)) << reason;
    const auto newVst3 = foldertest::snapshot (bundle (merrin, "VST3"));
    const auto newAu = foldertest::snapshot (bundle (merrin, "AU"));

    struct Case
    {
        const char* name;
        int stepsDone; // of stage, set aside, place, delete for each bundle, VST3 first
        bool midway;   // the kill came while the stopped deletion had removed half the files
        bool vst3New, auNew;
    };
    constexpr int allSteps = 8;
    const Case cases[] = {
        { "before the VST3 bundle is staged", 0, false, false, false },
        { "before the old VST3 bundle is set aside", 1, false, false, false },
        { "before the new VST3 bundle takes its place", 2, false, false, false },
        { "before the old VST3 bundle is deleted", 3, false, true, false },
        { "midway through deleting the old VST3 bundle", 3, true, true, false },
        { "before the AU bundle is staged", 4, false, true, false },
        { "before the old AU bundle is set aside", 5, false, true, false },
        { "before the new AU bundle takes its place", 6, false, true, false },
        { "before the old AU bundle is deleted", 7, false, true, true },
        { "midway through deleting the old AU bundle", 7, true, true, true },
        { "after the last step", allSteps, false, true, true },
    };

    for (const auto& c : cases)
        for (const bool restart : { true, false })
        {
            SCOPED_TRACE (juce::String (c.name) + (restart ? ", then a restart" : ", then the product's next job"));
            forgetInstalled();
            for (const char* format : { "VST3", "AU" })
            {
                const auto old = bundle (merrin, format);
                writeFile (old.getChildFile ("Contents/MacOS/plugin"), "old");
                for (int i = 0; i < 40; ++i)
                    writeFile (old.getChildFile ("Contents/Resources/part-" + juce::String (i)),
                               "old " + juce::String (i));
            }
            const auto oldVst3 = foldertest::snapshot (bundle (merrin, "VST3"));
            const auto oldAu = foldertest::snapshot (bundle (merrin, "AU"));

            int steps = 0;
            juce::String stoppedAt;
            corvanta::continueFolderStep = [&] (const char* step, const juce::File& folder)
            {
                if (steps++ < c.stepsDone)
                    return true;
                if (stoppedAt.isEmpty() && c.midway)
                    foldertest::deleteHalf (folder);
                if (stoppedAt.isEmpty())
                    stoppedAt = step;
                return false;
            };
            const bool done = runDirect (addJob ("QMer"), reason);
            corvanta::continueFolderStep = nullptr;
            EXPECT_EQ (done, c.stepsDone == allSteps) << reason;
            if (c.midway)
                EXPECT_EQ (stoppedAt, "delete");

            if (restart)
            {
                Engine restarted;
                restarted.paths = engine.paths;
                restarted.liveSystem = false;
                restarted.start();
            }
            else
            {
                // With no format chosen the job installs nothing: only its recovery shows.
                setFormats ({});
                EXPECT_FALSE (runDirect (addJob ("QMer"), reason));
                EXPECT_EQ (reason, msg::noChosenFormats);
                setFormats ({ "VST3", "AU" });
            }
            EXPECT_EQ (foldertest::snapshot (bundle (merrin, "VST3")), c.vst3New ? newVst3 : oldVst3);
            EXPECT_EQ (foldertest::snapshot (bundle (merrin, "AU")), c.auNew ? newAu : oldAu);
            EXPECT_EQ (foldertest::hiddenIn (engine.paths.vst3).joinIntoString (", "), "");
            EXPECT_EQ (foldertest::hiddenIn (engine.paths.au).joinIntoString (", "), "");
            EXPECT_FALSE (work().exists());
        }
}

// An instance that does not own the folders (the interface check beside a window) starts without
// touching a replace that may still be running; the owner's next start finishes it.
TEST_F (Installers, OnlyTheOwnerOfTheFoldersRecoversAtStart)
{
    offer (merrin, productZip (merrin));
    writeFile (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin"), "old");
    int steps = 0;
    // Stopped with the old bundle set aside and the new one staged beside it.
    corvanta::continueFolderStep = [&steps] (const char*, const juce::File&) { return steps++ < 2; };
    juce::String reason;
    EXPECT_FALSE (runDirect (addJob ("QMer"), reason));
    corvanta::continueFolderStep = nullptr;
    const auto inFlight = foldertest::hiddenIn (engine.paths.vst3);
    ASSERT_EQ (inFlight.size(), 2) << inFlight.joinIntoString (", ");

    for (const bool owner : { false, true })
    {
        SCOPED_TRACE (owner ? "the owner" : "another instance");
        Engine other;
        other.paths = engine.paths;
        other.liveSystem = false;
        other.ownsFolders = owner;
        other.start();
        EXPECT_EQ (foldertest::hiddenIn (engine.paths.vst3), owner ? juce::StringArray() : inFlight);
        EXPECT_EQ (bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin").loadFileAsString(), owner ? "old" : "");
    }
}

TEST_F (Installers, ACopyThatFailsNamesItsDestination)
{
    // The VST3 folder is a plain file, so nothing can be copied below it.
    writeFile (engine.paths.vst3, "not a folder");
    const auto reason = installExpectingFailure (productZip (merrin));
    EXPECT_EQ (reason, msg::cannotWritePrefix + bundle (merrin, "VST3").getFullPathName());
    EXPECT_FALSE (work().exists());
    EXPECT_TRUE (installedEntry (merrin).isVoid());
}

TEST_F (Installers, PackageKindFollowsTheExtensionInAnyCase)
{
    bool succeeded = false;
    auto reason = install (productZip (merrin, { "VST3" }, "QMer.ZIP"), succeeded);
    EXPECT_TRUE (succeeded) << reason;

    reason = installExpectingFailure (productZip (merrin, { "VST3" }, "QMer.pkg"));
    EXPECT_EQ (reason, msg::unknownPackage);

    const auto broken = packages.getChildFile ("broken.zip");
    writeFile (broken, "this is not a zip archive");
    reason = installExpectingFailure (broken);
    EXPECT_EQ (reason, msg::cannotOpenPackage);
    EXPECT_FALSE (work().exists());
}

TEST_F (Installers, UnsafeArchiveEntriesAreRefusedAndNothingLandsOutside)
{
    const auto bundleName = juce::String (merrin.name) + ".vst3";
    const auto inBundle = "VST3/" + bundleName + "/Contents/";
    const auto extra = temp.root.getChildFile ("extra");
    struct Case
    {
        const char* name;
        std::function<void (const juce::File& s)> stage; // adds the bad entry to the staging folder
        juce::StringArray names;                          // archived besides "VST3"
        juce::StringArray options;
        std::function<void (const juce::File& package)> finish = {}; // works on the finished zip
    };
    const auto link = [] (const juce::File& at, const juce::String& target)
    {
        (void) at.getParentDirectory().createDirectory();
        ASSERT_TRUE (juce::File::createSymbolicLink (at, target, true));
    };
    const auto abs = outside.getChildFile ("abs.txt").getFullPathName();
    // A relative name as long as the absolute one, for a header that another header contradicts.
    const auto standIn = "VST3/" + juce::String::repeatedString ("x", abs.getNumBytesAsUTF8() - 5);
    // A tar of the product's bundles and whatever `stage` adds, put in front of the good zip.
    const auto tarInFront =
        [this] (const std::function<void (const juce::File&)>& stage, const juce::StringArray& options)
    {
        return [this, stage, options] (const juce::File& package)
        {
            const auto s = temp.root.getChildFile ("staging-tar");
            removeAll (s);
            stageBundles (s, merrin, { "VST3", "AU" });
            stage (s);
            const auto tar = temp.root.getChildFile ("front.tar");
            juce::StringArray arguments { "bsdtar", "-cf", tar.getFullPathName() };
            arguments.addArray (options);
            arguments.addArray ({ "-C", s.getFullPathName(), "." });
            ASSERT_EQ (runProgram (arguments), 0);
            putTarInFront (package, tar);
        };
    };
    const auto fifo = [] (const juce::File& at)
    {
        (void) at.deleteFile();
        (void) at.getParentDirectory().createDirectory();
        ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0644), 0);
    };
    const Case cases[] = {
        { "entry with ..", [] (const juce::File& s) { writeFile (s.getChildFile ("escape.txt"), "x"); },
          { "escape.txt" }, { "-P", "-s", ",^escape.txt$,../escape.txt," } },
        { "deep entry with ..", [] (const juce::File& s) { writeFile (s.getChildFile ("escape.txt"), "x"); },
          { "escape.txt" }, { "-P", "-s", ",^escape.txt$,VST3/../../../../escape.txt," } },
        { "absolute entry", [] (const juce::File& s) { writeFile (s.getChildFile ("escape.txt"), "x"); },
          { "escape.txt" }, { "-P", "-s", ",^escape.txt$," + abs + "," } },
        { "link to an absolute path", [&] (const juce::File& s) { link (s.getChildFile (inBundle + "Shared"), outside.getFullPathName()); },
          {}, {} },
        { "link climbing out", [&] (const juce::File& s) { link (s.getChildFile (inBundle + "Shared"), "../../../../outside"); },
          {}, {} },
        { "link that leaves its bundle", [&] (const juce::File& s) { link (s.getChildFile (inBundle + "Shared"), "../../../AU"); },
          {}, {} },
        { "link through a link", [&] (const juce::File& s)
          {
              link (s.getChildFile ("here"), ".");
              link (s.getChildFile ("away"), "here/../escape");
          },
          { "here", "away" }, {} },
        { "link named only with dots", [&] (const juce::File& s) { link (s.getChildFile (inBundle + "..."), "/"); },
          {}, {} },
        { "bundle that is a link", [&] (const juce::File& s)
          {
              (void) s.getChildFile ("VST3").deleteRecursively();
              link (s.getChildFile ("VST3/" + bundleName), outside.getFullPathName());
          },
          {}, {} },
        { "entry written through a link", [&] (const juce::File& s)
          {
              link (s.getChildFile ("VST3/through"), outside.getFullPathName());
              writeFile (extra.getChildFile ("VST3/through/planted.txt"), "x");
          },
          { "-C", extra.getFullPathName(), "VST3/through/planted.txt" }, {} },
        { "central directory and local header that disagree",
          [&] (const juce::File& s) { writeFile (s.getChildFile (standIn), "x"); }, { standIn }, {},
          [&] (const juce::File& package) { replaceFirst (package, standIn, abs); } },
        { "tar with an absolute entry and a zip appended", [] (const juce::File&) {}, {}, {},
          tarInFront ([] (const juce::File& s) { writeFile (s.getChildFile ("escape.txt"), "x"); },
                      { "-P", "-s", ",^./escape.txt$," + abs + "," }) },
        { "pipe named Info.plist in a tar with a zip appended", [] (const juce::File&) {}, {}, {},
          tarInFront ([&] (const juce::File& s) { fifo (s.getChildFile (inBundle + "Info.plist")); }, {}) },
        { "block device", [&] (const juce::File& s) { writeFile (s.getChildFile (inBundle + "disk"), ""); }, {}, {},
          [&] (const juce::File& package) { setZipMode (package, inBundle + "disk", 0060644); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto s = temp.root.getChildFile ("staging-evil");
        removeAll (s);
        removeAll (extra);
        stageBundles (s, merrin, { "VST3", "AU" });
        c.stage (s);
        const auto package = packages.getChildFile ("evil.zip");
        (void) package.deleteFile();
        juce::StringArray names { "VST3", "AU" };
        names.addArray (c.names);
        makeZip (s, package, names, c.options);
        if (c.finish)
            c.finish (package);

        // The package is already in the cache, so the job writes nothing but its work folder.
        (void) downloads().createDirectory();
        ASSERT_TRUE (package.copyFileTo (downloads().getChildFile ("evil.zip")));
        const auto before = contentsOf (temp.root);

        const auto reason = installExpectingFailure (package);
        EXPECT_EQ (reason, msg::cannotOpenPackage);
        auto after = contentsOf (temp.root);
        after.strings.removeIf ([this] (const juce::String& p)
                        { return temp.root.getChildFile (p).isAChildOf (work()) || temp.root.getChildFile (p) == work(); });
        EXPECT_EQ (after.joinIntoString ("\n"), before.joinIntoString ("\n"));
        EXPECT_TRUE (contentsOf (outside).isEmpty());
        EXPECT_FALSE (bundle (merrin, "VST3").exists() || bundle (merrin, "VST3").isSymbolicLink());
        EXPECT_TRUE (installedEntry (merrin).isVoid());
        removeAll (work());
    }
}

// An unpack that fails part way (an entry through a link, after other entries were written) leaves
// no work folder, whatever it had written by then; nor does a disk image that cannot be opened whole,
// nor a job stopped while it unpacks.
TEST_F (Installers, AFailedOrStoppedUnpackLeavesNoWorkFolder)
{
    const auto content = temp.root.getChildFile ("content.txt");
    writeFile (content, "program");
    // An archive described entry by entry, so that special files need no right to make them.
    const auto archiveOf = [&] (const juce::StringArray& entries, const juce::String& name)
    {
        const auto spec = temp.root.getChildFile ("spec.mtree");
        writeFile (spec, "#mtree\n" + entries.joinIntoString ("\n") + "\n");
        const auto package = packages.getChildFile (name);
        (void) package.deleteFile();
        juce::String output;
        EXPECT_EQ (runProgram ({ "bsdtar", "-cf", package.getFullPathName(), "@" + spec.getFullPathName() }, &output), 0)
            << output;
        return package;
    };
    const auto failingPart = [&] (const juce::String& special)
    {
        return juce::StringArray { "./VST3 type=dir mode=0755", special,
                                   "./VST3/through type=link link=" + outside.getFullPathName(),
                                   "./VST3/through/planted.txt type=file mode=0644 contents=" + content.getFullPathName() };
    };
    // An image cut short: its first files unpack, the rest cannot be read.
    const auto cutImage = [&]
    {
        removeAll (staging);
        makeInstallerApp (staging, "Setup.app", "exit 0");
        juce::MemoryBlock noise (1000000);
        juce::Random (7).fillBitsRandomly (noise.getData(), noise.getSize());
        EXPECT_TRUE (staging.getChildFile ("zz-data").replaceWithData (noise.getData(), noise.getSize()));
        const auto whole = image (staging, "whole.dmg");
        juce::MemoryBlock bytes;
        EXPECT_TRUE (whole.loadFileAsData (bytes));
        const auto cut = packages.getChildFile ("QMer.dmg");
        EXPECT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));
        return cut;
    };

    struct Case
    {
        const char* name;
        std::function<juce::File()> package;
        juce::String reason;
        bool needsRoot = false; // only root can make a device node
        bool needsUser = false; // only a user other than root is held back by a folder's permissions
    };
    const Case cases[] = {
        { "a pipe", [&] { return archiveOf (failingPart ("./VST3/pipe type=fifo mode=0644"), "QMer.zip"); },
          msg::cannotOpenPackage },
        { "a set-id program",
          [&]
          {
              const auto program = "./VST3/su type=file mode=06755 contents=" + content.getFullPathName();
              return archiveOf (failingPart (program), "QMer.zip");
          },
          msg::cannotOpenPackage },
        { "a block device open to all",
          [&] { return archiveOf (failingPart ("./VST3/disk type=block device=native,8,0 mode=0666"), "QMer.zip"); },
          msg::cannotOpenPackage, true },
        { "a folder without write permission",
          [&]
          {
              const auto locked = "./VST3/locked type=dir mode=0555\n./VST3/locked/file type=file mode=0644 contents="
                                + content.getFullPathName();
              return archiveOf (failingPart (locked), "QMer.zip");
          },
          msg::cannotOpenPackage, false, true },
        { "a pipe in a disk image", [&] { return archiveOf (failingPart ("./pipe type=fifo mode=0644"), "QMer.dmg"); },
          msg::cannotOpenInstaller },
        { "a disk image cut short", cutImage, msg::cannotOpenInstaller },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.needsRoot && ::geteuid() != 0)
        {
            std::cout << "[ SKIPPED  ] row \"" << c.name << "\": only root can make a device node\n";
            continue;
        }
        if (c.needsUser && ::geteuid() == 0)
        {
            std::cout << "[ SKIPPED  ] row \"" << c.name << "\": folder permissions do not hold root back\n";
            continue;
        }
        const auto package = c.package();

        // The unpack does write something before it fails, and fails.
        const auto probe = temp.root.getChildFile ("probe");
        removeAll (probe);
        (void) probe.createDirectory();
        EXPECT_NE (runProgram ({ "bsdtar", "-xf", package.getFullPathName(), "-C", probe.getFullPathName() }), 0);
        EXPECT_FALSE (contentsOf (probe).isEmpty());
        removeAll (probe);

        EXPECT_EQ (installExpectingFailure (package), c.reason);
        EXPECT_FALSE (work().exists() || work().isSymbolicLink());
        EXPECT_TRUE (contentsOf (outside).isEmpty());
        EXPECT_TRUE (installedEntry (merrin).isVoid());
    }

    // A job stopped once its package is in place: the worker is asked to exit before the unpack.
    {
        SCOPED_TRACE ("a stop");
        const auto package = productZip (merrin);
        offer (merrin, package);
        (void) downloads().createDirectory();
        ASSERT_TRUE (package.copyFileTo (downloads().getChildFile (package.getFileName())));
        IdleThread stopped;
        stopped.signalThreadShouldExit();
        juce::String reason;
        EXPECT_FALSE (engine.runJob (addJob ("QMer"), stopped, reason));
        EXPECT_EQ (reason, msg::stopped);
        EXPECT_FALSE (work().exists());
    }
}

// A stop asked for while an unpacked package is checked (the worker of a window that is closing)
// ends the job before anything is placed or run: the old bundle stays, nothing is recorded and no
// work folder is left.
TEST_F (Installers, AStopDuringTheChecksAfterTheUnpackPlacesNothing)
{
    struct Case
    {
        const char* check;
        bool image;
    };
    const Case cases[] = { { "listed", false }, { "links", false }, { "plain", true }, { "installers", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.check);
        forgetInstalled();
        const auto old = bundle (merrin, "VST3").getChildFile ("Contents/MacOS/plugin");
        writeFile (old, "old");
        removeAll (marks);
        (void) marks.createDirectory();
        const auto mark = marks.getChildFile ("ran");
        juce::File package;
        if (c.image)
        {
            removeAll (staging);
            makeInstallerApp (staging, "Setup.app", "echo ran > '" + mark.getFullPathName() + "'");
            package = image (staging);
        }
        else
        {
            package = productZip (merrin);
        }
        offer (merrin, package);

        IdleThread thread;
        bool asked = false;
        corvanta::onPackageCheck = [&] (const char* check)
        {
            if (juce::String (check) != c.check)
                return;
            asked = true;
            thread.signalThreadShouldExit();
        };
        juce::String reason;
        EXPECT_FALSE (engine.runJob (addJob ("QMer"), thread, reason));
        corvanta::onPackageCheck = nullptr;
        EXPECT_TRUE (asked) << "the check ran";
        EXPECT_EQ (reason, msg::stopped);
        EXPECT_EQ (old.loadFileAsString(), "old");
        EXPECT_FALSE (bundle (merrin, "AU").exists());
        EXPECT_FALSE (mark.exists()) << "an installer ran";
        EXPECT_TRUE (installedEntry (merrin).isVoid());
        EXPECT_FALSE (work().exists());
    }
}

TEST_F (Installers, DiskImageSucceedsWhenItsLastInstallerDoes)
{
    // Whichever installer the listing gives first finds no mark; the second finds it.
    struct Case
    {
        const char* name;
        const char* firstRun;
        const char* secondRun;
        bool succeeds;
    };
    const Case cases[] = {
        { "only the second succeeds", "echo first failed; exit 1", "exit 0", true },
        { "only the first succeeds", "exit 0", "echo second failed; exit 3", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetInstalled();
        removeAll (staging);
        removeAll (marks);
        (void) marks.createDirectory();
        const auto mark = marks.getChildFile ("ran").getFullPathName();
        const auto script = "echo \"$1\" >> '" + mark + "'\nif [ $(wc -l < '" + mark + "') -eq 1 ]; then " + c.firstRun
                          + "; else " + c.secondRun + "; fi";
        makeInstallerApp (staging, "Install Merrin.app", script);
        makeInstallerApp (staging, "Install Extras.app", script);
        writeFile (staging.getChildFile ("Read Me.txt"), "not an application");

        bool succeeded = false;
        const auto reason = install (image (staging), succeeded);
        EXPECT_EQ (succeeded, c.succeeds) << reason;
        EXPECT_EQ (juce::File (mark).loadFileAsString(), "--install\n--install\n");
        EXPECT_EQ (reason, c.succeeds ? juce::String() : msg::installerSaidPrefix + juce::String ("second failed"));
        EXPECT_EQ (installedEntry (merrin).isVoid(), ! c.succeeds);
        EXPECT_FALSE (work().exists());
    }
}

// An application whose name begins with "~" is looked for inside the image, not in a home folder.
TEST_F (Installers, AnInstallerNamedWithATildeRunsFromTheImage)
{
    (void) marks.createDirectory();
    const auto mark = marks.getChildFile ("ran");
    const auto program = juce::File (staging.getFullPathName() + "/~Setup.app/Contents/MacOS/install");
    writeFile (program, "#!/bin/sh\necho \"$1\" > '" + mark.getFullPathName() + "'\n");
    ASSERT_TRUE (program.setExecutePermission (true));

    bool succeeded = false;
    const auto reason = install (image (staging), succeeded);
    EXPECT_TRUE (succeeded) << reason;
    EXPECT_EQ (mark.loadFileAsString(), "--install\n");
}

namespace
{
// Runs one job the way the worker does, on a thread of its own, so that it can be stopped.
struct JobThread : juce::Thread
{
    JobThread (Engine& e, Engine::Job j) : juce::Thread ("test job"), engine (e), job (std::move (j)) {}
    void run() override { installed = engine.runJob (job, *this, reason); }
    Engine& engine;
    Engine::Job job;
    juce::String reason;
    std::atomic<bool> installed { false };
};
} // namespace

// A stopped installer ends together with everything it started: nothing is left running from a
// mount folder that is about to go.
TEST_F (Installers, AStoppedInstallerEndsWithTheProcessesItStarted)
{
    (void) marks.createDirectory();
    const auto pidFile = marks.getChildFile ("pids");
    makeInstallerApp (staging, "Setup.app", "/bin/sleep 45 &\necho \"$$ $!\" > '" + pidFile.getFullPathName() + "'\nwait");
    offer (merrin, image (staging));
    JobThread thread (engine, addJob ("QMer"));
    thread.startThread();

    juce::StringArray pids;
    for (int waited = 0; waited < 60000 && pids.size() < 2; waited += 10)
    {
        juce::Thread::sleep (10);
        if (pidFile.loadFileAsString().endsWithChar ('\n'))
            pids.addTokens (pidFile.loadFileAsString().trim(), " ", "");
    }
    ASSERT_EQ (pids.size(), 2) << "the installer started its child";

    thread.signalThreadShouldExit();
    ASSERT_TRUE (thread.waitForThreadToExit (20000)); // never a forced kill of the thread
    EXPECT_FALSE (thread.installed);
    EXPECT_EQ (thread.reason, msg::stopped);
    // Both would run for 45 s; the bound counts from the job's end.
    for (const auto& pid : pids)
    {
        EXPECT_TRUE (testsupport::goneWithin (pid.getIntValue(), 10000)) << "pid " << pid;
        if (testsupport::isAlive (pid.getIntValue()))
            ::kill (pid.getIntValue(), SIGKILL);
    }
    EXPECT_FALSE (work().exists());
    EXPECT_TRUE (installedEntry (merrin).isVoid());
}

TEST_F (Installers, InstallerFailureKeepsTheLast200CharactersOfItsOutput)
{
    const auto text = "start " + juce::String::repeatedString ("0123456789", 30) + " end";
    makeInstallerApp (staging, "Setup.app", "printf '  %s\\n\\n' '" + text + "'; echo ' ' >&2; exit 1");
    const auto reason = installExpectingFailure (image (staging));
    EXPECT_EQ (reason, msg::installerSaidPrefix + text.getLastCharacters (200));
}

// Over-long forms and surrogates in an installer's output are replaced before its end is cut.
TEST_F (Installers, InstallerFailureReasonFromMalformedOutput)
{
    const auto body = juce::String::repeatedString ("0123456789", 25);
    // Sixty over-long slashes (two bytes, one character each), a surrogate and an over-long three-byte form.
    const auto overLong = juce::String::repeatedString ("\\300\\257", 60);
    makeInstallerApp (staging, "Setup.app",
                      "printf '%s' '" + body + "'; printf '" + overLong + "\\355\\240\\200\\340\\200\\257 end'; exit 1");
    const auto reason = installExpectingFailure (image (staging));
    const auto replaced = juce::String::repeatedString (juce::String::fromUTF8 ("\xef\xbf\xbd"), 120 + 6);
    EXPECT_EQ (reason, msg::installerSaidPrefix + (body + replaced + " end").getLastCharacters (200));
}

TEST_F (Installers, DiskImageWithoutAnInstallerFails)
{
    writeFile (staging.getChildFile ("Empty.app/Contents/Resources/icon"), "no program here");
    writeFile (staging.getChildFile ("Read Me.txt"), "text");
    EXPECT_EQ (installExpectingFailure (image (staging)), msg::noInstaller);
    EXPECT_FALSE (work().exists());

    writeFile (packages.getChildFile ("garbage.dmg"), "not a disk image");
    EXPECT_EQ (installExpectingFailure (packages.getChildFile ("garbage.dmg")), msg::cannotOpenInstaller);
    EXPECT_TRUE (installedEntry (merrin).isVoid());
}

TEST_F (Installers, DiskImageLinksAreCheckedOnlyOnTheWayToEachInstaller)
{
    // An installer outside the image: it leaves a mark if anything ever runs it.
    const auto ranOutside = marks.getChildFile ("outside ran").getFullPathName();
    const auto ranInside = marks.getChildFile ("inside ran").getFullPathName();
    const auto evil = outside.getChildFile ("Evil.app");
    makeInstallerApp (outside, "Evil.app", "touch '" + ranOutside + "'");
    const auto link = [this] (const juce::String& at, const juce::String& target)
    {
        const auto file = staging.getChildFile (at);
        (void) file.getParentDirectory().createDirectory();
        ASSERT_TRUE (juce::File::createSymbolicLink (file, target, true));
    };
    const auto goodInstaller = [&] { makeInstallerApp (staging, "Setup.app", "touch '" + ranInside + "'"); };

    struct Case
    {
        const char* name;
        std::function<void()> stage;
        bool succeeds;
    };
    const Case cases[] = {
        { "the usual link to the Applications folder",
          [&]
          {
              goodInstaller();
              link ("Applications", "/Applications");
          },
          true },
        { "a link out of the image that nothing follows",
          [&]
          {
              goodInstaller();
              link ("Setup.app/Contents/Resources/Shared", outside.getFullPathName());
          },
          true },
        { "a program that links inside the image",
          [&]
          {
              writeFile (staging.getChildFile ("Shared/install"), "#!/bin/sh\ntouch '" + ranInside + "'\n");
              (void) staging.getChildFile ("Shared/install").setExecutePermission (true);
              link ("Setup.app/Contents/MacOS/install", "../../../Shared/install");
          },
          true },
        { "an application that links out", [&] { link ("Setup.app", evil.getFullPathName()); }, false },
        { "Contents that links out",
          [&] { link ("Setup.app/Contents", evil.getChildFile ("Contents").getFullPathName()); }, false },
        { "a program folder that links out",
          [&] { link ("Setup.app/Contents/MacOS", evil.getChildFile ("Contents/MacOS").getFullPathName()); }, false },
        { "a program folder that climbs out",
          [&] { link ("Setup.app/Contents/MacOS", "../../../../../outside/Evil.app/Contents/MacOS"); }, false },
        { "a program that links out",
          [&]
          {
              const auto program = evil.getChildFile ("Contents/MacOS/install");
              link ("Setup.app/Contents/MacOS/install", program.getFullPathName());
          },
          false },
        { "a good installer beside one that links out",
          [&]
          {
              goodInstaller();
              link ("Other.app", evil.getFullPathName());
          },
          false },
        { "a pipe beside a good installer",
          [&]
          {
              goodInstaller();
              ASSERT_EQ (::mkfifo (staging.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0644), 0);
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetInstalled();
        removeAll (staging);
        removeAll (marks);
        (void) marks.createDirectory();
        c.stage();

        bool succeeded = false;
        const auto reason = install (image (staging), succeeded);
        EXPECT_EQ (succeeded, c.succeeds) << reason;
        EXPECT_EQ (reason, c.succeeds ? juce::String() : juce::String (msg::cannotOpenInstaller));
        EXPECT_EQ (juce::File (ranInside).exists(), c.succeeds) << "the installer inside runs only when all is safe";
        EXPECT_FALSE (juce::File (ranOutside).exists());
        EXPECT_EQ (installedEntry (merrin).isVoid(), ! c.succeeds);
        EXPECT_FALSE (work().exists());
    }
}

TEST_F (Installers, SetUserAndGroupIdBitsAreNeverInstalled)
{
    const auto s = temp.root.getChildFile ("staging-bits");
    stageBundles (s, merrin, { "VST3" });
    const auto inBundle = "VST3/" + juce::String (merrin.name) + ".vst3/Contents/";
    ASSERT_EQ (::chmod (s.getChildFile (inBundle + "MacOS/plugin").getFullPathName().toRawUTF8(), 06755), 0);
    ASSERT_TRUE (s.getChildFile (inBundle + "Resources").createDirectory());
    ASSERT_EQ (::chmod (s.getChildFile (inBundle + "Resources").getFullPathName().toRawUTF8(), 02755), 0);
    const auto package = packages.getChildFile ("QMer.zip");
    makeZip (s, package, { "VST3" });

    bool succeeded = false;
    const auto reason = install (package, succeeded);
    ASSERT_TRUE (succeeded) << reason;
    for (const char* path : { "Contents/MacOS/plugin", "Contents/Resources" })
    {
        struct stat info;
        const auto installed = bundle (merrin, "VST3").getChildFile (path).getFullPathName();
        ASSERT_EQ (::stat (installed.toRawUTF8(), &info), 0) << path;
        EXPECT_EQ (info.st_mode & 07777, 0755u) << path;
    }
}

TEST_F (Installers, TheApplicationUpdateCompletesWithoutOpeningWhenNotLive)
{
    const auto package = packages.getChildFile ("Corvanta-2.0.pkg");
    writeFile (package, "the application's installer");
    {
        const juce::ScopedLock locked (engine.lock);
        engine.catalog.appVersion = "2.0.0";
        engine.catalog.appMac.url = package.getFileName();
        engine.catalog.appMac.sha256 = sha256Of (package);
    }
    juce::String reason;
    EXPECT_TRUE (runDirect (addJob ("APP", "downloading", "update"), reason)) << reason;
    EXPECT_TRUE (downloads().getChildFile ("Corvanta-2.0.pkg").existsAsFile());
    EXPECT_FALSE (engine.installedFile().exists());
    EXPECT_EQ (contentsOf (downloads()), juce::StringArray ({ "Corvanta-2.0.pkg" })) << "no work folder";
}
