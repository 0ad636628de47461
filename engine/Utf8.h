#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Strict UTF-8: over-long forms, surrogates, values above U+10FFFF, stray continuation bytes and cut
// sequences are invalid. Each maximal invalid part becomes one U+FFFD, so valid text around it stays.
namespace corvanta::utf8
{
inline constexpr juce::juce_wchar replacement = 0xFFFD;

// Decodes the code point at `p` and moves `p` past it; an invalid part gives `replacement`.
// `p` must be below `end`.
juce::juce_wchar next (const unsigned char*& p, const unsigned char* end);

// Appends the UTF-8 form of a code point (a valid scalar value) to `out`.
void append (std::string& out, juce::juce_wchar c);

// Bytes as text: NUL, which a JUCE string cannot hold, is replaced too.
juce::String decode (const void* data, size_t size);

// A NUL-terminated C text from a library or the system; a null pointer gives "".
juce::String decode (const char* text);
} // namespace corvanta::utf8
