/*
 * Reads a disk's free space on Linux through statvfs and weighs a planned write against a reserve
 * held in an atomic, so any thread may read or change it.
 */
#include "DiskSpace.h"

#include <atomic>
#include <sys/statvfs.h>

namespace corvanta
{
namespace
{
std::atomic<juce::int64> reserve {defaultDiskReserveBytes};
}

juce::int64 diskReserveBytes()
{
    return reserve.load();
}

void setDiskReserveBytes (juce::int64 bytes)
{
    reserve.store (bytes);
}

juce::int64 freeDiskBytes (const juce::File& path)
{
    if (freeSpaceStandIn)
        return freeSpaceStandIn (path);

    // The file being written may not exist yet: ask about the nearest folder that does.
    auto existing = path;
    // Stops at the root, whose parent is itself.
    while (!existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    struct statvfs info
    {
    };
    if (statvfs (existing.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    // Blocks open to unprivileged writers, times the fragment size, give bytes.
    return (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
}

bool keepsDiskReserve (const juce::File& path, juce::int64 more)
{
    const auto free = freeDiskBytes (path);
    // A negative `more` counts as 0; with the 1 GiB reserve, 1536 MiB free and 600 MiB more leave
    // 936 MiB, so false.
    return free < 0 || free - juce::jmax ((juce::int64) 0, more) >= diskReserveBytes();
}
} // namespace corvanta
