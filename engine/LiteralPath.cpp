#include "LiteralPath.h"

namespace corvanta
{
bool joinInside (const juce::File& folder, const juce::String& relative, juce::File& out)
{
    out = juce::File();
    const auto base = folder.getFullPathName();
    if (!base.startsWithChar ('/') || relative.startsWithChar ('/'))
        return false;

    juce::StringArray parts;
    parts.addTokens (relative, "/", {});
    juce::String path = base;
    bool named = false;
    for (const auto& part : parts)
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return false;
        path = juce::File::addTrailingSeparator (path) + part;
        named = true;
    }
    if (!named)
        return false;
    // Built from the text itself: the constructor and getChildFile would read a leading "~" as home.
    out = juce::File::createFileWithoutCheckingPath (path);
    return true;
}
} // namespace corvanta
