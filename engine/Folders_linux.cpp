#include "Folders.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvanta
{
namespace
{
constexpr mode_t folderMode = 0755;
constexpr mode_t ownerOnlyMode = 0700;

// Makes one folder; a default ACL of its parent can still have granted more than the mode asked
// for, so that is taken away on the folder itself (a link put in its place is not followed).
bool makeOne (const std::string& path, mode_t mode)
{
    if (::mkdir (path.c_str(), mode) != 0)
    {
        struct stat info {};
        // Made by someone else meanwhile: theirs, and left as it is.
        return errno == EEXIST && ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    }
    const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const mode_t beyond = 07777 & ~mode;
    const bool narrowed = ::fstat (fd, &info) == 0
                          && ((info.st_mode & beyond) == 0 || ::fchmod (fd, info.st_mode & 07777 & ~beyond) == 0);
    ::close (fd);
    return narrowed;
}
} // namespace

bool createFolder (const juce::File& folder, bool ownerOnly)
{
    if (folder == juce::File())
        return false;

    // The missing folders, nearest first; made from the top down.
    std::vector<std::string> missing;
    for (auto f = folder; ! f.isDirectory(); f = f.getParentDirectory())
    {
        if (f.getParentDirectory() == f)
            return false;
        missing.push_back (f.getFullPathName().toStdString());
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (! makeOne (*it, ownerOnly && it + 1 == missing.rend() ? ownerOnlyMode : folderMode))
            return false;
    return true;
}
} // namespace corvanta
