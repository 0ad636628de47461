/*
 * Helpers shared by the engine tests: a randomly named temporary folder, the development key pair
 * derived from devSeedHex, small file and JSON utilities, scoped overrides of the file size limit
 * and of corvanta::freeSpaceStandIn, and checks on processes and leftover files. FileSizeLimit and
 * DiskRoom save what they replace in the constructor and put it back in the destructor, so
 * overlapping instances must end in reverse order.
 */
#include "TestSupport.h"

#include "DevKey.h"
#include "DiskSpace.h"
#include "SignedDocument.h"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace testsupport
{
TempFolder::TempFolder()
    : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                // Tests run as parallel processes: a random name keeps two from sharing one folder.
                .getNonexistentChildFile ("corvanta-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), {}, false))
{
    root.createDirectory();
}

TempFolder::~TempFolder()
{
    root.deleteRecursively();
}

const std::array<uint8_t, 32>& devSeed()
{
    // The seed is parsed once, on the first call; a function-local static is initialised safely
    // even with several threads.
    static const std::array<uint8_t, 32> seed = []
    {
        std::array<uint8_t, 32> s {};
        [[maybe_unused]] bool ok = corvanta::fromHex (devSeedHex, s.data(), s.size());
        return s;
    }();
    return seed;
}

std::array<uint8_t, 32> devPublicKey()
{
    uint8_t secret[64];
    std::array<uint8_t, 32> pub {};
    // The key pair is derived from the seed again on each call, and only the public half is kept.
    corvanta::makeKeyPair (devSeed().data(), secret, pub.data());
    return pub;
}

std::string signWithDevKey (const std::string& document)
{
    uint8_t secret[64], pub[32];
    corvanta::makeKeyPair (devSeed().data(), secret, pub);
    return corvanta::signDocument (document, secret);
}

bool writeText (const juce::File& file, const juce::String& text)
{
    // The parent folder is created first because replaceWithText does not create missing folders.
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text);
}

juce::StringArray keysOf (const juce::var& value)
{
    juce::StringArray keys;
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys.add (property.name.toString());
    return keys;
}

FileSizeLimit::FileSizeLimit (long bytes)
{
    rlimit limit {};
    ::getrlimit (RLIMIT_FSIZE, &limit);
    // Both limits are saved so that the destructor can restore them exactly.
    previousSoft = limit.rlim_cur;
    previousHard = limit.rlim_max;
    // Without this the first write past the limit would end the process.
    previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; the hard limit stays as it was.
    limit.rlim_cur = static_cast<rlim_t> (bytes);
    ::setrlimit (RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    const rlimit limit { static_cast<rlim_t> (previousSoft), static_cast<rlim_t> (previousHard) };
    ::setrlimit (RLIMIT_FSIZE, &limit);
    std::signal (SIGXFSZ, previousHandler);
}

DiskRoom::DiskRoom (const juce::File& folder, juce::int64 room)
    : previous (corvanta::freeSpaceStandIn)
{
    // The baseline is taken now, so files that exist already do not use up the room.
    const auto before = bytesBelow (folder);
    // For example, with reserve R, room 1000 and 300 bytes written below the folder since
    // construction, it reports R + 700. The file it is asked about is ignored.
    corvanta::freeSpaceStandIn = [folder, room, before] (const juce::File&)
    { return corvanta::diskReserveBytes() + room - (bytesBelow (folder) - before); };
}

DiskRoom::~DiskRoom()
{
    corvanta::freeSpaceStandIn = previous;
}

juce::int64 bytesBelow (const juce::File& folder)
{
    std::error_code error;
    juce::int64 total = 0;
    // An error while listing ends the walk quietly and returns the total so far.
    for (std::filesystem::recursive_directory_iterator it (folder.getFullPathName().toStdString(), error), end;
         ! error && it != end; it.increment (error))
    {
        // A file removed meanwhile counts as nothing.
        std::error_code gone;
        // Symlinks are skipped, so a linked file's size is never counted.
        if (it->is_symlink (gone) || ! it->is_regular_file (gone))
            continue;
        const auto size = it->file_size (gone);
        if (! gone)
            total += static_cast<juce::int64> (size);
    }
    return total;
}

bool isAlive (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (stat.isEmpty())
        return false;
    // The state letter comes after the last ")", because the command name in parentheses may
    // itself contain ")" or spaces; Z means a zombie and X a dead process.
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return ! state.startsWithChar ('Z') && ! state.startsWithChar ('X');
}

bool goneWithin (int pid, int ms)
{
    // Checks every 20 ms; the check after the loop makes a zero or negative ms still look once.
    for (int waited = 0; waited < ms; waited += 20)
    {
        if (! isAlive (pid))
            return true;
        juce::Thread::sleep (20);
    }
    return ! isAlive (pid);
}

juce::StringArray leftovers (const juce::File& folder)
{
    juce::StringArray names;
    // Looks only at the top level: names that start with a dot or that contain "temp" in any case,
    // such as ".part" or "x.TEMP".
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName().startsWithChar ('.') || entry.getFile().getFileName().containsIgnoreCase ("temp"))
            names.add (entry.getFile().getFileName());
    return names;
}
} // namespace testsupport
