#include "FileCopy.h"
#include "TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// While 0 or more, the kernel copy below lets that many more calls through and then reports the end
// of the source, as some file systems do before the real end.
std::atomic<int> kernelCallsBeforeEarlyEnd { -1 };
} // namespace

// Takes the place of the C library's function for this test program, so that the engine's copy
// meets a kernel copy that ends early; otherwise it asks the kernel as the C library would.
extern "C" ssize_t copy_file_range (int inFd, loff_t* inOffset, int outFd, loff_t* outOffset, size_t length,
                                    unsigned int flags) noexcept
{
    if (kernelCallsBeforeEarlyEnd.load() == 0)
        return 0;
    if (kernelCallsBeforeEarlyEnd.load() > 0)
        --kernelCallsBeforeEarlyEnd;
    return (ssize_t) ::syscall (SYS_copy_file_range, inFd, inOffset, outFd, outOffset, length, flags);
}

TEST (FileCopy, AKernelCopyThatEndsEarlyIsFinishedThroughMemory)
{
    testsupport::TempFolder temp;
    // Larger than one piece, so that the early end can also come after a piece the kernel copied.
    juce::MemoryBlock data ((size_t) 9 * 1024 * 1024 + 12345);
    juce::Random (7).fillBitsRandomly (data.getData(), data.getSize());
    const auto source = temp.root.getChildFile ("source.bin");
    ASSERT_TRUE (source.replaceWithData (data.getData(), data.getSize()));

    struct Case
    {
        const char* name;
        int callsBeforeEarlyEnd;
    };
    const Case cases[] = {
        { "ends at once", 0 },
        { "ends after one piece", 1 },
        { "never ends early", -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto destination = temp.root.getChildFile (juce::String ("copy ") + c.name);
        juce::int64 total = 0;
        {
            corvanta::FileCopy copy (source, destination);
            ASSERT_TRUE (copy.openedOk());
            kernelCallsBeforeEarlyEnd = c.callsBeforeEarlyEnd;
            for (int pieces = 0; pieces < 100; ++pieces)
            {
                const auto got = copy.copyPiece();
                ASSERT_GE (got, 0);
                if (got == 0)
                    break;
                total += got;
            }
            kernelCallsBeforeEarlyEnd = -1;
        }
        EXPECT_EQ (total, (juce::int64) data.getSize());
        juce::MemoryBlock copied;
        ASSERT_TRUE (destination.loadFileAsData (copied));
        EXPECT_TRUE (copied == data) << "the copy holds the whole source";
    }
}

// A piece that cannot be written (here past the file-size limit) fails as a failed write, whether the
// kernel or the copy through memory meets it, and the piece is never larger than asked.
TEST (FileCopy, AFailedWriteIsReportedAsSuch)
{
    testsupport::TempFolder temp;
    juce::MemoryBlock data ((size_t) 3 * 1024 * 1024);
    juce::Random (9).fillBitsRandomly (data.getData(), data.getSize());
    const auto source = temp.root.getChildFile ("source.bin");
    ASSERT_TRUE (source.replaceWithData (data.getData(), data.getSize()));

    for (const int callsBeforeEarlyEnd : {-1, 0})
    {
        SCOPED_TRACE (callsBeforeEarlyEnd < 0 ? "kernel copy" : "copy through memory");
        corvanta::FileCopy copy (source, temp.root.getChildFile ("copy " + juce::String (callsBeforeEarlyEnd)));
        ASSERT_TRUE (copy.openedOk());
        kernelCallsBeforeEarlyEnd = callsBeforeEarlyEnd;
        juce::int64 got = 0;
        {
            const testsupport::FileSizeLimit limit (1024 * 1024);
            for (int pieces = 0; pieces < 100 && (got = copy.copyPiece (256 * 1024)) > 0; ++pieces)
                EXPECT_LE (got, 256 * 1024);
        }
        kernelCallsBeforeEarlyEnd = -1;
        EXPECT_EQ (got, -1);
        EXPECT_TRUE (copy.writeFailed());
    }
}
