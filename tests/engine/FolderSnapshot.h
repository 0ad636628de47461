#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// What a bundle or presets folder holds, for tests that stop a replace or removal part way.
namespace foldertest
{
namespace fs = std::filesystem;

// Every entry below the folder with what it holds (a file's bytes, a link's target), one a line,
// sorted; "<absent>" when nothing is there. Links are never followed.
inline std::string snapshot (const juce::File& folder)
{
    const fs::path root (folder.getFullPathName().toStdString());
    std::error_code error;
    if (!fs::exists (fs::symlink_status (root, error)))
        return "<absent>";
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator (root, error); !error && it != fs::recursive_directory_iterator();
         it.increment (error))
    {
        const auto& path = it->path();
        auto line = path.lexically_relative (root).string();
        if (it->is_symlink())
            line += " -> " + fs::read_symlink (path, error).string();
        else if (it->is_regular_file())
        {
            std::ifstream in (path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            line += " = " + bytes.str();
        }
        else if (it->is_directory())
            line += "/";
        lines.push_back (line);
    }
    if (error)
        lines.push_back ("<unreadable>");
    std::sort (lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// Deletes every other file below the folder, as a kill midway through deleting it leaves it.
inline void deleteHalf (const juce::File& folder)
{
    std::error_code error;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator (folder.getFullPathName().toStdString(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment (error))
        if (it->is_regular_file() && !it->is_symlink())
            files.push_back (it->path());
    std::sort (files.begin(), files.end());
    for (size_t i = 0; i < files.size(); i += 2)
        fs::remove (files[i], error);
}

// The names in a folder that begin with a dot: leftovers of a replace or removal.
inline juce::StringArray hiddenIn (const juce::File& folder)
{
    juce::StringArray names;
    std::error_code error;
    for (auto it = fs::directory_iterator (folder.getFullPathName().toStdString(), error);
         !error && it != fs::directory_iterator(); it.increment (error))
        if (it->path().filename().string().rfind (".", 0) == 0)
            names.add (it->path().filename().string());
    names.sort (false);
    return names;
}
} // namespace foldertest
