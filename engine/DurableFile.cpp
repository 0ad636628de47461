/*
 * Collects temporary files written beside their targets, flushes them together, then renames each
 * over its target in write order; any temporary still named when the list goes is deleted.
 */
#include "DurableFile.h"

namespace corvanta
{
PendingFiles::~PendingFiles()
{
    for (const auto& written : files)
        if (written.temporary != juce::File())
            written.temporary.deleteFile();
}

bool PendingFiles::write (const juce::File& file, const void* data, size_t size)
{
    juce::File temporary;
    if (!writeTemporary (file, data, size, temporary))
        return false;
    files.push_back ({temporary, file});
    return true;
}

bool PendingFiles::flush() const
{
    for (const auto& written : files)
        if (!flushFile (written.temporary))
            return false;
    return true;
}

bool PendingFiles::place (const std::function<bool()>& mayContinue)
{
    for (auto& written : files)
    {
        if (written.temporary == juce::File())
            continue;
        if ((mayContinue && !mayContinue()) || !renameOver (written.temporary, written.file))
            return false;
        // An empty name marks the file placed, so a repeated place skips it and the destructor
        // leaves the renamed file alone.
        written.temporary = juce::File();
    }
    return true;
}
} // namespace corvanta
