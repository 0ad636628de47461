/*
 * Copies a regular file piece by piece: the constructor opens both ends, then the caller calls
 * copyPiece until it returns 0 or -1, reading writeFailed after a -1. Each piece first goes
 * through copy_file_range; once the kernel refuses or stops early, every later piece is read into
 * a 1 MiB heap buffer and written out whole by writeAll.
 */
#include "FileCopy.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta
{
namespace
{
// An 8 MiB piece on the fallback path takes up to eight reads of this size.
constexpr size_t bufferBytes = 1024u * 1024u;

void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    // Reset to -1 so the destructor's second close of a descriptor the constructor already closed
    // does nothing.
    fd = -1;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure; otherwise this loop would never end.
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace

FileCopy::FileCopy (const juce::File& source, const juce::File& destination)
{
    in = ::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    // O_NONBLOCK on open keeps a FIFO from blocking; anything that is not a regular file leaves
    // openedOk false.
    if (in < 0 || ::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        closeFd (in);
        return;
    }
    length = (juce::int64) info.st_size;
    out = ::open (destination.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        closeFd (in);
}

FileCopy::~FileCopy()
{
    closeFd (in);
    closeFd (out);
}

juce::int64 FileCopy::copyPiece (juce::int64 most)
{
    failedWriting = false;
    if (! openedOk())
        return -1;
    // For example, 0 becomes 1 and 20 MiB becomes 8 MiB.
    const auto pieceBytes = (size_t) juce::jlimit<juce::int64> (1, largestPiece, most);

    while (kernelCopy)
    {
        const auto n = ::copy_file_range (in, nullptr, out, nullptr, pieceBytes, 0);
        if (n > 0)
        {
            copiedSoFar += n;
            return (juce::int64) n;
        }
        // The end counts only once the kernel has copied at least the length fstat reported.
        if (n == 0 && copiedSoFar >= length)
            return 0;
        // Some file systems end a kernel copy early; reading on finds the source's true end.
        if (n == 0)
        {
            kernelCopy = false;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        {
            failedWriting = true;
            return -1;
        }
        // Not offered for this pair of files (other file systems, old kernels): copy through memory.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
            return -1;
        // Both descriptors' file offsets have already advanced past the kernel's copy, so read and
        // write carry on from there.
        kernelCopy = false;
    }

    if (buffer == nullptr)
        buffer.malloc (bufferBytes);
    juce::int64 copied = 0;
    while ((size_t) copied < pieceBytes)
    {
        const auto n = ::read (in, buffer.get(), juce::jmin (bufferBytes, pieceBytes - (size_t) copied));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // At the end of the source this returns the bytes of this piece so far, or 0 if there were
        // none.
        if (n == 0)
            return copied;
        if (!writeAll (out, buffer.get(), (size_t) n))
        {
            failedWriting = true;
            return -1;
        }
        copied += n;
    }
    return copied;
}

void ignoreFileSizeSignal()
{
    ::signal (SIGXFSZ, SIG_IGN);
}
} // namespace corvanta
