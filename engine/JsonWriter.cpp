/*
 * Serialises juce::var values and standalone strings to compact JSON text, building it in a
 * std::string and converting to juce::String only at the end. appendValue recurses over arrays and
 * DynamicObject properties with a depth count, sending strings and property names to appendQuoted.
 * appendQuoted walks the UTF-8 bytes with decode, copying runs of plain characters whole and
 * writing a replacement or an escape for the rest.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace corvanta
{
namespace
{
constexpr const char* replacementCharacter = "\xef\xbf\xbd";

void appendEscape (std::string& out, uint32_t unit)
{
    constexpr const char* hex = "0123456789abcdef";
    const char escape[] = { '\\', 'u', hex[(unit >> 12) & 0xf], hex[(unit >> 8) & 0xf], hex[(unit >> 4) & 0xf],
                            hex[unit & 0xf] };
    out.append (escape, sizeof (escape));
}

// The length of the well-formed UTF-8 sequence at `at` and its code point; 0 when it is malformed
// (a stray or missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t decode (std::string_view text, size_t at, uint32_t& codePoint)
{
    const auto lead = (unsigned char) text[at];
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t smallest = 0;
    // The lead byte's high bits give the length; for E2 80 A8 the code point builds as 2, then
    // 0x80, then (0x80 << 6) | 0x28 = 0x2028.
    if ((lead & 0xe0) == 0xc0)
    {
        length = 2;
        codePoint = lead & 0x1fu;
        smallest = 0x80;
    }
    else if ((lead & 0xf0) == 0xe0)
    {
        length = 3;
        codePoint = lead & 0x0fu;
        smallest = 0x800;
    }
    else if ((lead & 0xf8) == 0xf0)
    {
        length = 4;
        codePoint = lead & 0x07u;
        smallest = 0x10000;
    }
    else
    {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; at is below text.size(), so the
    // subtraction cannot wrap.
    if (length > text.size() - at)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        const auto next = (unsigned char) text[at + i];
        if ((next & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3fu);
    }
    // smallest refuses overlong forms: C0 80 decodes to 0, below 0x80, so it returns 0.
    if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

// Characters that a parser refuses raw (controls) or a script ends a line at (U+2028, U+2029).
bool needsEscape (uint32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

void appendQuoted (std::string& out, std::string_view text)
{
    out += '"';
    // Runs of characters that need nothing are copied whole.
    size_t runStart = 0, at = 0;
    const auto flush = [&] { out.append (text.data() + runStart, at - runStart); };
    while (at < text.size())
    {
        uint32_t c = 0;
        const auto length = decode (text, at, c);
        // Quote and backslash decode as valid characters, so they are tested here to leave the run
        // and get their two-character escapes.
        if (length != 0 && c != '"' && c != '\\' && !needsEscape (c))
        {
            at += length;
            continue;
        }
        flush();
        if (length == 0)
            out += replacementCharacter;
        else if (c == '"' || c == '\\')
            out += { '\\', (char) c };
        else
            appendEscape (out, c);
        // A malformed sequence advances one byte, so every bad byte gets its own U+FFFD.
        at += length == 0 ? 1 : length;
        runStart = at;
    }
    flush();
    out += '"';
}

void appendQuoted (std::string& out, const juce::String& text)
{
    appendQuoted (out, std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

void appendNumber (std::string& out, double number)
{
    if (! std::isfinite (number))
    {
        out += "null";
        return;
    }
    // The shortest text that reads back as the same double, whatever the process's locale.
    char digits[32];
    // to_chars with no format gives the shortest text that reads back as the same double; 32 bytes
    // exceed its longest output.
    const auto written = std::to_chars (digits, digits + sizeof (digits), number);
    out.append (digits, written.ptr);
}

void appendValue (std::string& out, const juce::var& value, int depth)
{
    // Only a value that reaches itself can nest past 256 levels, so the output stays finite.
    if (depth > maxJsonDepth)
    {
        jassertfalse; // a value that contains itself
        out += "null";
        return;
    }
    if (value.isString())
    {
        appendQuoted (out, value.toString());
    }
    else if (value.isBool())
    {
        out += static_cast<bool> (value) ? "true" : "false";
    }
    else if (value.isInt() || value.isInt64())
    {
        // Both integer kinds go through int64, so they print exactly, with no decimal point.
        out += std::to_string (static_cast<juce::int64> (value));
    }
    else if (value.isDouble())
    {
        appendNumber (out, static_cast<double> (value));
    }
    else if (const auto* array = value.getArray())
    {
        out += '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';
            appendValue (out, array->getReference (i), depth + 1);
        }
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        bool first = true;
        // Properties are written in the object's own stored order.
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += ',';
            first = false;
            appendQuoted (out, property.name.toString());
            out += ':';
            appendValue (out, property.value, depth + 1);
        }
        out += '}';
    }
    else
    {
        out += "null";
    }
}
} // namespace

juce::String writeJson (const juce::var& value)
{
    std::string out;
    appendValue (out, value, 0);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

std::string quoteJsonUtf8 (std::string_view utf8)
{
    std::string out;
    out.reserve (utf8.size() + 2);
    appendQuoted (out, utf8);
    return out;
}

juce::String quoteJson (const juce::String& text)
{
    std::string out;
    out.reserve (text.getNumBytesAsUTF8() + 2);
    appendQuoted (out, text);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace corvanta
