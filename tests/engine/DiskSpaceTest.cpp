#include "DiskSpace.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace
{
// The free bytes that `df` reports for a path, for an unprivileged user; -1 when it cannot say.
juce::int64 availableByDf (const juce::File& path)
{
    juce::ChildProcess df;
    if (! df.start (juce::StringArray { "df", "-B1", "--output=avail", path.getFullPathName() }))
        return -1;
    const auto output = df.readAllProcessOutput();
    if (! df.waitForProcessToFinish (30000) || df.getExitCode() != 0)
        return -1;
    const auto lines = juce::StringArray::fromLines (output.trim());
    const auto figure = lines[lines.size() - 1].trim();
    return figure.containsOnly ("0123456789") && figure.isNotEmpty() ? figure.getLargeIntValue() : -1;
}
} // namespace

// Every other test reads a stand-in for the free space; this one reads the disk itself and compares
// with `df` for the same place, so that a reading in the wrong unit or of the wrong figure fails.
// Other programs may write meanwhile: the two readings need only agree within 64 MiB or 2 %.
TEST (FreeDiskSpace, TheRealReadingAgreesWithDf)
{
    struct RealDisk
    {
        RealDisk() : standIn (std::exchange (corvanta::freeSpaceStandIn, nullptr)) {}
        ~RealDisk() { corvanta::freeSpaceStandIn = standIn; }
        std::function<juce::int64 (const juce::File&)> standIn;
    } realDisk;

    testsupport::TempFolder temp;
    struct Case
    {
        const char* name;
        juce::File asked;    // what the engine is asked about
        juce::File measured; // the folder df reads
    };
    std::vector<Case> cases = {
        { "a folder", temp.root, temp.root },
        { "a file not written yet, in folders not made yet", temp.root.getChildFile ("Downloads/work/QMer.zip"), temp.root },
    };
    const juce::File shared ("/dev/shm");
    if (shared.isDirectory())
        cases.push_back ({ "a folder on a memory file system", shared, shared });

    for (const auto& c : cases)
    {
        const auto ours = corvanta::freeDiskBytes (c.asked);
        const auto theirs = availableByDf (c.measured);
        ASSERT_GE (theirs, 0) << c.name << ": df gave no figure";
        const auto tolerance = juce::jmax<juce::int64> ((juce::int64) 64 << 20, theirs / 50);
        EXPECT_GE (ours, 0) << c.name;
        EXPECT_LE (std::abs (ours - theirs), tolerance) << c.name << ": ours " << ours << ", df " << theirs;
    }
}
