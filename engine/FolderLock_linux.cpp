#include "FolderLock.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvanta
{
// The open folder that holds the kernel lock; closed (and the lock with it) when the last engine
// of this process that shares it goes.
struct FolderLock::Held
{
    explicit Held (int f) : fd (f) {}
    ~Held() { ::close (fd); }
    const int fd;
};

namespace
{
using FileId = std::pair<dev_t, ino_t>;

// The locks this process holds, by folder. A flock belongs to one open of the folder, so a second
// open of it in this process would be refused by the first: it shares the first one instead.
std::mutex registryMutex;
std::map<FileId, std::weak_ptr<FolderLock::Held>>& registry()
{
    static std::map<FileId, std::weak_ptr<FolderLock::Held>> held;
    return held;
}
} // namespace

FolderLock::FolderLock() = default;
FolderLock::~FolderLock() = default;

bool FolderLock::tryTake (const juce::File& folder)
{
    if (held != nullptr)
        return true;
    // The folder itself is locked: no file is left in it. Closed on exec, so that an installer or a
    // tool started meanwhile does not keep the folder locked.
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    // A folder that cannot be opened cannot be written either: there is nothing to guard.
    if (fd < 0)
        return true;
    struct stat info;
    if (::fstat (fd, &info) != 0)
    {
        ::close (fd);
        return true;
    }

    const std::lock_guard<std::mutex> guard (registryMutex);
    auto& known = registry()[{ info.st_dev, info.st_ino }];
    if (auto shared = known.lock())
    {
        ::close (fd);
        held = std::move (shared);
        return true;
    }
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Only a lock held elsewhere refuses. A file system that cannot lock a folder (NFS takes a
        // flock as a byte-range lock, which a folder opened to read cannot have) works as before.
        const bool heldElsewhere = errno == EWOULDBLOCK;
        ::close (fd);
        return ! heldElsewhere;
    }
    held = std::make_shared<Held> (fd);
    known = held;
    return true;
}

void FolderLock::release()
{
    if (held != nullptr)
        ::flock (held->fd, LOCK_UN);
}
} // namespace corvanta
