#include "DurableFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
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

bool syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot flush a folder; the rename itself has been done.
    const bool synced = ::fsync (fd) == 0 || errno == EINVAL;
    return ::close (fd) == 0 && synced;
}

// A new, empty file beside `file` that no other writer uses; -1 when none can be made.
int createTemporary (const juce::File& file, std::string& path)
{
    static std::atomic<unsigned> counter {0};
    const auto stem = file.getParentDirectory().getChildFile ("." + file.getFileName()).getFullPathName();
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        path = (stem + "." + juce::String (static_cast<int> (::getpid())) + "-" + juce::String (counter++) + ".tmp")
                   .toStdString();
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}
} // namespace

bool replaceFile (const juce::File& file, const void* data, size_t size)
{
    std::string temporary;
    const int fd = createTemporary (file, temporary);
    if (fd < 0)
        return false;

    // Never rename a short file over a good one: every byte written, flushed and counted.
    struct stat written; // filled by fstat before it is read
    bool ok = writeAll (fd, static_cast<const char*> (data), size) && ::fsync (fd) == 0 &&
              ::fstat (fd, &written) == 0 && written.st_size == static_cast<off_t> (size);
    ok = ::close (fd) == 0 && ok;
    if (ok)
        ok = ::rename (temporary.c_str(), file.getFullPathName().toRawUTF8()) == 0;
    if (!ok)
    {
        ::unlink (temporary.c_str());
        return false;
    }
    return syncFolder (file.getParentDirectory());
}

bool linkFile (const juce::File& from, const juce::File& to)
{
    const auto target = to.getFullPathName().toStdString();
    if (!from.existsAsFile())
        return (::unlink (target.c_str()) == 0 || errno == ENOENT) && syncFolder (to.getParentDirectory());

    // A fresh name for the link, taken by creating and then freeing it.
    std::string temporary;
    const int fd = createTemporary (to, temporary);
    if (fd < 0)
        return false;
    ::close (fd);
    ::unlink (temporary.c_str());

    if (::link (from.getFullPathName().toRawUTF8(), temporary.c_str()) != 0)
        return false;
    if (::rename (temporary.c_str(), target.c_str()) != 0)
    {
        ::unlink (temporary.c_str());
        return false;
    }
    return syncFolder (to.getParentDirectory());
}
bool readRegularFile (const juce::File& file, size_t limit, juce::MemoryBlock& out)
{
    out.reset();
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info; // filled by fstat before it is read
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && static_cast<size_t> (info.st_size) <= limit;
    if (ok)
    {
        // One byte past the limit tells a file that grew too large meanwhile from one that fits.
        out.setSize (static_cast<size_t> (info.st_size) + 1);
        size_t got = 0;
        for (;;)
        {
            if (got == out.getSize())
            {
                if (got > limit)
                    break;
                out.setSize (std::min (out.getSize() * 2, limit + 1));
            }
            const auto n = ::read (fd, static_cast<char*> (out.getData()) + got, out.getSize() - got);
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
        ok = ok && got <= limit;
        out.setSize (ok ? got : 0);
    }
    ::close (fd);
    return ok;
}
} // namespace corvanta
