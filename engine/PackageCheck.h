#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

// What an unpacked package may hold before anything of it is installed or run, and the removal of
// whole folders that installing and uninstalling share. Everything here walks with the standard
// library: JUCE's iterator skips names made only of dots. Any thread, lock not held.
namespace corvanta
{
// Whether every listed entry name stays inside the folder it is unpacked into: none is
// absolute or climbs with "..". An empty list holds nothing to install and fails.
[[nodiscard]] bool namesStayInside (const std::vector<std::string>& names);

// The walks below ask it before each entry: false (a stop request) ends the walk, which then fails,
// so that a large package's checks do not hold a stop up. Empty: never stops.
using KeepWalking = std::function<bool()>;

// Whether the folder holds nothing but the listed entries (and the folders above them), each a
// regular file, a folder or a link. Clears set-user-id and set-group-id bits and group and others'
// write access on the way.
[[nodiscard]] bool holdsOnlyListed (const juce::File& folder, const std::vector<std::string>& names,
                                    const KeepWalking& keepWalking = {});

// Whether everything below the folder is a regular file, a folder or a link. Clears the same bits
// as holdsOnlyListed on the way: the programs found there are run.
[[nodiscard]] bool holdsOnlyPlainEntries (const juce::File& folder, const KeepWalking& keepWalking = {});

// Whether every link below the folder (at any depth, hidden or not) lands inside it.
[[nodiscard]] bool linksStayInside (const juce::File& folder, const KeepWalking& keepWalking = {});

// Whether `relative`, followed from `root` one part at a time as the system would (links met on
// the way included), stays inside `root`.
[[nodiscard]] bool followsInside (const juce::File& root, const juce::String& relative);

// Moves a file or folder to a path that does not exist yet, in one rename; false when that cannot
// be done (another file system, for one), and then nothing has moved.
[[nodiscard]] bool moveInOneStep (const juce::File& from, const juce::File& to);

// Removes a file or folder with everything below it, links themselves but never their targets.
[[nodiscard]] bool removeAll (const juce::File& file);
} // namespace corvanta
