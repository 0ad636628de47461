#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace corvanta
{
// Strict JSON text for everything the host sends to the page. Stateless; any thread, no lock.
//
// Every parser that follows the JSON standard accepts the result, and so does a script: every
// character below U+0020, U+007F to U+009F, U+2028 and U+2029 is written as a \uXXXX escape,
// as are '"' and '\\'; other text stays UTF-8, with each byte of a malformed sequence read as
// U+FFFD. The text is one line without spaces. Values that JSON cannot hold (undefined, methods,
// binary data, objects other than DynamicObject, NaN and the infinities) are written as null,
// as are values nested deeper than `maxJsonDepth` (only a cycle gets there).

inline constexpr int maxJsonDepth = 256;

// `value` as JSON text.
juce::String writeJson (const juce::var& value);

// One JSON string literal, quotes included, for UTF-8 bytes (a zero byte is U+0000).
std::string quoteJsonUtf8 (std::string_view utf8);
juce::String quoteJson (const juce::String& text);
} // namespace corvanta
