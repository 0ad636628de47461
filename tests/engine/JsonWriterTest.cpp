/*
 * Tests the engine's JSON writer: quoteJsonUtf8 on raw bytes, quoteJson on a juce::String and
 * writeJson on whole vars. Helpers build one-code-point texts, the four-digit hex used in the
 * expected escapes, the list of characters that must be escaped, and objects from name and value
 * lists. The last test writes a document, hands it to python3's strict json parser through a
 * temporary file and a child process, and compares the code points and values that it prints back.
 */
#include "JsonWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using corvanta::quoteJson;
using corvanta::quoteJsonUtf8;
using corvanta::writeJson;

namespace
{
// A text of one code point, as UTF-8 (U+0000 as a zero byte).
std::string utf8Of (juce::juce_wchar c)
{
    if (c == 0)
        return std::string (1, '\0');
    return juce::String::charToString (c).toStdString();
}

// Hex padded to four digits, as in the writer's escapes; for example 0x1f gives 001f and 0x2028
// stays 2028.
juce::String hex4 (juce::juce_wchar c)
{
    return juce::String::toHexString ((int) c).paddedLeft ('0', 4);
}

// Every character that a parser refuses raw or a script reads as a line end.
std::vector<juce::juce_wchar> charactersToEscape()
{
    // The C0 controls 0x00 to 0x1f, the range 0x7f to 0x9f, and the two Unicode line and paragraph
    // separators: 32 + 33 + 2 = 67 code points.
    std::vector<juce::juce_wchar> list;
    for (juce::juce_wchar c = 0; c < 0x20; ++c)
        list.push_back (c);
    for (juce::juce_wchar c = 0x7f; c <= 0x9f; ++c)
        list.push_back (c);
    list.push_back (0x2028);
    list.push_back (0x2029);
    return list;
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The returned var takes over the DynamicObject and keeps it alive.
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

// Runs python3's json module with strict settings (no control characters in strings, no NaN or
// Infinity) on `text`; its standard output, or "REFUSED ..." when it does not parse.
juce::String strictPython (const juce::String& text, const char* program)
{
    testsupport::TempFolder temp;
    const auto file = temp.root.getChildFile ("document.json");
    // Writes without a byte order mark and without line-end conversion, so the file holds exactly
    // the document's UTF-8.
    if (! file.replaceWithText (text, false, false, nullptr))
        return "cannot write the document";
    // The prelude parses with strict=True, which refuses raw control characters in strings, and
    // with a parse_constant that raises for NaN and Infinity. On refusal it prints REFUSED with
    // the reason and exits, and otherwise the appended program runs with doc.
    const juce::String script = juce::String (R"PY(import json, sys
def refuse(name):
    raise ValueError("not JSON: " + name)
try:
    doc = json.loads(open(sys.argv[1], encoding="utf-8").read(), strict=True, parse_constant=refuse)
except ValueError as error:
    print("REFUSED", error)
    sys.exit(0)
)PY") + program;
    juce::ChildProcess python;
    // When python3 cannot be started, this text is returned, and the caller's comparison then
    // fails on it.
    if (! python.start (juce::StringArray { "python3", "-c", script, file.getFullPathName() }))
        return "python3 did not start";
    // Trimmed so the newline after the last print does not take part in the comparison.
    return python.readAllProcessOutput().trim();
}
} // namespace

TEST (JsonWriter, EscapesEveryCharacterAParserOrAScriptRefuses)
{
    for (const auto c : charactersToEscape())
        EXPECT_EQ (quoteJsonUtf8 (utf8Of (c)), "\"\\u" + hex4 (c).toStdString() + "\"") << "U+" << hex4 (c);
}

TEST (JsonWriter, QuotesTextAsAStringLiteral)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Quote and backslash get backslash escapes while slash and markup stay as they are. Malformed
    // UTF-8 is replaced rather than copied through. Neighbours of the escaped code points, such as
    // U+00A0, U+2027 and U+202A, stay raw.
    const Case cases[] = {
        { "empty", "", "\"\"" },
        { "plain", "Ada Lovelace", "\"Ada Lovelace\"" },
        { "quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"" },
        { "slash and markup stay", "</script>", "\"</script>\"" },
        { "zero byte inside", std::string ("a\0b", 3), "\"a\\u0000b\"" },
        { "BEL in a name", "Ada \a", "\"Ada \\u0007\"" },
        { "line ends", "a\r\nb\tc", "\"a\\u000d\\u000ab\\u0009c\"" },
        { "two-byte UTF-8 stays", "caf\xc3\xa9", "\"caf\xc3\xa9\"" },
        { "U+00A0 stays", "\xc2\xa0", "\"\xc2\xa0\"" },
        { "U+2027 and U+202A stay", "\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\"" },
        { "four-byte UTF-8 stays", "\xf0\x9f\x8e\xb9", "\"\xf0\x9f\x8e\xb9\"" },
        { "stray continuation byte", "a\x80z", "\"a\xef\xbf\xbdz\"" },
        { "byte FF", "\xff", "\"\xef\xbf\xbd\"" },
        { "cut sequence at the end", "a\xc3", "\"a\xef\xbf\xbd\"" },
        { "cut sequence before a quote", "\xe2\x80\"", "\"\xef\xbf\xbd\xef\xbf\xbd\\\"\"" },
        { "overlong slash", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"" },
        { "surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"" },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (quoteJsonUtf8 (c.text), c.expected) << c.name;
        // A juce::String ends at a zero byte and mends malformed UTF-8 itself: the other cases.
        if (c.text.find ('\0') == std::string::npos && c.expected.find ("\xef\xbf\xbd") == std::string::npos)
            EXPECT_EQ (quoteJson (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())).toStdString(),
                       c.expected)
                << c.name << " (as a juce::String)";
    }
}

TEST (JsonWriter, WritesEveryKindOfValue)
{
    // Holds an int, a text and a void, so the array output covers three kinds.
    const juce::Array<juce::var> array { 1, "two", juce::var() };
    // A var that holds a native function, which the writer must turn into null.
    juce::var method (juce::var::NativeFunction ([] (const juce::var::NativeFunctionArgs&) { return juce::var(); }));
    struct Case
    {
        const char* name;
        juce::var value;
        const char* expected;
    };
    // Values that JSON cannot hold (void, undefined, NaN, infinities, methods and binary data)
    // become null. An int64 beyond double's exact range is written with all its digits. Output has
    // no spaces, and object properties keep their insertion order.
    const Case cases[] = {
        { "void", juce::var(), "null" },
        { "undefined", juce::var::undefined(), "null" },
        { "true", true, "true" },
        { "false", false, "false" },
        { "int", -7, "-7" },
        { "int64", (juce::int64) 9007199254740993LL, "9007199254740993" },
        { "double", 1.5, "1.5" },
        { "double without a fraction", 3.0, "3" },
        { "tenth", 0.1, "0.1" },
        { "large double", 1e300, "1e+300" },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), "null" },
        { "infinity", std::numeric_limits<double>::infinity(), "null" },
        { "minus infinity", -std::numeric_limits<double>::infinity(), "null" },
        { "method", method, "null" },
        { "binary", juce::var (juce::MemoryBlock ("ab", 2)), "null" },
        { "array", juce::var (array), "[1,\"two\",null]" },
        { "empty array", juce::var (juce::Array<juce::var>()), "[]" },
        { "empty object", object ({}), "{}" },
        { "object keeps its order",
          object ({ { "z", 1 }, { "a", object ({ { "q\"", "\x07" } }) }, { "m", juce::var (array) } }),
          "{\"z\":1,\"a\":{\"q\\\"\":\"\\u0007\"},\"m\":[1,\"two\",null]}" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (writeJson (c.value), c.expected) << c.name;
}

TEST (JsonWriter, AValueThatContainsItselfEndsInNull)
{
    // The object holds a var of itself, so the writer's descent must be cut off by maxJsonDepth:
    // null is written where the limit is reached, followed by maxJsonDepth + 1 closing braces.
    juce::var cycle (new juce::DynamicObject());
    cycle.getDynamicObject()->setProperty ("self", cycle);
    const auto text = writeJson (cycle);
    // Clearing the property breaks the reference cycle so the object can be freed.
    cycle.getDynamicObject()->clear();
    EXPECT_TRUE (text.endsWith ("{\"self\":null" + juce::String::repeatedString ("}", corvanta::maxJsonDepth + 1)));
}

// What the page receives must parse in a strict parser and give back every character.
TEST (JsonWriter, AStrictParserReadsEveryCharacterBack)
{
    // texts holds one one-character string per code point, and expected holds the codes in the
    // same order.
    juce::Array<juce::var> texts;
    std::vector<juce::juce_wchar> expected;
    for (const auto c : charactersToEscape())
    {
        if (c == 0)
            continue; // a juce::String cannot hold it: quoted below from bytes
        texts.add (juce::String::charToString (c));
        expected.push_back (c);
    }
    for (const juce::juce_wchar c : { (juce::juce_wchar) '"', (juce::juce_wchar) '\\', (juce::juce_wchar) '/',
                                     (juce::juce_wchar) 0xe9, (juce::juce_wchar) 0xfeff, (juce::juce_wchar) 0x1f3b9 })
    {
        texts.add (juce::String::charToString (c));
        expected.push_back (c);
    }
    const auto values =
        juce::Array<juce::var> ({ juce::var(), juce::var::undefined(), true, -7, (juce::int64) 9007199254740993LL, 0.1,
                                 1e300, std::numeric_limits<double>::quiet_NaN() });
    // The quoted zero byte is spliced in as the nul property, ahead of texts and values.
    const auto document = juce::String ("{\"nul\":") + quoteJsonUtf8 (std::string (1, '\0')).c_str() +
                          ",\"texts\":" + writeJson (texts) + ",\"values\":" + writeJson (values) + "}";

    // The program prints the code point of every character in nul and the texts, then True if each
    // text is still one character, then the values as json.dumps writes them.
    const auto output = strictPython (document, R"PY(
print(" ".join(str(ord(c)) for c in doc["nul"] + "".join(doc["texts"])), all(len(t) == 1 for t in doc["texts"]))
print(json.dumps(doc["values"]))
)PY");
    // Begins with 0 for the nul property, then adds each expected code, separated by spaces.
    juce::String codes = "0";
    for (const auto c : expected)
        codes << " " << (int) c;
    // NaN must come back as null, since the strict parser refuses NaN, and both void and undefined
    // must also come back as null.
    EXPECT_EQ (output, codes + " True\n[null, null, true, -7, 9007199254740993, 0.1, 1e+300, null]");

    // The checker itself refuses what the page's parser refuses.
    EXPECT_TRUE (strictPython ("[\"a\x07\"]", "print('parsed')").startsWith ("REFUSED"));
    // A \a escape is not JSON, so the strict parser must refuse it as well.
    EXPECT_TRUE (strictPython ("[\"\\a\"]", "print('parsed')").startsWith ("REFUSED"));
    EXPECT_TRUE (strictPython ("[NaN]", "print('parsed')").startsWith ("REFUSED"));
}
