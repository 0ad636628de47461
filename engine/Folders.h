#pragma once

#include <juce_core/juce_core.h>

namespace corvanta
{
// Creates the folder and every missing folder above it, none writable by group or others whatever
// the umask or a default ACL would let through: root runs programs from some of them, and anyone
// who could write there could swap what runs. Folders that already exist are left as they are.
// With `ownerOnly` the folder itself (when made here) is closed to everyone else, so that nothing
// put below it can be reached, let alone changed, before it has been checked. True when the
// folder exists once done. Any thread.
[[nodiscard]] bool createFolder (const juce::File& folder, bool ownerOnly = false);
} // namespace corvanta
