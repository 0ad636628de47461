#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace corvanta
{
// The SHA-256 of a file's contents as 64 lower-case hex digits. False (and `hex` empty)
// when the file cannot be opened or read to its end, or when `stopRequested` (asked before
// every chunk read) says stop. Any thread, no lock.
[[nodiscard]] bool sha256OfFile (const juce::File& file, juce::String& hex,
                                 const std::function<bool()>& stopRequested = {});

// What a fingerprint check of a file came to.
enum class FingerprintCheck
{
    matches,
    differs, // also a missing or unreadable file
    stopped  // `stopRequested` said stop before the file was read to its end
};

// Checks the file's SHA-256 against `expected`, asking `stopRequested` before every chunk read,
// so that a long check on a slow disk ends at the next chunk when asked. Any thread, no lock.
[[nodiscard]] FingerprintCheck checkSha256 (const juce::File& file, const juce::String& expected,
                                            const std::function<bool()>& stopRequested);

// Whether the file exists and its SHA-256 equals `expected` exactly; a missing or
// unreadable file never matches, whatever `expected` is.
bool fileMatchesSha256 (const juce::File& file, const juce::String& expected);
} // namespace corvanta
