#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// The one JSON reader for everything the engine and the application parse: stores, the catalog
// and its cache, the page's messages and answers. It reads what JUCE's parser reads (also its
// leniencies: trailing text, trailing commas, single-quoted values), but it refuses nesting deeper
// than `maxDepth` before descending into it, keeps integers too long for 64 bits as floating-point
// numbers, joins UTF-16 surrogate-pair escapes into one character and decodes the bytes strictly
// (each invalid part, and each unpaired surrogate escape, becomes U+FFFD).
namespace corvanta::json
{
// Far deeper than any document of ours (the catalog nests four levels, a page message five).
inline constexpr int maxDepth = 64;

// Reads UTF-8 JSON text (a leading byte-order mark is skipped) into `out`: an object or an array,
// or with `anyValue` any JSON value. False with `error` set when the text does not read. Any thread.
[[nodiscard]] bool read (std::string_view utf8, juce::var& out, juce::String& error, bool anyValue = false);

// An object or array read from the text; void when it does not read.
juce::var parse (const juce::String& text);

// An object or array read from a whole file; void when the file is missing, larger than
// `fileLimit`, unreadable or does not read.
juce::var parseFile (const juce::File& file);
inline constexpr size_t fileLimit = 16 * 1024 * 1024;

// Any JSON value read from the text; void when it does not read.
juce::var parseValue (std::string_view utf8);
} // namespace corvanta::json
