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

    bool openedOk() const { return in >= 0 && out >= 0; }
    juce::int64 sourceLength() const { return length; }

    // Copies the next piece: the bytes copied, 0 at the end of the source, -1 when it failed.
    juce::int64 copyPiece();

private:
    int in = -1, out = -1;
    juce::int64 length = 0;
    juce::int64 copiedSoFar = 0; // by the kernel
    bool kernelCopy = true;      // false once the kernel refused or ended early, from then on read and write
    juce::HeapBlock<char> buffer;

    JUCE_DECLARE_NON_COPYABLE (FileCopy)
};
} // namespace corvanta
