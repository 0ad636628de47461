/*
 * Parses UTF-8 JSON text into juce::var values by recursive descent. read strips a byte-order
 * mark, builds a Reader over the byte range and asks it for one top-level value; parse, parseFile
 * and parseValue wrap read, drop its error text and return void on failure. Reader keeps one
 * cursor p that every helper advances, so helpers run strictly in grammar order: value dispatches
 * on the next byte to object, array, string or number, and those call value back for each nested
 * item. The depth counter and the nestedTooDeeply flag are the only other state, and read uses the
 * flag to pick between its two error messages.
 */
#include "JsonReader.h"
#include "DurableFile.h"
#include "Utf8.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace corvanta::json
{
namespace
{
// The two texts read can put in `error`: tooDeep only when enter refused a level, notJson for
// every other failure.
constexpr const char* notJson = "The text is not JSON.";
constexpr const char* tooDeep = "The text nests deeper than the reader allows.";

bool isBlank (unsigned char c)
{
    // Accepts space and bytes 9 to 13, so vertical tab and form feed count as blanks too, wider
    // than JSON's own four whitespace characters.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit (unsigned char c)
{
    return c >= '0' && c <= '9';
}

int hexValue (unsigned char c)
{
    // Returns -1 for anything that is not a hex digit, including the 0 that peek gives past the
    // end, which makes escapedUnit stop there.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isHighSurrogate (juce::juce_wchar c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate (juce::juce_wchar c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Recursive descent over the bytes; `depth` is checked before each object or array is entered,
// so the recursion never goes deeper than maxDepth.
class Reader
{
public:
    Reader (const unsigned char* start, const unsigned char* stop)
        : p (start)
        , end (stop)
    {
    }

    // With anyValue false the text must open with '{' or '[' after blanks, so "3" or "true" alone
    // is refused. Nothing checks what follows the value, so trailing text is ignored.
    bool top (juce::var& out, bool anyValue)
    {
        skipBlanks();
        if (!anyValue && peek() != '{' && peek() != '[')
            return false;
        return value (out);
    }

    // Set only by enter, and never cleared, so a Reader serves a single read.
    bool nestedTooDeeply = false;

private:
    const unsigned char* p;
    const unsigned char* end;
    // Levels currently open; object and array lower it again only on success, since any failure
    // ends the whole read.
    int depth = 0;

    // A NUL byte ends the text, as it ends a JUCE string.
    unsigned char peek() const { return p < end ? *p : 0; }

    void skipBlanks()
    {
        while (p < end && isBlank (*p))
            ++p;
    }

    // Advances p as it compares and stops at the first mismatch; past the end peek returns 0,
    // which never equals a letter, so "tru" at the end of the text fails.
    bool match (const char* word)
    {
        for (; *word != 0; ++word, ++p)
            if (peek() != static_cast<unsigned char> (*word))
                return false;
        return true;
    }

    bool enter()
    {
        // Raising depth before the test means the 65th nested '{' or '[' is the first refused when
        // maxDepth is 64.
        if (++depth <= maxDepth)
            return true;
        nestedTooDeeply = true;
        return false;
    }

    bool value (juce::var& out)
    {
        skipBlanks();
        const auto c = peek();
        switch (c)
        {
        case '{':
            ++p;
            return object (out);
        case '[':
            ++p;
            return array (out);
        case '"':
        // A single quote opens a string too, and that string then ends only at the next single
        // quote.
        case '\'':
        {
            ++p;
            std::string text;
            if (!string (c, text))
                return false;
            out = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
            return true;
        }
        // Blanks are skipped between the minus and its digits, so "- 5" reads as -5; number then
        // requires a digit.
        case '-':
            ++p;
            skipBlanks();
            return number (true, out);
        case 't':
            // out is set before the word is checked; on a mismatch the whole read fails and read
            // discards the value.
            out = true;
            return match ("true");
        case 'f':
            out = false;
            return match ("false");
        case 'n':
            out = juce::var();
            return match ("null");
        default:
            // Any other byte, including the 0 at the end of the text, is not a value.
            return isDigit (c) && number (false, out);
        }
    }

    bool object (juce::var& out)
    {
        if (!enter())
            return false;
        // The object is attached to out before its members are read, so each property is set on
        // the var that will be returned.
        auto* object = new juce::DynamicObject();
        out = juce::var (object);
        for (;;)
        {
            skipBlanks();
            if (peek() == '}')
            {
                ++p;
                break;
            }
            if (peek() != '"')
                return false;
            ++p;
            std::string name;
            // Only double-quoted names are accepted here, unlike values; an empty name "" fails
            // the whole read.
            if (!string ('"', name) || name.empty())
                return false; // a property needs a name
            skipBlanks();
            if (peek() != ':')
                return false;
            ++p;
            juce::var item;
            if (!value (item))
                return false;
            // A repeated name replaces the value in its first place.
            object->setProperty (
                juce::Identifier (juce::String::fromUTF8 (name.data(), static_cast<int> (name.size()))), item);
            skipBlanks();
            // After a comma the loop goes back to the '}' test, so a trailing comma as in {"a":1,}
            // is accepted.
            if (peek() == ',')
            {
                ++p;
                continue;
            }
            if (peek() != '}')
                return false;
            ++p;
            break;
        }
        --depth;
        return true;
    }

    bool array (juce::var& out)
    {
        if (!enter())
            return false;
        // out is made an array first so getArray gives the storage each item is added to in place.
        out = juce::Array<juce::var>();
        auto* items = out.getArray();
        for (;;)
        {
            skipBlanks();
            if (peek() == ']')
            {
                ++p;
                break;
            }
            juce::var item;
            if (!value (item))
                return false;
            items->add (std::move (item));
            skipBlanks();
            if (peek() == ',')
            {
                ++p;
                continue;
            }
            if (peek() != ']')
                return false;
            ++p;
            break;
        }
        --depth;
        return true;
    }

    // Four hex digits after "\u".
    bool escapedUnit (juce::juce_wchar& unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = hexValue (peek());
            if (digit < 0)
                return false;
            ++p;
            // Each digit shifts the unit left by four bits: "00e9" gives 0, 0, 0x0e, then 0xe9.
            unit = (unit << 4) | static_cast<juce::juce_wchar> (digit);
        }
        return true;
    }

    // A "\u" escape (its backslash and u already read); a surrogate pair written as two escapes
    // is one character, an unpaired surrogate is replaced.
    bool unicodeEscape (std::string& text)
    {
        juce::juce_wchar unit = 0;
        if (!escapedUnit (unit) || unit == 0)
            return false;
        // Six bytes must remain for the second escape: backslash, u and four hex digits.
        if (isHighSurrogate (unit) && end - p >= 6 && p[0] == '\\' && p[1] == 'u')
        {
            const auto* afterHigh = p;
            p += 2;
            juce::juce_wchar second = 0;
            if (escapedUnit (second) && isLowSurrogate (second))
            {
                utf8::append (text, 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00));
                return true;
            }
            p = afterHigh; // the next escape stands on its own
        }
        utf8::append (text, isHighSurrogate (unit) || isLowSurrogate (unit) ? utf8::replacement : unit);
        return true;
    }

    // The characters up to the closing quote (the opening one already read).
    bool string (unsigned char quote, std::string& text)
    {
        for (;;)
        {
            const auto c = peek();
            // Reaching the end of the text, or a NUL byte, before the closing quote fails the
            // read.
            if (c == 0)
                return false;
            if (c == quote)
            {
                ++p;
                return true;
            }
            if (c == '\\')
            {
                ++p;
                const auto e = peek();
                char simple = 0;
                switch (e)
                {
                case 0:
                    return false;
                case 'u':
                    ++p;
                    if (!unicodeEscape (text))
                        return false;
                    continue;
                case 'a':
                    simple = '\a';
                    break;
                case 'b':
                    simple = '\b';
                    break;
                case 'f':
                    simple = '\f';
                    break;
                case 'n':
                    simple = '\n';
                    break;
                case 'r':
                    simple = '\r';
                    break;
                case 't':
                    simple = '\t';
                    break;
                default:
                    break; // any other escaped character stands for itself
                }
                // Only the listed letters map to control characters; for an unlisted one, "\"" or
                // "\q", p is left on the escaped byte so the next line appends it as plain text.
                if (simple != 0)
                {
                    ++p;
                    text += simple;
                    continue;
                }
            }
            // Every other byte sequence, the escaped character in the unlisted case included, is
            // decoded by utf8::next from p and appended as UTF-8.
            utf8::append (text, utf8::next (p, end));
        }
    }

    // A floating-point number from its text; beyond the range of a double it is infinite or zero.
    static double toDouble (const char* first, const char* last)
    {
        double result = 0;
        // from_chars reads the whole span without rounding to a locale; only a result out of range
        // falls through to the sign test below.
        if (std::from_chars (first, last, result).ec != std::errc::result_out_of_range)
            return result;

        // Out of range: overflow or underflow, told apart by the decimal order of the first
        // significant digit plus the exponent.
        long long order = 0, exponent = 0;
        // order counts digits before the point once the first nonzero digit is met, and counts
        // down for zeros after the point before it: "123.4" gives 3, "0.001" gives -2.
        bool significant = false, point = false;
        const char* q = first;
        for (; q < last && (isDigit (static_cast<unsigned char> (*q)) || *q == '.'); ++q)
        {
            if (*q == '.')
                point = true;
            else if (significant || *q != '0')
            {
                significant = true;
                if (!point)
                    ++order;
            }
            else if (point)
                --order;
        }
        if (q < last && (*q == 'e' || *q == 'E'))
        {
            ++q;
            const bool negative = q < last && *q == '-';
            if (q < last && (*q == '-' || *q == '+'))
                ++q;
            for (; q < last && isDigit (static_cast<unsigned char> (*q)); ++q)
                exponent = std::min (exponent * 10 + (*q - '0'), 1000000LL);
            if (negative)
                exponent = -exponent;
        }
        // "1e400" gives order 1 plus exponent 400, above zero, so infinity; "0.0001e-400" gives -3
        // plus -400, so 0.0.
        return order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }

    bool number (bool negative, juce::var& out)
    {
        if (!isDigit (peek()))
            return false;
        const auto* start = p;

        // The magnitude, accumulated without overflow: past 64 bits it is only noted.
        uint64_t magnitude = 0;
        bool overflow = false;
        for (; isDigit (peek()); ++p)
        {
            const auto digit = static_cast<uint64_t> (*p - '0');
            // The test is whether magnitude * 10 + digit would pass UINT64_MAX; once it would,
            // later digits stop adding, and only the overflow flag matters afterwards.
            if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
                overflow = true;
            else if (!overflow)
                magnitude = magnitude * 10 + digit;
        }

        const auto c = peek();
        // A point or exponent makes the value a double even when it is whole, as in "2.0" or
        // "1e3".
        if (c == '.' || c == 'e' || c == 'E')
        {
            if (c == '.')
                for (++p; isDigit (peek()); ++p)
                {
                }
            if (peek() == 'e' || peek() == 'E')
            {
                const auto* beforeExponent = p;
                ++p;
                if (peek() == '+' || peek() == '-')
                    ++p;
                // With "1e", c was 'e', so the number still becomes the double 1.0 and the 'e'
                // remains for the caller to meet.
                if (!isDigit (peek()))
                    p = beforeExponent; // "1e" is the number 1 followed by other text
                for (; isDigit (peek()); ++p)
                {
                }
            }
            const auto d = toDouble (reinterpret_cast<const char*> (start), reinterpret_cast<const char*> (p));
            out = negative ? -d : d;
            return true;
        }
        // An integer must be followed by the end, a blank, ',', '}' or ']', so "12x" is refused;
        // the double path above makes no such check.
        if (c != 0 && !isBlank (c) && c != ',' && c != '}' && c != ']')
            return false;

        constexpr auto int64Limit = static_cast<uint64_t> (std::numeric_limits<juce::int64>::max());
        // A negative value may reach int64Limit + 1, so "-9223372036854775808" stays a 64-bit
        // integer, while "9223372036854775808" becomes a double.
        if (overflow || magnitude > int64Limit + (negative ? 1 : 0))
        {
            // Too long for 64 bits: kept as the nearest floating-point number.
            const auto d = toDouble (reinterpret_cast<const char*> (start), reinterpret_cast<const char*> (p));
            out = negative ? -d : d;
            return true;
        }
        // For that largest negative magnitude, 0 - magnitude wraps to 2^63 in uint64_t, which
        // converts to the minimum int64.
        const auto signedValue =
            negative ? static_cast<juce::int64> (0 - magnitude) : static_cast<juce::int64> (magnitude);
        // The same types as JUCE's parser: an int below 2^31 in magnitude, else a 64-bit int.
        if (magnitude >> 31 != 0)
            out = signedValue;
        else
            out = static_cast<int> (signedValue);
        return true;
    }
};
} // namespace

bool read (std::string_view utf8, juce::var& out, juce::String& error, bool anyValue)
{
    out = juce::var();
    // Only the three bytes EF BB BF at the very start are removed; a mark after blanks makes the
    // text not JSON.
    if (utf8.size() >= 3 && utf8.substr (0, 3) == "\xEF\xBB\xBF")
        utf8.remove_prefix (3);
    const auto* start = reinterpret_cast<const unsigned char*> (utf8.data());
    Reader reader (start, start + utf8.size());
    juce::var value;
    if (!reader.top (value, anyValue))
    {
        // out stays void on failure, having been cleared above, and only error reports why.
        error = reader.nestedTooDeeply ? tooDeep : notJson;
        return false;
    }
    out = std::move (value);
    return true;
}

juce::var parse (const juce::String& text)
{
    juce::var value;
    juce::String ignored;
    const auto* raw = text.toRawUTF8();
    // The byte count comes from getNumBytesAsUTF8, so the view covers the whole text without
    // relying on its terminator.
    return read ({raw, text.getNumBytesAsUTF8()}, value, ignored) ? value : juce::var();
}

juce::var parseFile (const juce::File& file)
{
    // Read with the limit itself and without blocking: a pipe or a device in its place may never end.
    juce::MemoryBlock bytes;
    // A failed read returns void without trying to parse anything.
    if (! readRegularFile (file, fileLimit, bytes))
        return {};
    juce::var value;
    juce::String ignored;
    const std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    return read (text, value, ignored) ? value : juce::var();
}

juce::var parseValue (std::string_view utf8)
{
    juce::var value;
    juce::String ignored;
    // Passes anyValue true, so a bare string, number, boolean or null is returned as well.
    return read (utf8, value, ignored, true) ? value : juce::var();
}
} // namespace corvanta::json
