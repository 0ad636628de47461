#pragma once

#include <juce_core/juce_core.h>

namespace corvanta
{
// Copies one regular file into another in large pieces, letting the kernel move the bytes where
// it can, so that a caller can report progress and honour a stop between pieces.
// Worker thread, lock not held.
class FileCopy
{
public:
    // Opens the source (a regular file, never waiting on a pipe) and creates or empties the destination.
    FileCopy (const juce::File& source, const juce::File& destination);
    ~FileCopy();

    // Large enough that a copy costs little more than the kernel's own, small enough that a stop
    // request or a progress report waits only a few milliseconds.
    static constexpr juce::int64 largestPiece = (juce::int64) 8 << 20;

    bool openedOk() const { return in >= 0 && out >= 0; }
    juce::int64 sourceLength() const { return length; }

    // Copies the next piece of at most `most` bytes: the bytes copied, 0 at the end of the source,
    // -1 when it failed.
    juce::int64 copyPiece (juce::int64 most = largestPiece);

    // Whether the last failed piece failed writing the destination (a full disk, a file-size limit).
    bool writeFailed() const { return failedWriting; }

private:
    int in = -1, out = -1;
    juce::int64 length = 0;
    juce::int64 copiedSoFar = 0; // by the kernel
    bool kernelCopy = true;      // false once the kernel refused or ended early, from then on read and write
    bool failedWriting = false;
    juce::HeapBlock<char> buffer;

    JUCE_DECLARE_NON_COPYABLE (FileCopy)
};

// Makes a write past the process's file-size limit fail with EFBIG, to be reported as any failed
// write, instead of ending the program by SIGXFSZ. Any thread; the engine's constructor calls it.
void ignoreFileSizeSignal();
} // namespace corvanta
