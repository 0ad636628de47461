#pragma once

#include <juce_core/juce_core.h>

namespace corvanta
{
// The SHA-256 of a file's contents as 64 lower-case hex digits. False (and `hex` empty)
// when the file cannot be opened or read to its end. Any thread, no lock.
[[nodiscard]] bool sha256OfFile (const juce::File& file, juce::String& hex);

// Whether the file exists and its SHA-256 equals `expected` exactly; a missing or
// unreadable file never matches, whatever `expected` is.
bool fileMatchesSha256 (const juce::File& file, const juce::String& expected);
} // namespace corvanta
