#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corvanta
{
// The bytes in a new temporary file beside `file` (named by `temporary`), checked whole and on
// their way to the disk but not yet flushed (flushFile); `file` is not touched. False when a step
// fails, with nothing left behind. Any thread.
[[nodiscard]] bool writeTemporary (const juce::File& file, const void* data, size_t size, juce::File& temporary);

// Flushes a file's bytes to the disk: once for each new file, before it is renamed into place. Any thread.
[[nodiscard]] bool flushFile (const juce::File& file);

// Renames a file written by writeTemporary over `file` in one step, flushing nothing (flushFolder
// makes the renames of a folder last). False when the rename fails. Any thread.
[[nodiscard]] bool renameOver (const juce::File& temporary, const juce::File& file);

// New contents for files, each replacing its file in one step, in the shape every store and cache
// write has so that no flush happens under the engine lock: write and flush (no lock: a flush can
// take long), then place under the lock (new names only), then flushFolder of their folder with
// the lock released. A reader never finds a half-written file; until its rename each file stays as
// it was. Whatever was written and not placed is removed when this goes. One thread at a time.
class PendingFiles
{
public:
    PendingFiles() = default;
    ~PendingFiles();
    PendingFiles (const PendingFiles&) = delete;
    PendingFiles& operator= (const PendingFiles&) = delete;

    // The bytes meant for `file` in a new temporary file beside it (writeTemporary), not yet
    // flushed; `file` is not touched. False when it fails, leaving nothing of this file behind.
    [[nodiscard]] bool write (const juce::File& file, const void* data, size_t size);

    // Flushes every file written so far to the disk. Called once after the last write, so that
    // the flushes of several files share the disk's work.
    [[nodiscard]] bool flush() const;

    // Renames the written files over theirs in the order they were written, each once `mayContinue`
    // (when set) allows it; reads, writes and flushes nothing. Stops at the first that fails or is
    // not allowed, leaving the rest unplaced. True when every written file is in place.
    [[nodiscard]] bool place (const std::function<bool()>& mayContinue = {});

    bool isEmpty() const { return files.empty(); }

private:
    struct Written
    {
        juce::File temporary, file;
    };
    std::vector<Written> files;
};

// Makes `to` a second name of the file `from` in one step (a hard link renamed into place), or
// removes `to` when `from` is absent; no byte is read or copied and nothing is flushed (see
// flushFolder). False when a step fails, leaving `to` as it was. Any thread.
[[nodiscard]] bool linkFile (const juce::File& from, const juce::File& to);

// Whether the file system of the file `file` gives a file a second name (a hard link): tries one
// under a temporary name beside it and removes it again; nothing is flushed. False on file systems
// without hard links (FAT, exFAT, some shares) and when `file` is absent. Any thread.
[[nodiscard]] bool canLink (const juce::File& file);

// Flushes a folder's names (renames, links, removals) to the disk. Any thread.
[[nodiscard]] bool flushFolder (const juce::File& folder);

// Removes the temporary files that the writers above left in `folder` for one of `names` (a kill
// midway) when the process that made them no longer runs; anything else, and the temporary files
// of a running process, stay. Any thread.
void removeStaleTemporaries (const juce::File& folder, const juce::StringArray& names);

// Reads a regular file of at most `limit` bytes whole into `out`. Opened without blocking, so a
// pipe or a device in its place never holds the caller; false for anything but a regular file, a
// larger file (`tooLarge` then says so) or a failed read, with `out` empty. Any thread.
[[nodiscard]] bool readRegularFile (const juce::File& file, size_t limit, juce::MemoryBlock& out,
                                    bool* tooLarge = nullptr);

// The same into a buffer the caller reuses, for many small files read in a row.
[[nodiscard]] bool readRegularFile (const char* path, size_t limit, std::string& out);

// Test hook, called in place of each flush to the disk (of a file or a folder) on the writing
// thread; its result is the flush's. Unset in the program.
inline std::function<bool (int fd)> flushStandIn;
} // namespace corvanta
