#include "DurableFile.h"
#include "Utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta
{
namespace
{
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false; // a full disk shows here (or at fsync or close on some file systems)
        data += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

bool flush (int fd)
{
    return flushStandIn ? flushStandIn (fd) : ::fsync (fd) == 0;
}

// The temporary names of `name`: "." + name + "." + pid + "-" + a number of this process + ".tmp".
juce::String temporaryPrefix (const juce::String& name)
{
    return "." + name + ".";
}

// A temporary name beside `file` that this process has not given out before.
std::string temporaryName (const juce::File& file)
{
    static std::atomic<unsigned> counter {0};
    const auto stem = file.getParentDirectory().getChildFile (temporaryPrefix (file.getFileName())).getFullPathName();
    return (stem + juce::String (static_cast<int> (::getpid())) + "-" + juce::String (counter++) + ".tmp")
        .toStdString();
}

// A new, empty file beside `file` that no other writer uses; -1 when none can be made.
int createTemporary (const juce::File& file, std::string& path)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        path = temporaryName (file);
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The writer's process id when `name` is a temporary name of one of `names`, else 0.
pid_t writerOf (const juce::String& name, const juce::StringArray& names)
{
    if (!name.endsWith (".tmp"))
        return 0;
    for (const auto& stored : names)
    {
        const auto prefix = temporaryPrefix (stored);
        if (!name.startsWith (prefix))
            continue;
        // What lies between is "pid-n", both in decimal as the writer prints them.
        const auto middle = name.substring (prefix.length(), name.length() - 4);
        const auto pid = middle.upToFirstOccurrenceOf ("-", false, false);
        const auto number = middle.fromFirstOccurrenceOf ("-", false, false);
        const auto decimal = [] (const juce::String& t)
        {
            return t.isNotEmpty() && t.length() <= 10 && t.containsOnly ("0123456789") &&
                   (t == "0" || !t.startsWithChar ('0'));
        };
        if (!decimal (pid) || !decimal (number))
            continue;
        const auto value = pid.getLargeIntValue();
        return value <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t> (value) : 0;
    }
    return 0;
}

bool runs (pid_t pid)
{
    // EPERM: it runs under another user.
    return ::kill (pid, 0) == 0 || errno == EPERM;
}
} // namespace

bool writeTemporary (const juce::File& file, const void* data, size_t size, juce::File& temporary)
{
    std::string path;
    const int fd = createTemporary (file, path);
    if (fd < 0)
        return false;

    // Never leave a short file to be renamed over a good one: every byte written and counted.
    struct stat written; // filled by fstat before it is read
    bool ok = writeAll (fd, static_cast<const char*> (data), size) && ::fstat (fd, &written) == 0 &&
              written.st_size == static_cast<off_t> (size);
    // Started now, the writing out of several new files reaches the disk in one journal commit.
    if (ok)
        ::sync_file_range (fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ok = ::close (fd) == 0 && ok;
    if (!ok)
    {
        ::unlink (path.c_str());
        return false;
    }
    temporary = juce::File (juce::String::fromUTF8 (path.c_str()));
    return true;
}

bool flushFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = flush (fd);
    return ::close (fd) == 0 && flushed;
}

bool renameOver (const juce::File& temporary, const juce::File& file)
{
    return ::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
}

bool linkFile (const juce::File& from, const juce::File& to)
{
    const auto target = to.getFullPathName().toStdString();
    if (!from.existsAsFile())
        return ::unlink (target.c_str()) == 0 || errno == ENOENT;

    // A fresh name for the link: link() itself refuses one that is taken.
    const auto source = from.getFullPathName().toStdString();
    std::string temporary;
    int linked = -1;
    for (int attempt = 0; attempt < 16 && linked != 0; ++attempt)
    {
        temporary = temporaryName (to);
        linked = ::link (source.c_str(), temporary.c_str());
        if (linked != 0 && errno != EEXIST)
            return false;
    }
    if (linked != 0)
        return false;
    if (::rename (temporary.c_str(), target.c_str()) != 0)
    {
        ::unlink (temporary.c_str());
        return false;
    }
    // When `to` already was a name of the same file, rename does nothing and leaves the new name.
    struct stat left;
    if (::lstat (temporary.c_str(), &left) == 0)
        ::unlink (temporary.c_str());
    return true;
}

bool canLink (const juce::File& file)
{
    const auto source = file.getFullPathName().toStdString();
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto temporary = temporaryName (file);
        if (::link (source.c_str(), temporary.c_str()) == 0)
        {
            ::unlink (temporary.c_str());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool flushFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot flush a folder; the renames themselves have been done.
    const bool synced = flush (fd) || errno == EINVAL;
    return ::close (fd) == 0 && synced;
}

void removeStaleTemporaries (const juce::File& folder, const juce::StringArray& names)
{
    DIR* entries = ::opendir (folder.getFullPathName().toRawUTF8());
    if (entries == nullptr)
        return;
    const int at = ::dirfd (entries);
    while (const auto* entry = ::readdir (entries))
    {
        const pid_t writer = writerOf (utf8::decode (entry->d_name), names);
        // Only a file, never a folder or a link of that name; and never one a running writer may still rename.
        struct stat info;
        if (writer > 0 && ::fstatat (at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode) &&
            !runs (writer))
            ::unlinkat (at, entry->d_name, 0);
    }
    ::closedir (entries);
}

namespace
{
// Reads a regular file of at most `limit` bytes to its end through `grow`, which sizes the caller's
// buffer and hands back its bytes; the size read, or -1. Opened without blocking, so a pipe or a
// device in its place never holds the caller.
template <typename Grow>
long long readRegular (const char* path, size_t limit, bool* tooLarge, Grow&& grow)
{
    if (tooLarge != nullptr)
        *tooLarge = false;
    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info; // filled by fstat before it is read
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    size_t got = 0;
    if (ok && static_cast<size_t> (info.st_size) > limit)
        got = limit + 1;
    else if (ok)
    {
        // One byte past the limit tells a file that grew too large meanwhile from one that fits.
        size_t size = static_cast<size_t> (info.st_size) + 1;
        char* bytes = grow (size);
        for (;;)
        {
            if (got == size)
            {
                if (got > limit)
                    break;
                size = std::min (size * 2, limit + 1);
                bytes = grow (size);
            }
            const auto n = ::read (fd, bytes + got, size - got);
            if (n > 0)
                got += static_cast<size_t> (n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
            {
                ok = n == 0;
                break;
            }
        }
    }
    ::close (fd);
    if (ok && got > limit && tooLarge != nullptr)
        *tooLarge = true;
    return ok && got <= limit ? static_cast<long long> (got) : -1;
}
} // namespace

bool readRegularFile (const juce::File& file, size_t limit, juce::MemoryBlock& out, bool* tooLarge)
{
    const auto got = readRegular (file.getFullPathName().toRawUTF8(), limit, tooLarge,
                                  [&out] (size_t size)
                                  {
                                      out.setSize (size);
                                      return static_cast<char*> (out.getData());
                                  });
    out.setSize (got < 0 ? 0 : static_cast<size_t> (got));
    return got >= 0;
}

bool readRegularFile (const char* path, size_t limit, std::string& out)
{
    const auto got = readRegular (path, limit, nullptr,
                                  [&out] (size_t size)
                                  {
                                      out.resize (size);
                                      return out.data();
                                  });
    out.resize (got < 0 ? 0 : static_cast<size_t> (got));
    return got >= 0;
}
} // namespace corvanta
