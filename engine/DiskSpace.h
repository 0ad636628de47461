#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace corvanta
{
// Downloads and unpacks stop once their disk's free space would fall below this reserve, so a
// recording running beside an install never meets a full disk.
inline constexpr juce::int64 defaultDiskReserveBytes = (juce::int64) 1 << 30;

// A download looks at the free space again after at most this many bytes (an unpack, every 50 ms).
inline constexpr juce::int64 diskCheckIntervalBytes = (juce::int64) 4 << 20;

// The reserve in force; a test may set it to 0 to see a failed write alone. Any thread.
juce::int64 diskReserveBytes();
void setDiskReserveBytes (juce::int64 bytes);

// Free bytes an unprivileged writer may still use on the disk holding `path` (or its nearest
// existing parent folder); -1 when that cannot be read. Any thread.
juce::int64 freeDiskBytes (const juce::File& path);

// Test hook, read in place of the disk's free space, so that a test sees only its own writes and
// not those of whatever else runs on the machine. Unset in the program.
inline std::function<juce::int64 (const juce::File& path)> freeSpaceStandIn;

// False when writing `more` bytes under `path` would leave less than the reserve free; true when
// the free space cannot be read (the write itself then reports a full disk). Any thread.
[[nodiscard]] bool keepsDiskReserve (const juce::File& path, juce::int64 more = 0);
} // namespace corvanta
