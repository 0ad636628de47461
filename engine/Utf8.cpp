/*
 * Converts bytes to code points and back. decode passes every sequence through next, which either
 * consumes one well-formed sequence or stops at the first bad byte, and then re-encodes the result
 * with append.
 */
#include "Utf8.h"

#include <cstring>

namespace corvanta::utf8
{
juce::juce_wchar next (const unsigned char*& p, const unsigned char* end)
{
    // The lead byte is always consumed, so each call advances p by at least one byte and decode's
    // loop always ends.
    const unsigned lead = *p++;
    if (lead < 0x80)
        return static_cast<juce::juce_wchar> (lead);

    // The well-formed ranges: the second byte's bounds depend on the lead byte.
    int extra = 0;
    // low and high bound only the first continuation byte; the loop resets them to 80..BF after
    // it. For example, E0 A0 80 gives 0, then 0x20, then (0x20 << 6) | 0 = U+0800.
    unsigned low = 0x80, high = 0xBF, value = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        extra = 1;
        value = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        extra = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // over-long below
        else if (lead == 0xED)
            high = 0x9F; // surrogates above
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        extra = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // over-long below
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    }
    else
    {
        return replacement; // a continuation byte, an over-long lead (C0, C1) or F5 to FF
    }

    for (int i = 0; i < extra; ++i, low = 0x80, high = 0xBF)
    {
        // p is left on the offending byte, so it is read again as a new lead. For example, E2 41
        // gives U+FFFD and then 'A'.
        if (p == end || *p < low || *p > high)
            return replacement; // the bytes read so far are one invalid part; the next byte starts afresh
        value = (value << 6) | (*p++ & 0x3Fu);
    }
    return static_cast<juce::juce_wchar> (value);
}

void append (std::string& out, juce::juce_wchar c)
{
    const auto v = static_cast<uint32_t> (c);
    if (v < 0x80)
    {
        out += static_cast<char> (v);
    }
    else if (v < 0x800)
    {
        out += static_cast<char> (0xC0 | (v >> 6));
        out += static_cast<char> (0x80 | (v & 0x3F));
    }
    else if (v < 0x10000)
    {
        out += static_cast<char> (0xE0 | (v >> 12));
        out += static_cast<char> (0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (v & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (v >> 18));
        out += static_cast<char> (0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (v & 0x3F));
    }
}

juce::String decode (const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*> (data);
    const auto* end = p + size;
    std::string text;
    // This is only a starting size: a single bad byte becomes the three-byte form of U+FFFD, so
    // the output can grow past the input.
    text.reserve (size);
    while (p < end)
    {
        const auto c = next (p, end);
        append (text, c == 0 ? replacement : c);
    }
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

juce::String decode (const char* text)
{
    return text == nullptr ? juce::String() : decode (text, std::strlen (text));
}
} // namespace corvanta::utf8
