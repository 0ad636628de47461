#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace corvanta
{
// The data folder belongs to one process at a time: recovery, removals, jobs and store and cache
// writes act on it and on the plug-in folders only while this lock is held. It is a kernel lock on the
// folder itself, released when the process ends however it ends, even past a kill; engines
// of one process share it, so that a second engine on the same folder (a restart in a test, the
// self-test) is not locked out by the first.
class FolderLock
{
public:
    FolderLock();
    ~FolderLock();

    // Takes the lock on `folder` unless another process holds it; never waits. True once held. A
    // folder that cannot be opened has nothing to guard and counts as held. Any thread.
    [[nodiscard]] bool tryTake (const juce::File& folder);

    // Lets the lock go at once, for every engine of this process that shares it. Any thread.
    void release();

    // The open folder; shared by the engines of this process that hold the same folder.
    struct Held;

private:
    std::shared_ptr<Held> held;

    JUCE_DECLARE_NON_COPYABLE (FolderLock)
};
} // namespace corvanta
