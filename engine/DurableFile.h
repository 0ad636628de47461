#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace corvanta
{
// Replaces `file` with the bytes in one step: they go to a new temporary file beside it, which is
// flushed to the disk, closed and checked whole before it is renamed over `file`; the folder is
// flushed after the rename. False when any step fails; until the rename the previous file (or
// none) stays as it was, and a failed temporary file is removed. Any thread.
[[nodiscard]] bool replaceFile (const juce::File& file, const void* data, size_t size);

// Makes `to` a second name of the file `from` in one step (a hard link renamed into place), or
// removes `to` when `from` is absent; no byte is read or copied. False when a step fails, leaving
// `to` as it was. Any thread.
[[nodiscard]] bool linkFile (const juce::File& from, const juce::File& to);

// Reads a regular file of at most `limit` bytes whole into `out`. Opened without blocking, so a
// pipe or a device in its place never holds the caller; false for anything but a regular file, a
// larger file or a failed read, with `out` empty. Any thread.
[[nodiscard]] bool readRegularFile (const juce::File& file, size_t limit, juce::MemoryBlock& out);
} // namespace corvanta
