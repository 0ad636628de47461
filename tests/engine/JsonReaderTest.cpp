/*
 * Tests the engine's JSON reader against JUCE's own parser and against malformed or extreme input.
 * Small helpers decode bytes as UTF-8, render a var as one-line JSON for comparing, call
 * parseValue for documents of any top-level kind, and name a var's stored kind so that int, int64
 * and double results can be told apart. Each test feeds byte strings through json::parse,
 * json::read, json::parseValue or json::parseFile. It checks the returned var or, for read, the
 * bool result, the output var and the error text. Most tests loop over tables of cases and tag
 * each failure with the case's name or input.
 */
#include "JsonReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <random>
#include <string>

namespace json = corvanta::json;

namespace
{
// Decodes the bytes as UTF-8, so the non-ASCII cases reach both parsers as the same characters.
juce::String utf8 (const char* bytes)
{
    return juce::String::fromUTF8 (bytes);
}

// Uses one line and at most 15 decimal places, so two values compare equal as text only when their
// structure, key order and printed numbers agree.
juce::String text (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}

// Unlike parse, parseValue is used below for documents whose top level is a string, a number, a
// bool or null.
juce::var readAny (const std::string& bytes)
{
    return json::parseValue (bytes);
}

// Returns a fixed name for the var's stored kind; int and int64 are reported apart, which lets the
// tests see where the reader changes number types.
const char* typeOf (const juce::var& v)
{
    if (v.isVoid())
        return "void";
    if (v.isInt())
        return "int";
    if (v.isInt64())
        return "int64";
    if (v.isDouble())
        return "double";
    if (v.isBool())
        return "bool";
    if (v.isString())
        return "string";
    if (v.isArray())
        return "array";
    return v.getDynamicObject() != nullptr ? "object" : "other";
}
} // namespace

// Where JUCE's own parser is safe, the reader gives exactly what it gives: the stores and the
// page depend on its types and its leniencies.
TEST (JsonReader, ReadsWhatJucesParserReads)
{
    // Every document here must be one that JUCE's parser accepts: trailing commas, single quotes,
    // text after the value, unknown escapes, a repeated key and a minus sign set apart by blanks,
    // plus numbers on each side of the 32-bit and 64-bit limits.
    const char* cases[] = {
        "{\"a\": 1, \"b\": [true, false, null], \"c\": {\"d\": \"e\"}}",
        "[1, -2, 2147483647, 2147483648, -2147483648, 9223372036854775807, -9223372036854775807]",
        "[1.5, -0.25, 1e3, 2E-2, 1.e2, 0, -0, 007]",
        "{\"trailing\": [1, 2,], \"comma\": 3,}",
        "{\"single\": 'quoted', \"after\": 1} and text that follows",
        "[\"\\a\\b\\f\\n\\r\\t\\\"\\\\\\/\\'\\q\", \"\\u00e9\\u20AC\"]",
        "{\"a\": 1, \"b\": 2, \"a\": 3}",
        "  \r\n\t[ - 5 ]",
        "[]",
        "{}",
        "[\"caf\xc3\xa9 \xe2\x82\xac\"]",
    };
    for (const auto* c : cases)
    {
        const auto expected = juce::JSON::parse (utf8 (c));
        // A void result from JUCE would make the comparison meaningless, so such a case stops the
        // test instead.
        ASSERT_FALSE (expected.isVoid()) << c;
        const auto got = json::parse (utf8 (c));
        // Equal text could hide an int read as a double, so the items of a top-level array are
        // also compared by stored kind; objects get only the text check.
        EXPECT_EQ (text (got), text (expected)) << c;
        if (const auto* items = got.getArray())
            for (int i = 0; i < items->size(); ++i)
                EXPECT_STREQ (typeOf ((*items)[i]), typeOf ((*expected.getArray())[i])) << c << " item " << i;
    }
}

TEST (JsonReader, RefusesWhatIsNotJson)
{
    // anyValue is passed as read's fourth argument, which lets a top-level value that is not an
    // object or array through.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool anyValue;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"blank", " \r\n", false},
        {"a number where an object or array is wanted", "42", false},
        {"a text where an object or array is wanted", "\"{}\"", false},
        {"unterminated object", "{\"a\": 1", false},
        {"unterminated text", "[\"abc", false},
        {"missing colon", "{\"a\" 1}", false},
        {"missing comma", "[1 2]", false},
        {"empty property name", "{\"\": 1}", false},
        {"unquoted property name", "{a: 1}", false},
        {"escaped NUL", "[\"a\\u0000b\"]", false},
        {"NUL byte", std::string ("[\"a\0b\"]", 7), false},
        {"short unicode escape", "[\"\\u12\"]", false},
        {"minus without digits", "[-x]", false},
        {"letters after digits", "[12ab]", false},
        {"bare word", "[nope]", false},
        {"plus sign", "[+1]", false},
        {"nothing at all", "", true},
    };
    for (const auto& c : cases)
    {
        // Starting from a non-void value shows that a failed read clears out instead of leaving
        // the old value.
        juce::var out = "stale";
        juce::String error;
        EXPECT_FALSE (json::read (c.bytes, out, error, c.anyValue)) << c.name;
        EXPECT_TRUE (out.isVoid()) << c.name;
        EXPECT_TRUE (error.isNotEmpty()) << c.name;
    }
}

TEST (JsonReader, RefusesNestingBeyondTheLimitWithoutDescending)
{
    // Builds depth copies of open, the number 1, then depth copies of close; for objects each
    // level is one property named k.
    const auto nested = [] (int depth, const std::string& open, const std::string& close)
    {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += open;
        s += "1";
        for (int i = 0; i < depth; ++i)
            s += close;
        return s;
    };
    struct Case
    {
        const char* name;
        std::string open, close;
    };
    const Case kinds[] = {{"arrays", "[", "]"}, {"objects", "{\"k\":", "}"}, {"mixed", "[{\"k\":", "}]"}};
    for (const auto& k : kinds)
    {
        // A mixed level opens an array and an object, so it counts twice towards maxDepth. For
        // example, a maxDepth of 100 would give 50 pairs that must pass and 51 that must fail.
        const int per = k.name == std::string ("mixed") ? 2 : 1;
        juce::var out;
        juce::String error;
        // Exactly maxDepth levels must read, and one level more must fail.
        EXPECT_TRUE (json::read (nested (json::maxDepth / per, k.open, k.close), out, error))
            << k.name << ": " << error;
        EXPECT_FALSE (json::read (nested (json::maxDepth / per + 1, k.open, k.close), out, error)) << k.name;
        // The message is matched on the word deeper, so rewording that error breaks this check.
        EXPECT_TRUE (error.contains ("deeper")) << k.name << ": " << error;
        // Far beyond what a recursive parser's stack survives.
        EXPECT_FALSE (json::read (nested (200000, k.open, k.close), out, error)) << k.name;
        // A long run of opening brackets, or of braces for objects, with nothing closed must fail
        // rather than descend or wait for an end.
        EXPECT_FALSE (json::read (std::string (500000, k.open[0]), out, error)) << k.name << ", never closed";
    }
}

TEST (JsonReader, LongNumbersNeverOverflow)
{
    // Thirty nines, well past the 64-bit integer range.
    const auto nines = std::string (30, '9');
    struct Case
    {
        std::string number;
        const char* type;
        double value;
    };
    // Integers that fit a signed 64-bit value stay int64. One past the maximum, or any longer run
    // of digits, becomes a double. Exponents past the double range give an infinity of the same
    // sign, and values below it give zero.
    const Case cases[] = {
        {"9223372036854775807", "int64", 9223372036854775807.0},
        {"-9223372036854775808", "int64", -9223372036854775808.0},
        {"9223372036854775808", "double", 9223372036854775808.0},
        {"18446744073709551616", "double", 18446744073709551616.0},
        {"12345678901234567890", "double", 12345678901234567890.0},
        {nines, "double", 1e30},
        {"-" + nines, "double", -1e30},
        {nines + ".5", "double", 1e30},
        {nines + "e2", "double", 1e32},
        {"1" + std::string (400, '0'), "double", std::numeric_limits<double>::infinity()},
        {"-1e400", "double", -std::numeric_limits<double>::infinity()},
        {"1e-400", "double", 0.0},
        {"0." + std::string (400, '0') + "1", "double", 0.0},
        {"1e99999999999999999999999", "double", std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases)
    {
        // Each number is wrapped in an array because parse wants an object or array at the top.
        const auto v = json::parse ("[" + c.number + "]")[0];
        EXPECT_STREQ (typeOf (v), c.type) << c.number;
        // Infinities are compared exactly; finite values are compared within EXPECT_DOUBLE_EQ's
        // four-ulp tolerance, which allows for rounding of long digit runs.
        if (std::isinf (c.value))
            EXPECT_EQ ((double) v, c.value) << c.number;
        else
            EXPECT_DOUBLE_EQ ((double) v, c.value) << c.number;
    }
}

TEST (JsonReader, JoinsSurrogatePairsAndReplacesWhatIsNotText)
{
    struct Case
    {
        const char* name;
        std::string json;     // inside a one-element array
        const char* expected; // UTF-8
    };
    // Escaped surrogate pairs, in either letter case, join into one character. A surrogate without
    // its partner, and any malformed or out-of-range UTF-8, is replaced instead of being copied
    // through.
    const Case cases[] = {
        {"escaped pair", "\"Ana \\ud83c\\udfb5\"", "Ana \xf0\x9f\x8e\xb5"},
        {"escaped pair in capitals", "\"\\uD834\\uDD1E\"", "\xf0\x9d\x84\x9e"},
        {"highest code point", "\"\\udbff\\udfff\"", "\xf4\x8f\xbf\xbf"},
        {"raw four-byte character", "\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80"},
        {"lone high surrogate", "\"a\\ud83cb\"",
         "a\xef\xbf\xbd"
         "b"},
        {"lone high surrogate at the end", "\"a\\ud83c\"", "a\xef\xbf\xbd"},
        {"lone low surrogate", "\"\\udfb5\"", "\xef\xbf\xbd"},
        {"high then a plain escape", "\"\\ud83c\\u0041\"",
         "\xef\xbf\xbd"
         "A"},
        {"two highs then a low", "\"\\ud83c\\ud83c\\udfb5\"", "\xef\xbf\xbd\xf0\x9f\x8e\xb5"},
        {"raw surrogate bytes", "\"\xed\xa0\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"over-long slash",
         "\"a\xc0\xaf"
         "b\"",
         "a\xef\xbf\xbd\xef\xbf\xbd"
         "b"},
        {"over-long three bytes", "\"\xe0\x80\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"above U+10FFFF", "\"\xf4\x90\x80\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"cut sequence", "\"\xe2\x82\"", "\xef\xbf\xbd"},
        {"stray continuation byte", "\"\x80\"", "\xef\xbf\xbd"},
        {"five-byte form", "\"\xf8\x88\x80\x80\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"escaped non-ASCII character", "\"\\\xc3\xa9\"", "\xc3\xa9"},
    };
    for (const auto& c : cases)
    {
        juce::var out;
        juce::String error;
        // Wrapped in an array because read here requires an object or array at the top.
        ASSERT_TRUE (json::read ("[" + c.json + "]", out, error)) << c.name;
        const auto got = out[0].toString();
        EXPECT_EQ (got, utf8 (c.expected)) << c.name;
        // Besides matching the expected text, the stored string must itself be valid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (got.toRawUTF8(), (int) got.getNumBytesAsUTF8())) << c.name;
    }

    // Property names are read the same way.
    const auto object = json::parse ("{\"\\ud83c\\udfb5\": 1}");
    ASSERT_NE (object.getDynamicObject(), nullptr);
    // The key is looked up by the joined character, so the object must have stored the pair
    // decoded, not as two separate escapes.
    EXPECT_EQ ((int) object[juce::Identifier (utf8 ("\xf0\x9f\x8e\xb5"))], 1);
}

TEST (JsonReader, WhatJucesWriterWritesComesBackAsItWas)
{
    // The object is taken over by value below, which keeps it alive; nothing deletes it here.
    auto* inner = new juce::DynamicObject();
    inner->setProperty (utf8 ("cl\xc3\xa9 \xf0\x9f\x8e\xb5"),
                        utf8 ("\xf0\x9f\x8e\xb5\xf0\x9d\x84\x9e\xf0\xa0\x80\x8b \xe2\x82\xac"));
    inner->setProperty ("lines", "a\r\nb\tc\"d\\e\a");
    // The 1 << 40 entry checks that an int64 survives, 0.5 a double and -3 a negative int.
    inner->setProperty ("numbers", juce::Array<juce::var> {1, (juce::int64) 1 << 40, 0.5, -3});
    const juce::var value (inner);
    // Both of JUCE's layouts, one line and indented, must read back to the same value.
    for (const bool oneLine : {true, false})
    {
        const auto written = juce::JSON::toString (value, oneLine, 15);
        // Compared as text, so key order and number formatting must come back unchanged too.
        EXPECT_EQ (text (json::parse (written)), text (value)) << written;
    }
}

TEST (JsonReader, TopLevelValuesAndByteOrderMark)
{
    // parseValue accepts a bare string, a number with blanks around it, a bool and null, which
    // reads as void.
    EXPECT_EQ (readAny ("\"\\ud83c\\udfb5\"").toString(), utf8 ("\xf0\x9f\x8e\xb5"));
    EXPECT_EQ ((int) readAny (" 42 "), 42);
    EXPECT_TRUE (readAny ("true").isBool());
    EXPECT_TRUE (readAny ("null").isVoid());
    // A leading byte order mark is skipped, both in text passed to parse and in a file read by
    // parseFile.
    EXPECT_EQ (text (json::parse (utf8 ("\xef\xbb\xbf{\"a\": 1}"))), "{\"a\": 1}");
    const auto file = juce::File::createTempFile ("json");
    // Six bytes: the three-byte mark followed by [1].
    ASSERT_TRUE (file.replaceWithData ("\xef\xbb\xbf[1]", 6));
    EXPECT_EQ (text (json::parseFile (file)), "[1]");
    EXPECT_TRUE (file.deleteFile());
    // Once the file is deleted, parseFile gives void instead of failing.
    EXPECT_TRUE (json::parseFile (file).isVoid()) << "missing file";
}

// A pipe in a file's place (a cache file replaced by hand) reads as nothing, without waiting for a writer.
TEST (JsonReader, APipeInAFilesPlaceReadsAsNothingWithoutWaiting)
{
    const testsupport::TempFolder folder;
    const auto pipe = folder.root.getChildFile ("catalog.meta");
    // Creates a named pipe where the file would be; by POSIX rules, a blocking open for reading
    // waits until a writer appears.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // The read runs on its own thread so that a read stuck on the pipe cannot stop the test from
    // checking the time.
    auto read = std::async (std::launch::async, [&pipe] { return json::parseFile (pipe); });
    const bool ended = read.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    if (! ended)
    {
        // A writer that comes and goes lets a reader blocked on the pipe go on, so the test ends.
        const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
    }
    // get waits for the read's result.
    const auto value = read.get();
    EXPECT_TRUE (ended) << "the read waited on the pipe";
    // A pipe reads as void, the same as a missing file.
    EXPECT_TRUE (value.isVoid());
}

// Any bytes at all: refused or read, never a fault (the sanitizer build checks that).
TEST (JsonReader, ArbitraryBytesNeverFault)
{
    // The pieces are fragments of JSON syntax, escapes, number parts, keywords and single bytes
    // that do not form valid UTF-8, so random joins reach many parser states.
    const char* pieces[] = {"{",    "}",    "[",   "]",    ",",        ":",    "\"",       "'",    "\\", "\\u",
                            "d83c", "dfb5", "-",   "1",    "9",        ".",    "e",        "E",    "+",  "0",
                            " ",    "true", "nul", "\xc0", "\xf0\x9f", "\x80", "\xed\xa0", "\xff", "a"};
    // A fixed seed gives every run the same 20000 inputs, so a failure can be repeated.
    std::mt19937 random (13);
    for (int round = 0; round < 20000; ++round)
    {
        std::string bytes;
        // Each input has from 0 to 39 pieces.
        const auto count = random() % 40;
        for (unsigned i = 0; i < count; ++i)
            bytes += pieces[random() % std::size (pieces)];
        juce::var out;
        juce::String error;
        // anyValue is chosen at random, so both top-level modes are exercised.
        const bool ok = json::read (bytes, out, error, random() % 2 == 0);
        // A refused input must leave out void.
        EXPECT_TRUE (ok || out.isVoid()) << bytes;
        if (ok)
            (void) juce::JSON::toString (out);
    }
}
