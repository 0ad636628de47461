#include "Catalog.h"
#include "JsonReader.h"

#include <cmath>
#include <limits>

namespace
{
constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
constexpr auto int64Min = std::numeric_limits<juce::int64>::min();
constexpr int noticeLimit = 300;

// White space as the C library classes it in the C locale.
bool isBlank (juce::juce_wchar c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The leading decimal integer by the C library's atoll rules, saturated at the int64 range.
juce::int64 leadingInteger (juce::String::CharPointerType p)
{
    while (isBlank (*p))
        ++p;

    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    // Accumulated as a negative number, whose range is one larger than the positive one.
    juce::int64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = (juce::int64) (*p - '0');
        if (value < (int64Min + digit) / 10)
            return negative ? int64Min : int64Max;
        value = value * 10 - digit;
    }

    if (negative)
        return value;
    return value == int64Min ? int64Max : -value;
}

juce::int64 leadingInteger (const juce::String& text)
{
    return leadingInteger (text.getCharPointer());
}

// Moves past the next "."; false when the text ends first.
bool skipVersionPart (juce::String::CharPointerType& p)
{
    while (! p.isEmpty() && *p != '.')
        ++p;
    if (p.isEmpty())
        return false;
    ++p;
    return true;
}

// A whole number from a double, truncated toward zero and saturated; NaN gives 0.
juce::int64 truncated (double number)
{
    if (std::isnan (number))
        return 0;
    if (number >= 9223372036854775808.0)
        return int64Max;
    if (number <= -9223372036854775808.0)
        return int64Min;
    return (juce::int64) number;
}
} // namespace

namespace corvanta
{
juce::int64 toInteger (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return (juce::int64) value;
    if (value.isDouble())
        return truncated ((double) value);
    if (value.isBool())
        return (bool) value ? 1 : 0;
    if (value.isString())
        return leadingInteger (value.toString());
    return 0;
}

juce::String toText (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString();
    return {};
}
} // namespace corvanta

bool Release::isUsable() const
{
    return url.isNotEmpty() && sha256.length() == 64;
}

Release Catalog::release (const juce::var& value)
{
    if (value.getDynamicObject() == nullptr)
        return {};

    Release r;
    r.url = corvanta::toText (value["url"]);
    r.sha256 = corvanta::toText (value["sha256"]).toLowerCase();
    r.bytes = corvanta::toInteger (value["bytes"]);
    return r;
}

bool Catalog::parse (const juce::String& text)
{
    const auto document = corvanta::json::parse (text);

    // An array is an object to var::isObject, but not a catalog.
    if (document.getDynamicObject() == nullptr)
        return false;
    if (corvanta::toInteger (document["schema"]) != 1)
        return false;

    notice = corvanta::toText (document["notice"]).substring (0, noticeLimit);
    storeUrl = corvanta::toText (document["storeUrl"]);
    supportEmail = corvanta::toText (document["supportEmail"]);
    docsUrl = corvanta::toText (document["docsUrl"]);
    catalogUrl = corvanta::toText (document["catalogUrl"]);

    const auto& app = document["app"];
    appVersion = corvanta::toText (app["version"]);
    appMac = release (app["mac"]);
    appWin = release (app["win"]);

    products.clear();
    if (const auto* list = document["products"].getArray())
    {
        for (const auto& item : *list)
        {
            CatalogEntry entry;
            entry.code = corvanta::toText (item["code"]);
            if (entry.code.isEmpty())
                continue;
            entry.category = corvanta::toText (item["category"]);
            entry.version = corvanta::toText (item["version"]);
            entry.storeUrl = corvanta::toText (item["storeUrl"]);
            entry.mac = release (item["mac"]);
            entry.win = release (item["win"]);
            // Codes differing only in case share a key: the later element wins whole.
            products[entry.code.toUpperCase()] = entry;
        }
    }
    return true;
}

const CatalogEntry* Catalog::find (const juce::String& code) const
{
    const auto it = products.find (code.toUpperCase());
    return it == products.end() ? nullptr : &it->second;
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    // Part by part ("." separates, an empty text has none), a missing part reading as 0. Walked in
    // place: the state document compares a version per product on every push.
    auto p = a.getCharPointer(), q = b.getCharPointer();
    bool moreA = a.isNotEmpty(), moreB = b.isNotEmpty();
    while (moreA || moreB)
    {
        const auto x = moreA ? leadingInteger (p) : 0;
        const auto y = moreB ? leadingInteger (q) : 0;
        if (x != y)
            return x > y ? 1 : -1;
        moreA = moreA && skipVersionPart (p);
        moreB = moreB && skipVersionPart (q);
    }
    return 0;
}
