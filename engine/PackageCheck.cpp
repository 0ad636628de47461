#include "PackageCheck.h"

#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace corvanta
{
namespace
{
constexpr int maxLinkDepth = 32;

fs::path pathOf (const juce::File& file)
{
    return fs::path (file.getFullPathName().toStdString());
}

// Splits on every separator the name may carry ("/", and "\\" as some archivers write it).
bool climbsOrIsAbsolute (const std::string& name)
{
    if (! name.empty() && (name.front() == '/' || name.front() == '\\'))
        return true;
    size_t start = 0;
    for (;;)
    {
        const auto end = name.find_first_of ("/\\", start);
        if (name.compare (start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// The place a listed name lands, relative to the folder: "/"-joined parts without empty or "." parts.
std::string landingOf (const std::string& name)
{
    std::string joined;
    size_t start = 0;
    while (start <= name.size())
    {
        auto end = name.find ('/', start);
        if (end == std::string::npos)
            end = name.size();
        const auto part = name.substr (start, end - start);
        if (! part.empty() && part != ".")
            joined += (joined.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return joined;
}

// Clears set-user-id and set-group-id bits and write access for group and others: nothing
// installed ever carries them, whatever mode the package gave or the umask let through.
bool clearSpecialBits (const fs::path& path, fs::perms perms)
{
    const auto special = fs::perms::set_uid | fs::perms::set_gid | fs::perms::group_write | fs::perms::others_write;
    if ((perms & special) == fs::perms::none)
        return true;
    std::error_code error;
    fs::permissions (path, special, fs::perm_options::remove, error);
    return ! error;
}

// Walks below `root` without following links, clearing special bits and others' write on the way;
// false at the first entry that is not a regular file, a folder or a link, or whose relative path
// `allowed` refuses.
bool walkPlain (const fs::path& root, const std::function<bool (const std::string&)>& allowed,
                const KeepWalking& keepWalking)
{
    const auto prefix = root.native().size() + 1;
    std::error_code error;
    fs::recursive_directory_iterator it (root, fs::directory_options::none, error);
    for (const fs::recursive_directory_iterator end; ! error && it != end; it.increment (error))
    {
        if (keepWalking && ! keepWalking())
            return false;
        const auto status = it->symlink_status (error);
        if (error || ! allowed (it->path().native().substr (prefix)))
            return false;
        const auto type = status.type();
        if (type == fs::file_type::regular || type == fs::file_type::directory)
        {
            if (! clearSpecialBits (it->path(), status.permissions()))
                return false;
        }
        else if (type != fs::file_type::symlink)
        {
            return false; // pipes, devices, sockets
        }
    }
    return ! error;
}

// Follows a link's target from `dir` one part at a time, as the system would, following
// links met on the way; false when a step leaves `root`, the target is absolute or links loop.
bool resolveInside (const fs::path& root, const fs::path& dir, const fs::path& target, int depth, fs::path& landed)
{
    if (depth > maxLinkDepth || target.empty() || target.is_absolute() || target.has_root_path())
        return false;

    auto current = dir;
    for (const auto& part : target)
    {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            if (current == root)
                return false;
            current = current.parent_path();
            continue;
        }

        const auto next = current / part;
        std::error_code error;
        if (fs::is_symlink (fs::symlink_status (next, error)))
        {
            const auto linked = fs::read_symlink (next, error);
            fs::path through;
            if (error || ! resolveInside (root, current, linked, depth + 1, through))
                return false;
            current = through;
        }
        else
        {
            current = next;
        }
    }
    landed = current;
    return true;
}
} // namespace

bool namesStayInside (const std::vector<std::string>& names)
{
    if (names.empty())
        return false;
    for (const auto& name : names)
        if (climbsOrIsAbsolute (name))
            return false;
    return true;
}

bool holdsOnlyListed (const juce::File& folder, const std::vector<std::string>& names, const KeepWalking& keepWalking)
{
    // Every listed place and the folders above it: unpacking creates those too.
    std::set<std::string> listed;
    for (const auto& name : names)
    {
        auto place = landingOf (name);
        while (! place.empty() && listed.insert (place).second)
        {
            const auto slash = place.rfind ('/');
            place = slash == std::string::npos ? std::string() : place.substr (0, slash);
        }
    }
    const auto isListed = [&listed] (const std::string& place) { return listed.count (place) != 0; };
    return walkPlain (pathOf (folder), isListed, keepWalking);
}

bool holdsOnlyPlainEntries (const juce::File& folder, const KeepWalking& keepWalking)
{
    const auto anyPlace = [] (const std::string&) { return true; };
    return walkPlain (pathOf (folder), anyPlace, keepWalking);
}

bool linksStayInside (const juce::File& folder, const KeepWalking& keepWalking)
{
    const auto root = pathOf (folder);
    std::error_code error;
    fs::recursive_directory_iterator it (root, fs::directory_options::none, error);
    for (const fs::recursive_directory_iterator end; ! error && it != end; it.increment (error))
    {
        if (keepWalking && ! keepWalking())
            return false;
        if (! fs::is_symlink (it->symlink_status (error)) || error)
            continue;
        const auto& link = it->path();
        const auto target = fs::read_symlink (link, error);
        fs::path landed;
        if (error || ! resolveInside (root, link.parent_path(), target, 0, landed))
            return false;
    }
    return ! error;
}

bool followsInside (const juce::File& root, const juce::String& relative)
{
    const auto base = pathOf (root);
    fs::path landed;
    return resolveInside (base, base, fs::path (relative.toStdString()), 0, landed);
}

bool moveInOneStep (const juce::File& from, const juce::File& to)
{
    std::error_code error;
    if (fs::exists (fs::symlink_status (pathOf (to), error)))
        return false; // a rename would replace an empty folder there
    fs::rename (pathOf (from), pathOf (to), error);
    return ! error;
}

bool removeAll (const juce::File& file)
{
    std::error_code error;
    fs::remove_all (pathOf (file), error);
    return ! error;
}
} // namespace corvanta
