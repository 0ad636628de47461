#include "DiskSpace.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Every test sees a disk with room to spare, whatever this machine's disk holds or other tests
// write meanwhile; the tests of the disk reserve set the room they need.
class PlentyOfRoom : public ::testing::Environment
{
public:
    void SetUp() override
    {
        corvanta::freeSpaceStandIn = [] (const juce::File&) { return std::numeric_limits<juce::int64>::max() / 2; };
    }

    void TearDown() override { corvanta::freeSpaceStandIn = nullptr; }
};

[[maybe_unused]] ::testing::Environment* const plentyOfRoom = ::testing::AddGlobalTestEnvironment (new PlentyOfRoom());
} // namespace
