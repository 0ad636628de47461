#include "DiskSpace.h"
#include "JobFixture.h"
#include "SystemTools.h"

#include <csignal>
#include <filesystem>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace jobtest;

namespace
{

class Unpack : public JobFixture
{
protected:
    void TearDown() override
    {
        corvanta::tools::archiveStandIn.clear();
        corvanta::setDiskReserveBytes (corvanta::defaultDiskReserveBytes);
        JobFixture::TearDown();
    }

    std::future<bool> runInBackground (const Engine::Job& job, juce::Thread& worker, juce::String& reason)
    {
        return std::async (std::launch::async, [this, job, &worker, &reason] { return engine.runJob (job, worker, reason); });
    }

    // An archive tool that works as the real one, except that at the given mode ("-tf" lists,
    // "-xf" unpacks) it writes its pid to `pidFile` and sleeps for five minutes.
    void slowArchiveToolAt (const juce::String& mode)
    {
        const auto script = temp.root.getChildFile ("slow-archiver");
        writeFile (script, "#!/bin/sh\ncase \"$1\" in " + mode + ") echo $$ > '" + pidFile.getFullPathName()
                               + "'; exec sleep 300;; esac\nexec /usr/bin/bsdtar \"$@\"\n");
        ASSERT_TRUE (script.setExecutePermission (true));
        corvanta::tools::archiveStandIn = script.getFullPathName();
    }

    // The pid the slow tool wrote, once it is running.
    int slowToolPid()
    {
        int pid = 0;
        (void) waitUntil ([&]
                          {
                              const auto text = pidFile.loadFileAsString().trim();
                              pid = text.isNotEmpty() && text.containsOnly ("0123456789") ? text.getIntValue() : 0;
                              return pid > 0;
                          });
        return pid;
    }

    // A zip package whose VST3 bundle holds `bytes` zero bytes: tiny, large once unpacked.
    juce::File bombZip (juce::int64 bytes)
    {
        const auto s = temp.root.getChildFile ("staging-bomb");
        removeAll (s);
        stageBundles (s, merrin, { "VST3" });
        // A hole reads as zeros and costs the staging disk nothing.
        const auto big = s.getChildFile ("VST3/" + juce::String (merrin.name) + ".vst3/Contents/zeros");
        EXPECT_TRUE (big.create());
        EXPECT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) bytes), 0);
        const auto package = packages.getChildFile ("QMer.zip");
        (void) package.deleteFile();
        makeZip (s, package, { "VST3" });
        removeAll (s);
        return package;
    }

    // A disk image whose installer would record that it ran.
    juce::File installerImage()
    {
        const auto s = temp.root.getChildFile ("staging-image");
        removeAll (s);
        makeInstallerApp (s, "Setup.app", "touch '" + ranMark.getFullPathName() + "'");
        const auto image = packages.getChildFile ("QMer.dmg");
        (void) image.deleteFile();
        makeImage (s, image);
        return image;
    }

    const juce::File pidFile = temp.root.getChildFile ("tool.pid");
    const juce::File ranMark = temp.root.getChildFile ("installer-ran");
};
} // namespace

// A stop reaches the archive tool while it lists or unpacks: the tool ends, the job ends stopped
// (no notice) and keeps the status the stop left, and nothing is installed.
TEST_F (Unpack, AStopEndsTheRunningToolAndTheJobAsItsRuleSays)
{
    struct Stop
    {
        const char* name;
        const char* status; // what the stop leaves; "" when the job left the queue
        const char* message;
    };
    const Stop stops[] = {
        { "pause", "paused", "resumes from the start" },
        { "cancel", "cancelled", "" },
        { "cancel, then clear", "", "" },
        { "worker exiting", "installing", "" },
    };
    struct Step
    {
        const char* name;
        const char* mode;
        bool image;
    };
    const Step steps[] = {
        { "listing a zip", "-tf", false },
        { "unpacking a zip", "-xf", false },
        { "unpacking a disk image", "-xf", true },
    };
    const auto zip = productZip (merrin, { "VST3" });
    const auto image = installerImage();

    for (const auto& step : steps)
        for (const auto& stop : stops)
        {
            SCOPED_TRACE (juce::String (step.name) + ", " + stop.name);
            (void) pidFile.deleteFile();
            slowArchiveToolAt (step.mode);
            offer (merrin, step.image ? image : zip);
            const auto job = addJob ("QMer");
            IdleThread worker;
            juce::String reason;
            auto run = runInBackground (job, worker, reason);
            const auto pid = slowToolPid();
            ASSERT_GT (pid, 0) << "the slow tool runs";

            const juce::String status (stop.status);
            if (juce::String (stop.name) == "worker exiting")
                worker.signalThreadShouldExit();
            else if (status.isEmpty())
            {
                const juce::ScopedLock locked (engine.lock);
                engine.queue.removeIf ([&job] (const Engine::Job& j) { return j.id == job.id; });
            }
            else
                setStatus (job.id, status, 0, stop.message);

            // The tool would sleep for five minutes; this bound only guards against a hang.
            if (run.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
            {
                ADD_FAILURE() << "the stop did not end the tool";
                worker.signalThreadShouldExit();
                ::kill (pid, SIGKILL);
                run.wait();
                continue;
            }
            EXPECT_FALSE (run.get());
            EXPECT_EQ (reason, msg::stopped);
            EXPECT_TRUE (testsupport::goneWithin (pid, 20000)) << "the tool ended";
            EXPECT_EQ (jobNow (job.id).status, status);
            EXPECT_EQ (jobNow (job.id).message, stop.message);
            EXPECT_FALSE (bundle (merrin, "VST3").exists());
            EXPECT_FALSE (ranMark.exists());
            EXPECT_TRUE (installedEntry (merrin).isVoid());
            if (testsupport::isAlive (pid))
                ::kill (pid, SIGKILL);
        }
}

// As root the archive tool would restore what the package says about owners, modes and extended
// attributes; none of it is installed, also where the umask lets every mode through.
TEST_F (Unpack, AsRootAPackageInstallsNoCapabilityForeignOwnerOrWritableMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file a capability or a foreign owner, and only root's unpack keeps them";
    ASSERT_TRUE (juce::File ("/usr/sbin/setcap").existsAsFile()) << "libcap2-bin is missing (scripts/install-deps.sh)";

    const auto s = temp.root.getChildFile ("staging-root");
    stageBundles (s, merrin, { "VST3" });
    const auto contents = s.getChildFile ("VST3/" + juce::String (merrin.name) + ".vst3/Contents");
    const auto program = contents.getChildFile ("MacOS/plugin");
    const auto open = contents.getChildFile ("Resources/open.txt");
    writeFile (open, "anyone may change me");
    for (const auto& file : { program, open, open.getParentDirectory() })
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 1234, 1234), 0);
    ASSERT_EQ (::chmod (open.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::chmod (open.getParentDirectory().getFullPathName().toRawUTF8(), 0777), 0);
    // After the change of owner, which drops capabilities.
    juce::String output;
    ASSERT_EQ (runProgram ({ "/usr/sbin/setcap", "cap_dac_read_search+ep", program.getFullPathName() }, &output), 0)
        << output;

    // A tar archive carries the capability; the archive tool takes it whatever the name says.
    const auto made = temp.root.getChildFile ("made.tar");
    ASSERT_EQ (runProgram ({ "bsdtar", "--xattrs", "--format", "pax", "-cf", made.getFullPathName(), "-C",
                             s.getFullPathName(), "VST3" },
                           &output),
               0)
        << output;
    const auto package = packages.getChildFile ("QMer.zip");
    ASSERT_TRUE (made.moveFileTo (package));

    // The package really carries all three: a plain unpack as root restores them.
    const auto plain = temp.root.getChildFile ("plain");
    ASSERT_TRUE (plain.createDirectory());
    ASSERT_EQ (runProgram ({ "bsdtar", "-xf", package.getFullPathName(), "-C", plain.getFullPathName() }, &output), 0)
        << output;
    const auto plainProgram = plain.getChildFile (program.getRelativePathFrom (s)).getFullPathName();
    ASSERT_GT (::getxattr (plainProgram.toRawUTF8(), "security.capability", nullptr, 0), 0);
    struct stat plainInfo {};
    ASSERT_EQ (::stat (plainProgram.toRawUTF8(), &plainInfo), 0);
    ASSERT_EQ (plainInfo.st_uid, 1234u);

    for (const mode_t mask : { (mode_t) 022, (mode_t) 0 })
    {
        SCOPED_TRACE (mask == 0 ? "umask 0" : "umask 022");
        (void) engine.paths.vst3.deleteRecursively();
        offer (merrin, package);
        const auto previous = ::umask (mask);
        juce::String reason;
        const bool installed = runDirect (addJob ("QMer"), reason);
        ::umask (previous);
        ASSERT_TRUE (installed) << reason;

        const auto root = bundle (merrin, "VST3").getFullPathName().toStdString();
        ASSERT_TRUE (std::filesystem::is_directory (root));
        int seen = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator (root))
        {
            const auto& path = entry.path().native();
            struct stat info {};
            ASSERT_EQ (::lstat (path.c_str(), &info), 0) << path;
            ++seen;
            EXPECT_EQ (info.st_uid, ::geteuid()) << path;
            EXPECT_EQ (info.st_gid, ::getegid()) << path;
            if (S_ISLNK (info.st_mode))
                continue;
            EXPECT_EQ (info.st_mode & 07022, 0u) << path << " has mode " << std::oct << (info.st_mode & 07777);
            EXPECT_LT (::getxattr (path.c_str(), "security.capability", nullptr, 0), 0) << path;
        }
        EXPECT_GE (seen, 6) << "the whole bundle was looked at";
    }
}

// An unpack keeps the disk's reserve free: refused at the start when the disk is already below
// it, ended once the unpacked content brings it there.
TEST_F (Unpack, AnUnpackStopsOnceTheDiskWouldFallBelowItsReserve)
{
    struct Case
    {
        const char* name;
        bool image;
        juce::int64 unpacked;     // zero bytes in the package
        juce::int64 room;     // free space above the reserve when the job starts
    };
    const Case cases[] = {
        { "zip, below the reserve at the start", false, 0, -(64 << 20) },
        { "disk image, below the reserve at the start", true, 0, -(64 << 20) },
        // Ended long before its end, so the size costs little.
        { "zip that unpacks to 1 GiB, 32 MiB above the reserve", false, (juce::int64) 1 << 30, 32 << 20 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        (void) engine.paths.vst3.deleteRecursively();
        const auto package = c.image ? installerImage() : bombZip (c.unpacked);
        offer (merrin, package);
        // Brought into the Downloads folder first, so that only the unpack is measured against the reserve.
        juce::String reason;
        const auto job = addJob ("QMer");
        ASSERT_TRUE (downloads().createDirectory());
        ASSERT_TRUE (package.copyFileTo (downloads().getChildFile (package.getFileName())));

        {
            const testsupport::DiskRoom room (downloads(), c.room);
            EXPECT_FALSE (runDirect (job, reason));
        }
        EXPECT_EQ (reason, msg::diskFull);
        EXPECT_FALSE (bundle (merrin, "VST3").exists());
        EXPECT_FALSE (ranMark.exists());
        EXPECT_TRUE (installedEntry (merrin).isVoid());
        removeAll (corvanta::workFolder (engine.paths, merrin));
    }
}

// A write that fails for want of room is said as a full disk, not as a package that cannot be
// opened: here past the file-size limit, which the tool must meet as a failed write, not as a signal.
TEST_F (Unpack, AWritePastTheFileSizeLimitSaysTheDiskIsFull)
{
    const auto package = bombZip (64 << 20);
    offer (merrin, package);
    const auto job = addJob ("QMer");
    ASSERT_TRUE (downloads().createDirectory());
    ASSERT_TRUE (package.copyFileTo (downloads().getChildFile (package.getFileName())));
    corvanta::setDiskReserveBytes (0); // only the failed write can tell

    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 16 << 20;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
    juce::String reason;
    const bool installed = runDirect (job, reason);
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &previous), 0);

    EXPECT_FALSE (installed);
    EXPECT_EQ (reason, msg::diskFull);
    EXPECT_FALSE (bundle (merrin, "VST3").exists());
}

// The same when the file system itself runs full (a small memory file system under Downloads).
TEST_F (Unpack, AFullFileSystemDuringTheUnpackSaysTheDiskIsFull)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const auto package = bombZip (64 << 20);
    offer (merrin, package);
    const auto job = addJob ("QMer");
    ASSERT_TRUE (downloads().createDirectory());
    const auto mountPoint = downloads().getFullPathName();
    if (::mount ("tmpfs", mountPoint.toRawUTF8(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "this system does not allow mounting a small file system here";
    corvanta::setDiskReserveBytes (0); // only the failed write can tell

    juce::String reason;
    const bool installed = runDirect (job, reason);
    removeAll (corvanta::workFolder (engine.paths, merrin));
    EXPECT_EQ (::umount2 (mountPoint.toRawUTF8(), MNT_DETACH), 0);

    EXPECT_FALSE (installed);
    EXPECT_EQ (reason, msg::diskFull);
    EXPECT_FALSE (bundle (merrin, "VST3").exists());
}
