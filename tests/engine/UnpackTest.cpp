#include "DiskSpace.h"
#include "JobFixture.h"
#include "SystemTools.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace jobtest;

namespace
{
// What a file the engine unpacked carries of what a package may try to give it.
struct Carried
{
    std::string path;
    bool chain = false; // the installer's program or a folder above it
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    juce::StringArray attributes; // extended attribute names

    bool has (const char* name) const { return attributes.contains (name); }
};

Carried carriedBy (const std::string& path)
{
    Carried c;
    c.path = path;
    struct stat info {};
    EXPECT_EQ (::lstat (path.c_str(), &info), 0) << path;
    c.mode = info.st_mode;
    c.uid = info.st_uid;
    c.gid = info.st_gid;
    std::vector<char> names (65536);
    const auto size = ::llistxattr (path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < size; at += (ssize_t) std::strlen (names.data() + at) + 1)
        c.attributes.add (names.data() + at);
    return c;
}

// An ACL in the system's binary form (a version, then tag, permissions and id per entry) that lets
// user 1234 write.
std::string writableAcl()
{
    const auto any = (uint32_t) -1;
    const struct { uint16_t tag, perm; uint32_t id; } entries[] = {
        { 0x01, 7, any }, { 0x02, 7, 1234 }, { 0x04, 7, any }, { 0x10, 7, any }, { 0x20, 7, any },
    };
    std::string acl (4, '\0');
    acl[0] = 2;
    for (const auto& e : entries)
    {
        char bytes[8];
        std::memcpy (bytes, &e.tag, 2);
        std::memcpy (bytes + 2, &e.perm, 2);
        std::memcpy (bytes + 4, &e.id, 4);
        acl.append (bytes, 8);
    }
    return acl;
}

// Gives each file a foreign owner, a mode open to all, a user attribute and ACLs that let another
// user write; the program also gets a capability. Root only.
void makeHostile (const std::vector<juce::File>& files, const juce::File& program)
{
    const auto acl = writableAcl();
    for (const auto& file : files)
    {
        const auto path = file.getFullPathName().toStdString();
        ASSERT_EQ (::chown (path.c_str(), 1234, 1234), 0) << path;
        ASSERT_EQ (::setxattr (path.c_str(), "user.origin", "package", 7, 0), 0) << path;
        ASSERT_EQ (::setxattr (path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << path;
        if (file.isDirectory())
            ASSERT_EQ (::setxattr (path.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0) << path;
        ASSERT_EQ (::chmod (path.c_str(), 0777), 0) << path;
    }
    // After the change of owner, which drops capabilities.
    juce::String output;
    ASSERT_EQ (runProgram ({ "/usr/sbin/setcap", "cap_dac_read_search+ep", program.getFullPathName() }, &output), 0)
        << output;
}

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

    // An installer script that records, as it runs, what it and every folder above it carry, and
    // everything in the image it was unpacked from (as JSON lines in `record`).
    juce::String recorderCall (const juce::File& record)
    {
        const auto recorder = temp.root.getChildFile ("recorder.py");
        writeFile (recorder, R"(import json, os, sys
program, record = os.path.abspath (sys.argv[1]), sys.argv[2]
image = program
for _ in range (4):
    image = os.path.dirname (image)
def line (path, chain):
    info = os.lstat (path)
    return json.dumps ({ "path": path, "chain": chain, "mode": info.st_mode, "uid": info.st_uid,
                         "gid": info.st_gid, "attributes": os.listxattr (path, follow_symlinks=False) }) + "\n"
with open (record, "w") as out:
    path = program
    while True:
        out.write (line (path, True))
        if path == "/":
            break
        path = os.path.dirname (path)
    for folder, folders, files in os.walk (image):
        out.write (line (folder, False))
        for name in files + [f for f in folders if os.path.islink (os.path.join (folder, f))]:
            out.write (line (os.path.join (folder, name), False))
)");
        return "exec /usr/bin/python3 '" + recorder.getFullPathName() + "' \"$0\" '" + record.getFullPathName() + "'";
    }

    static std::vector<Carried> recorded (const juce::File& record)
    {
        std::vector<Carried> seen;
        juce::StringArray lines;
        lines.addLines (record.loadFileAsString());
        for (const auto& line : lines)
        {
            if (line.isEmpty())
                continue;
            const auto entry = juce::JSON::parse (line);
            Carried c;
            c.path = entry["path"].toString().toStdString();
            c.chain = (bool) entry["chain"];
            c.mode = (mode_t) (int) entry["mode"];
            c.uid = (uid_t) (int) entry["uid"];
            c.gid = (gid_t) (int) entry["gid"];
            if (const auto* names = entry["attributes"].getArray())
                for (const auto& name : *names)
                    c.attributes.add (name.toString());
            seen.push_back (c);
        }
        EXPECT_FALSE (seen.empty()) << "the installer recorded what it saw";
        return seen;
    }

    static bool within (const Carried& entry, const juce::File& folder)
    {
        const juce::File file (entry.path);
        return file == folder || file.isAChildOf (folder);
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

// As root the archive tool would restore what the package says about owners, modes, extended
// attributes and ACLs; none of it is installed or reaches an installer, also where the umask lets
// every mode through.
TEST_F (Unpack, AsRootAPackageInstallsNoCapabilityForeignOwnerOrWritableMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file a capability or a foreign owner, and only root's unpack keeps them";
    ASSERT_TRUE (juce::File ("/usr/sbin/setcap").existsAsFile()) << "libcap2-bin is missing (scripts/install-deps.sh)";

    // A zip package: what its bundle holds once installed.
    const auto s = temp.root.getChildFile ("staging-root");
    stageBundles (s, merrin, { "VST3" });
    const auto bundleFolder = s.getChildFile ("VST3/" + juce::String (merrin.name) + ".vst3");
    const auto contents = bundleFolder.getChildFile ("Contents");
    const auto program = contents.getChildFile ("MacOS/plugin");
    const auto open = contents.getChildFile ("Resources/open.txt");
    writeFile (open, "anyone may change me");
    makeHostile ({ bundleFolder, open.getParentDirectory(), open, program }, program);

    // A tar archive carries all of it; the archive tool takes it whatever the name says.
    const auto made = temp.root.getChildFile ("made.tar");
    juce::String output;
    ASSERT_EQ (runProgram ({ "bsdtar", "--xattrs", "--acls", "--format", "pax", "-cf", made.getFullPathName(), "-C",
                             s.getFullPathName(), "VST3" },
                           &output),
               0)
        << output;
    const auto zip = packages.getChildFile ("QMer.zip");
    ASSERT_TRUE (made.moveFileTo (zip));

    // A disk image: what its installer sees of it while it runs.
    const auto record = temp.root.getChildFile ("record.jsonl");
    const auto si = temp.root.getChildFile ("staging-root-image");
    makeInstallerApp (si, "Setup.app", recorderCall (record));
    const auto app = si.getChildFile ("Setup.app");
    const auto setup = app.getChildFile ("Contents/MacOS/install");
    const auto note = app.getChildFile ("Contents/Resources/open.txt");
    writeFile (note, "anyone may change me");
    makeHostile ({ app, app.getChildFile ("Contents"), setup.getParentDirectory(), note.getParentDirectory(), note,
                   setup },
                 setup);
    ASSERT_EQ (::chmod (setup.getFullPathName().toRawUTF8(), 04777), 0);
    const auto image = packages.getChildFile ("QMer.dmg");
    makeImage (si, image);

    struct Row
    {
        const char* name;
        juce::File package;
        juce::String inside;              // a file the package holds
        std::vector<const char*> carries; // extended attributes a plain unpack restores
    };
    const Row rows[] = {
        { "zip", zip, program.getRelativePathFrom (s), { "security.capability", "user.origin" } },
        { "disk image", image, setup.getRelativePathFrom (si), {} },
    };
    for (const auto& row : rows)
    {
        // The package really carries them: a plain unpack as root restores them.
        const auto plain = temp.root.getChildFile ("plain").getChildFile (row.name);
        ASSERT_TRUE (plain.createDirectory());
        ASSERT_EQ (runProgram ({ "bsdtar", "-xf", row.package.getFullPathName(), "-C", plain.getFullPathName() }, &output),
                   0)
            << output;
        const auto plainFile = carriedBy (plain.getChildFile (row.inside).getFullPathName().toStdString());
        EXPECT_EQ (plainFile.uid, 1234u) << row.name;
        EXPECT_NE (plainFile.mode & 0022, 0u) << row.name;
        for (const auto* name : row.carries)
            EXPECT_TRUE (plainFile.has (name)) << row.name << " " << name;
        if (juce::String (row.name) == "zip")
            EXPECT_TRUE (plainFile.has ("system.posix_acl_access") && carriedBy (plain.getChildFile (
                bundleFolder.getRelativePathFrom (s)).getFullPathName().toStdString()).has ("system.posix_acl_default"));

        for (const mode_t mask : { (mode_t) 022, (mode_t) 0 })
        {
            const auto rowName = juce::String (row.name) + (mask == 0 ? ", umask 0" : ", umask 022");
            SCOPED_TRACE (rowName);
            (void) engine.paths.vst3.deleteRecursively();
            (void) record.deleteFile();
            offer (merrin, row.package);
            const auto previous = ::umask (mask);
            juce::String reason;
            const bool installed = runDirect (addJob ("QMer"), reason);
            ::umask (previous);
            ASSERT_TRUE (installed) << reason;

            std::vector<Carried> seen;
            if (row.package == zip)
            {
                const auto root = bundle (merrin, "VST3").getFullPathName().toStdString();
                ASSERT_TRUE (std::filesystem::is_directory (root));
                seen.push_back (carriedBy (root)); // the bundle folder itself
                for (const auto& entry : std::filesystem::recursive_directory_iterator (root))
                    seen.push_back (carriedBy (entry.path().native()));
            }
            else
            {
                // What lies above the engine's folders is not the engine's.
                for (const auto& entry : recorded (record))
                    if (within (entry, engine.paths.data.getParentDirectory()))
                        seen.push_back (entry);
            }
            EXPECT_GE (seen.size(), 6u) << "the whole bundle or image was looked at";
            for (const auto& entry : seen)
            {
                EXPECT_EQ (entry.uid, ::geteuid()) << entry.path;
                EXPECT_EQ (entry.gid, ::getegid()) << entry.path;
                for (const auto* name : { "security.capability", "user.origin", "system.posix_acl_access",
                                          "system.posix_acl_default" })
                    EXPECT_FALSE (entry.has (name)) << entry.path << " has " << name;
                if (! S_ISLNK (entry.mode))
                    EXPECT_EQ (entry.mode & 07022, 0u) << entry.path << " has mode " << std::oct << (entry.mode & 07777);
            }
        }
    }
}

// Root runs a disk image's installer from the folder it was unpacked in: whatever modes the image
// gives and whatever the umask, no other user can change the program or any folder above it up to
// the root of the engine's folders, which the engine made under that umask.
TEST_F (Unpack, NoOtherUserCanChangeARunningInstallerOrAnyFolderAboveIt)
{
    const auto record = temp.root.getChildFile ("record.jsonl");
    const auto s = temp.root.getChildFile ("staging-open");
    makeInstallerApp (s, "Setup.app", recorderCall (record));
    for (const auto& entry : std::filesystem::recursive_directory_iterator (s.getFullPathName().toStdString()))
        std::filesystem::permissions (entry.path(), std::filesystem::perms::all);
    const auto image = packages.getChildFile ("QMer.dmg");
    makeImage (s, image);

    for (const mode_t mask : { (mode_t) 022, (mode_t) 0 })
    {
        const auto rowName = juce::String (mask == 0 ? "umask 0" : "umask 022");
        SCOPED_TRACE (rowName);
        const auto root = temp.root.getChildFile ("root-" + rowName.replaceCharacter (' ', '-'));
        (void) record.deleteFile();
        const auto previous = ::umask (mask);
        engine.paths = Engine::testLayout (root);
        engine.start();
        useLocalCatalog();
        offer (merrin, image);
        juce::String reason;
        const bool installed = runDirect (addJob ("QMer"), reason);
        ::umask (previous);
        ASSERT_TRUE (installed) << reason;

        // The program, MacOS, Contents, Setup.app, the mount and work folders, Downloads, Data, the root.
        juce::StringArray chain;
        for (const auto& entry : recorded (record))
        {
            if (! within (entry, root))
                continue;
            const juce::File file (entry.path);
            if (entry.chain)
                chain.add (file == root ? juce::String ("root") : file.getRelativePathFrom (root));
            if (! S_ISLNK (entry.mode))
                EXPECT_EQ (entry.mode & 0022, 0u) << entry.path << " has mode " << std::oct << (entry.mode & 07777);
        }
        const juce::String mount = "Data/Downloads/work-QMer/mnt";
        EXPECT_EQ (chain.joinIntoString (" < "),
                   mount + "/Setup.app/Contents/MacOS/install < " + mount + "/Setup.app/Contents/MacOS < " + mount
                       + "/Setup.app/Contents < " + mount + "/Setup.app < " + mount
                       + " < Data/Downloads/work-QMer < Data/Downloads < Data < root");
    }
}

// While a package is unpacked, its files still have the modes it gave them: no other user can
// reach them before they have been checked, whatever the umask.
TEST_F (Unpack, NoOtherUserCanReachAPackageWhileItIsUnpacked)
{
    // An archive tool that, once it has unpacked, records the modes of the folders above its target.
    const auto record = temp.root.getChildFile ("above.txt");
    const auto script = temp.root.getChildFile ("recording-archiver");
    writeFile (script, "#!/bin/sh\ncase \"$1\" in -xf) /usr/bin/bsdtar \"$@\" || exit 1; d=\"$4\"\n"
                       "  while :; do stat -c '%a %n' \"$d\" >> '" + record.getFullPathName() + "'; "
                       "[ \"$d\" = / ] && break; d=$(dirname \"$d\"); done; exit 0;; esac\n"
                       "exec /usr/bin/bsdtar \"$@\"\n");
    ASSERT_TRUE (script.setExecutePermission (true));
    corvanta::tools::archiveStandIn = script.getFullPathName();

    const juce::File packagesOfRows[] = { productZip (merrin, { "VST3" }), installerImage() };
    for (const auto& package : packagesOfRows)
        for (const mode_t mask : { (mode_t) 022, (mode_t) 0 })
        {
            const auto rowName = package.getFileName() + (mask == 0 ? ", umask 0" : ", umask 022");
            SCOPED_TRACE (rowName);
            (void) record.deleteFile();
            offer (merrin, package);
            const auto previous = ::umask (mask);
            juce::String reason;
            const bool installed = runDirect (addJob ("QMer"), reason);
            ::umask (previous);
            ASSERT_TRUE (installed) << reason;

            // Someone else reaches the files only through folders that all let them pass.
            juce::StringArray lines;
            lines.addLines (record.loadFileAsString().trim());
            bool closed = false;
            for (const auto& line : lines)
            {
                const juce::File folder (line.fromFirstOccurrenceOf (" ", false, false));
                const auto mode = std::strtol (line.upToFirstOccurrenceOf (" ", false, false).toRawUTF8(), nullptr, 8);
                if (folder == downloads() || folder.isAChildOf (downloads()))
                    closed = closed || (mode & 0011) == 0;
            }
            EXPECT_TRUE (closed) << "every folder lets others pass: " << lines.joinIntoString ("; ");
        }
}

// A kill while a zip is listed leaves the listing's file only in the work folder, which the next
// start removes; nothing stays in the temporary folder.
TEST_F (Unpack, AKillDuringTheListingLeavesNothingOutsideTheWorkFolder)
{
    const auto tmp = temp.root.getChildFile ("tmp");
    ASSERT_TRUE (tmp.createDirectory());
    slowArchiveToolAt ("-tf");
    offer (merrin, productZip (merrin, { "VST3" }));
    const auto job = addJob ("QMer");

    const char* saved = std::getenv ("TMPDIR");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
    const pid_t helper = ::fork();
    if (helper == 0)
    {
        // The helper runs the job as the worker does, until it is killed.
        IdleThread thread;
        juce::String reason;
        [[maybe_unused]] const bool ran = engine.runJob (job, thread, reason);
        ::_exit (0);
    }
    if (saved != nullptr)
        ::setenv ("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv ("TMPDIR");
    ASSERT_GT (helper, 0);
    const auto pid = slowToolPid();
    ::kill (helper, SIGKILL);
    int status = 0;
    ASSERT_EQ (::waitpid (helper, &status, 0), helper);
    ASSERT_GT (pid, 0) << "the listing ran";
    EXPECT_TRUE (testsupport::goneWithin (pid, 20000));
    if (testsupport::isAlive (pid))
        ::kill (pid, SIGKILL);

    EXPECT_EQ (contentsOf (tmp).joinIntoString (", "), "");
    engine.start();
    EXPECT_FALSE (corvanta::workFolder (engine.paths, merrin).exists());
    EXPECT_FALSE (bundle (merrin, "VST3").exists());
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
