// A stand-in for a disk or share whose reads hang, loaded into a program with LD_PRELOAD:
// every read of a file whose path ends with $STALL_READ_SUFFIX sleeps, for $STALL_READ_SECONDS
// seconds (0, empty or unset: for ever), before it is done. Other files read as usual. The first
// held read says so on standard error ("stall-read: holding a read of PATH"), once.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
using ReadFunction = ssize_t (*) (int, void*, size_t);
using PreadFunction = ssize_t (*) (int, void*, size_t, off_t);

std::atomic<bool> announced { false };

// Whether the descriptor's file is the one to hold. Any thread.
bool held (int fd)
{
    const char* suffix = std::getenv ("STALL_READ_SUFFIX");
    if (suffix == nullptr || *suffix == '\0')
        return false;
    char link[64];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    char path[4096];
    const auto length = readlink (link, path, sizeof (path) - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    const auto suffixLength = std::strlen (suffix);
    if ((size_t) length < suffixLength || std::strcmp (path + length - (ssize_t) suffixLength, suffix) != 0)
        return false;
    if (! announced.exchange (true))
    {
        std::fprintf (stderr, "stall-read: holding a read of %s\n", path);
        std::fflush (stderr);
    }
    return true;
}

// The calling thread sleeps as the hung read would.
void stall()
{
    const char* text = std::getenv ("STALL_READ_SECONDS");
    const long seconds = text == nullptr ? 0 : std::strtol (text, nullptr, 10);
    if (seconds > 0)
    {
        unsigned left = (unsigned) seconds;
        while (left > 0)
            left = sleep (left);
        return;
    }
    for (;;)
        sleep (3600);
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C"
{
ssize_t read (int fd, void* buffer, size_t size)
{
    static const auto real = next<ReadFunction> ("read");
    if (held (fd))
        stall();
    return real (fd, buffer, size);
}

ssize_t __read_chk (int fd, void* buffer, size_t size, size_t)
{
    return read (fd, buffer, size);
}

ssize_t pread (int fd, void* buffer, size_t size, off_t offset)
{
    static const auto real = next<PreadFunction> ("pread");
    if (held (fd))
        stall();
    return real (fd, buffer, size, offset);
}

ssize_t pread64 (int fd, void* buffer, size_t size, off_t offset)
{
    static const auto real = next<PreadFunction> ("pread64");
    if (held (fd))
        stall();
    return real (fd, buffer, size, offset);
}
}
