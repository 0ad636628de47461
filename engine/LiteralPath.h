#pragma once

#include <juce_core/juce_core.h>

namespace corvanta
{
// Joins names from outside (package file names, entries of a package, bundle names) inside
// `folder` as they are written: a leading "~" is a name, never a home folder.
// Parts are separated by "/"; empty and "." parts add nothing. False, with `out` unset, for an
// unset folder, an absolute path, a ".." part or a path that names nothing. Any thread.
[[nodiscard]] bool joinInside (const juce::File& folder, const juce::String& relative, juce::File& out);
} // namespace corvanta
