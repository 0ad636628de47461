/*
 * Tests for Catalog, which reads a JSON catalog document, and for the free functions toInteger and
 * compareVersions. The cases show how parse behaves. It accepts only a top-level object whose
 * "schema" converts to the integer 1. On success it replaces every content field and the whole
 * product map. On refusal it leaves the record as it was. It never touches source, host, checked,
 * base or verified. Products are looked up through find regardless of case. The static release
 * turns one JSON value into a download record, lowering its fingerprint, and the tests expect that
 * record to be usable only with an address and a 64-character fingerprint.
 */
#include "Catalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using corvanta::toInteger;

namespace
{
// Expected results where toInteger saturates instead of wrapping, for example 1e30 gives int64Max
// and -1e30 gives int64Min.
constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
constexpr auto int64Min = std::numeric_limits<juce::int64>::min();

const juce::String fingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A full catalog: addresses, the application's release and two products.
const char* fullDocument = R"({
  "schema": 1,
  "notice": "Maintenance on Sunday.",
  "storeUrl": "https://store.example.com/",
  "supportEmail": "help@example.com",
  "docsUrl": "https://docs.example.com/",
  "catalogUrl": "https://new.example.com/catalog.json",
  "app": { "version": "1.2.0",
           "mac": { "url": "app/Corvanta.dmg", "sha256": "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF", "bytes": 5000 },
           "win": { "url": "app/Corvanta.exe", "sha256": "ff", "bytes": 7 } },
  "products": [
    { "code": "QMer", "category": "Strip", "version": "2.1", "storeUrl": "https://store.example.com/qmer",
      "mac": { "url": "pkg/QMer.zip", "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "bytes": 1234 },
      "win": { "url": "pkg/QMer.exe" } },
    { "code": "Qcrw", "version": "1.0" }
  ],
  "extra": "ignored"
})";

// Builds the smallest document around a raw schema value, for example "1.0" gives {"schema": 1.0,
// "notice": "new"}. An accepted case therefore shows up as notice "new" and an empty product map,
// since the document lists no products.
juce::String withSchema (const juce::String& schemaJson)
{
    return "{\"schema\": " + schemaJson + ", \"notice\": \"new\"}";
}
} // namespace

// A default-constructed Catalog already counts as verified and carries the "built-in" source. Its
// releases are empty, so they are unusable and report 0 bytes.
TEST (Catalog, BuiltInCatalogIsEmptyAndVerified)
{
    const Catalog catalog;
    EXPECT_EQ (catalog.source, "built-in");
    EXPECT_TRUE (catalog.products.empty());
    EXPECT_TRUE (catalog.verified);
    EXPECT_TRUE (catalog.notice.isEmpty());
    EXPECT_FALSE (catalog.appMac.isUsable());
    EXPECT_EQ (catalog.appMac.bytes, 0);
}

// The full document covers every field. Its mixed-case mac fingerprint must come back lowered, its
// two-character win fingerprint makes that release unusable despite its address, and its unknown
// "extra" key must not stop parsing.
TEST (Catalog, FullDocumentIsReadFieldByField)
{
    Catalog catalog;
    ASSERT_TRUE (catalog.parse (fullDocument));
    EXPECT_EQ (catalog.notice, "Maintenance on Sunday.");
    EXPECT_EQ (catalog.storeUrl, "https://store.example.com/");
    EXPECT_EQ (catalog.supportEmail, "help@example.com");
    EXPECT_EQ (catalog.docsUrl, "https://docs.example.com/");
    EXPECT_EQ (catalog.catalogUrl, "https://new.example.com/catalog.json");
    EXPECT_EQ (catalog.appVersion, "1.2.0");
    EXPECT_EQ (catalog.appMac.url, "app/Corvanta.dmg");
    EXPECT_EQ (catalog.appMac.sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ (catalog.appMac.bytes, 5000);
    EXPECT_TRUE (catalog.appMac.isUsable());
    EXPECT_EQ (catalog.appWin.url, "app/Corvanta.exe");
    EXPECT_FALSE (catalog.appWin.isUsable());
    ASSERT_EQ (catalog.products.size(), 2u);

    // The lookup ignores case: "qmer" finds the entry written as "QMer", and the entry keeps the
    // spelling from the document.
    const auto* qmer = catalog.find ("qmer");
    ASSERT_NE (qmer, nullptr);
    EXPECT_EQ (qmer->code, "QMer");
    EXPECT_EQ (qmer->category, "Strip");
    EXPECT_EQ (qmer->version, "2.1");
    EXPECT_EQ (qmer->storeUrl, "https://store.example.com/qmer");
    EXPECT_EQ (qmer->mac.url, "pkg/QMer.zip");
    EXPECT_EQ (qmer->mac.bytes, 1234);
    EXPECT_TRUE (qmer->mac.isUsable());
    EXPECT_EQ (qmer->win.url, "pkg/QMer.exe");
    EXPECT_FALSE (qmer->win.isUsable());

    // A version without a package: known latest version, nothing to download.
    const auto* qcrw = catalog.find ("QCRW");
    ASSERT_NE (qcrw, nullptr);
    EXPECT_EQ (qcrw->version, "1.0");
    EXPECT_FALSE (qcrw->mac.isUsable());
    // count with the upper-case code finds exactly one entry, so the map itself answers to that
    // spelling, not only find.
    EXPECT_EQ (catalog.products.count ("QCRW"), 1u);
    // An unknown code gives nullptr rather than a default entry.
    EXPECT_EQ (catalog.find ("Qs71"), nullptr);
}

// Schema acceptance follows toInteger and then compares with 1. So 1.9 truncates to 1, "1x" stops
// at the x, " 1" and "+1" skip one blank run and one sign, and true counts as 1. The value
// 4294967297 (2^32 + 1) stays 64-bit and is refused rather than wrapping to 1. Any top-level value
// that is not an object is refused, as are empty text and broken JSON.
TEST (Catalog, SchemaAcceptanceAndTopLevelShape)
{
    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    const Case cases[] = {
        { "number 1", withSchema ("1"), true },
        { "number 1.0", withSchema ("1.0"), true },
        { "number 1.9", withSchema ("1.9"), true },
        { "exponent 1e0", withSchema ("1e0"), true },
        { "string 1", withSchema ("\"1\""), true },
        { "string 1.0", withSchema ("\"1.0\""), true },
        { "string +1", withSchema ("\"+1\""), true },
        { "string space 1", withSchema ("\" 1\""), true },
        { "string tab newline 1", withSchema ("\"\\t\\n1\""), true },
        { "string 1x", withSchema ("\"1x\""), true },
        { "true", withSchema ("true"), true },
        { "number 0", withSchema ("0"), false },
        { "number 2", withSchema ("2"), false },
        { "number -1", withSchema ("-1"), false },
        { "number 0.9", withSchema ("0.9"), false },
        { "2^32 + 1 does not wrap to 1", withSchema ("4294967297"), false },
        { "string 2", withSchema ("\"2\""), false },
        { "string word", withSchema ("\"one\""), false },
        { "string - 1", withSchema ("\"- 1\""), false },
        { "string ++1", withSchema ("\"++1\""), false },
        { "string 4294967297", withSchema ("\"4294967297\""), false },
        { "false", withSchema ("false"), false },
        { "null", withSchema ("null"), false },
        { "object", withSchema ("{\"v\": 1}"), false },
        { "array", withSchema ("[1]"), false },
        { "absent", "{\"notice\": \"new\"}", false },
        { "top-level array", "[{\"schema\": 1}]", false },
        { "top-level string", "\"{\\\"schema\\\": 1}\"", false },
        { "top-level number", "1", false },
        { "empty text", "", false },
        { "invalid JSON", "{\"schema\": 1,,", false },
    };
    for (const auto& c : cases)
    {
        // Each case starts from the fully parsed document, so a refusal can be checked against a
        // populated record rather than an empty one.
        Catalog catalog;
        ASSERT_TRUE (catalog.parse (fullDocument));
        // Snapshot by copy, which relies on copies being independent; CopiesAreIndependent tests
        // that separately.
        const auto before = catalog;
        EXPECT_EQ (catalog.parse (c.text), c.accepted) << c.name;
        if (c.accepted)
        {
            EXPECT_EQ (catalog.notice, "new") << c.name;
            EXPECT_TRUE (catalog.products.empty()) << c.name;
        }
        else
        {
            // A refusal leaves the record exactly as it was.
            EXPECT_EQ (catalog.notice, before.notice) << c.name;
            // The fingerprint of the app's mac release would change on a partial overwrite, so it
            // checks that the app block was not touched either.
            EXPECT_EQ (catalog.appMac.sha256, before.appMac.sha256) << c.name;
            EXPECT_EQ (catalog.products.size(), before.products.size()) << c.name;
        }
    }
}

// Keys missing from a newer document clear the old values rather than keep them, so a schema-only
// document empties every content field read from the full one.
TEST (Catalog, SchemaOnlyDocumentGivesAnEmptyCatalog)
{
    Catalog catalog;
    ASSERT_TRUE (catalog.parse (fullDocument));
    ASSERT_TRUE (catalog.parse ("{\"schema\": 1}"));
    EXPECT_TRUE (catalog.notice.isEmpty());
    EXPECT_TRUE (catalog.storeUrl.isEmpty());
    EXPECT_TRUE (catalog.supportEmail.isEmpty());
    EXPECT_TRUE (catalog.docsUrl.isEmpty());
    EXPECT_TRUE (catalog.catalogUrl.isEmpty());
    EXPECT_TRUE (catalog.appVersion.isEmpty());
    EXPECT_TRUE (catalog.appMac.url.isEmpty());
    EXPECT_EQ (catalog.appMac.bytes, 0);
    EXPECT_TRUE (catalog.appWin.sha256.isEmpty());
    EXPECT_TRUE (catalog.products.empty()) << "a newer document replaces the whole product map";
}

// The fields describing where a catalog came from are set by the caller and survive parse.
// verified also stays true after a successful parse.
TEST (Catalog, ParseLeavesWhereItCameFromAlone)
{
    Catalog catalog;
    catalog.source = "web";
    catalog.host = "example.com";
    catalog.checked = "2024-06-01T10:00:00.000+02:00";
    catalog.base = "https://example.com/";
    ASSERT_TRUE (catalog.parse (fullDocument));
    EXPECT_EQ (catalog.source, "web");
    EXPECT_EQ (catalog.host, "example.com");
    EXPECT_EQ (catalog.checked, "2024-06-01T10:00:00.000+02:00");
    EXPECT_EQ (catalog.base, "https://example.com/");
    EXPECT_TRUE (catalog.verified);
}

// The notice is cut to its first 300 characters. For example, 200 two-byte letters are 400 bytes,
// which is over 300, yet all 200 are kept, while 301 four-byte letters keep 300 characters.
TEST (Catalog, NoticeIsCutAt300CharactersNotBytes)
{
    struct Case
    {
        const char* name;
        juce::String letter; // one character
        int count;
        int expected;
    };
    const Case cases[] = {
        { "300 ASCII", "a", 300, 300 },
        { "301 ASCII", "a", 301, 300 },
        { "301 two-byte", juce::String::fromUTF8 ("\xc3\xa9"), 301, 300 },
        { "200 two-byte", juce::String::fromUTF8 ("\xc3\xa9"), 200, 200 },
        { "301 four-byte", juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"), 301, 300 },
    };
    for (const auto& c : cases)
    {
        // Builds count copies of the one-character letter, so the expected length is a character
        // count.
        const auto notice = juce::String::repeatedString (c.letter, c.count);
        Catalog catalog;
        ASSERT_TRUE (catalog.parse ("{\"schema\": 1, \"notice\": \"" + notice + "\"}")) << c.name;
        EXPECT_EQ (catalog.notice.length(), c.expected) << c.name;
        // The kept text must be the start of the notice, not just any 300 characters.
        EXPECT_EQ (catalog.notice, notice.substring (0, c.expected)) << c.name;
    }
}

// Text fields convert other JSON types. Numbers become their text (42 becomes "42", 1.5 becomes
// "1.5"), while null, objects and arrays become the empty string.
TEST (Catalog, TextFieldsOfOtherTypes)
{
    Catalog catalog;
    ASSERT_TRUE (catalog.parse (R"({"schema": 1, "notice": 42, "storeUrl": 1.5, "supportEmail": null,
                                    "docsUrl": {"a": 1}, "catalogUrl": ["x"], "app": {"version": 2}})"));
    EXPECT_EQ (catalog.notice, "42");
    EXPECT_EQ (catalog.storeUrl, "1.5");
    EXPECT_EQ (catalog.supportEmail, "");
    EXPECT_EQ (catalog.docsUrl, "") << "an object is no text";
    EXPECT_EQ (catalog.catalogUrl, "") << "an array is no text";
    EXPECT_EQ (catalog.appVersion, "2");
}

// Entries are skipped when they are not objects or when their code is empty, absent or null. Of
// the ten entries, only qmer, ZZZZ and Qcrw remain. The later qmer replaces the earlier QMer
// completely, so its category and mac release are gone.
TEST (Catalog, ProductCodesFoldCaseAndTheLaterEntryWins)
{
    Catalog catalog;
    ASSERT_TRUE (catalog.parse (R"({"schema": 1, "products": [
        {"code": "QMer", "version": "1.0", "category": "first",
         "mac": {"url": "a.zip", "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}},
        {"code": "qmer", "version": "2.0"},
        {"code": "", "version": "9"},
        {"version": "9"},
        {"code": null, "version": "9"},
        "QOsm",
        ["Qs71"],
        7,
        {"code": "ZZZZ", "version": "3.0"},
        {"code": "Qcrw", "version": "1.1"}
    ]})"));
    EXPECT_EQ (catalog.products.size(), 3u);

    const auto* qmer = catalog.find ("QMer");
    ASSERT_NE (qmer, nullptr);
    EXPECT_EQ (qmer->code, "qmer") << "the later entry keeps its own spelling";
    EXPECT_EQ (qmer->version, "2.0");
    EXPECT_TRUE (qmer->category.isEmpty()) << "the whole entry is replaced";
    EXPECT_FALSE (qmer->mac.isUsable());

    EXPECT_NE (catalog.find ("zzzz"), nullptr) << "codes outside the product table are kept";
    EXPECT_NE (catalog.find ("QCRW"), nullptr);
    // A bare string naming a code is not an object, so it adds no product.
    EXPECT_EQ (catalog.find ("QOSM"), nullptr);
    // Empty codes were given but skipped, so find("") has nothing to return.
    EXPECT_EQ (catalog.find (""), nullptr);
}

// A "products" value that is not an array gives an empty map while parse still succeeds. A single
// product object is not wrapped into a list.
TEST (Catalog, ProductsThatAreNotAnArrayGiveNone)
{
    for (const char* products : { "{\"code\": \"QMer\"}", "\"QMer\"", "null", "3" })
    {
        Catalog catalog;
        ASSERT_TRUE (catalog.parse (juce::String ("{\"schema\": 1, \"products\": ") + products + "}")) << products;
        EXPECT_TRUE (catalog.products.empty()) << products;
    }
}

// release lowers the fingerprint and stores it even when the release is unusable. Usability needs
// an address and a length of exactly 64, and the cases show that hex digits are not checked: 64
// z's count as usable. A value that is not an object gives empty fields.
TEST (Catalog, ReleaseFingerprintAndUsableRule)
{
    struct Case
    {
        const char* name;
        const char* json;
        const char* sha256;
        bool usable;
    };
    const Case cases[] = {
        { "upper-case fingerprint is lowered", R"({"url": "a.zip", "sha256": "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"})",
          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true },
        { "63 characters", R"({"url": "a.zip", "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde"})",
          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", false },
        { "65 characters", R"({"url": "a.zip", "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"})",
          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0", false },
        { "64 characters that are not hex", R"({"url": "a.zip", "sha256": "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"})",
          "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", true },
        { "no address", R"({"sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})",
          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false },
        { "empty object", "{}", "", false },
        { "an array", R"([{"url": "a.zip"}])", "", false },
        { "a string", R"("a.zip")", "", false },
    };
    for (const auto& c : cases)
    {
        // Wrapping the case in {"r": ...} lets juce::JSON::parse accept any value type, including
        // arrays and strings; ["r"] then hands that raw value to release.
        const auto release = Catalog::release (juce::JSON::parse (juce::String ("{\"r\": ") + c.json + "}")["r"]);
        EXPECT_EQ (release.sha256, c.sha256) << c.name;
        EXPECT_EQ (release.isUsable(), c.usable) << c.name;
    }
    // An empty var is handled like any non-object: empty address and 0 bytes.
    const auto none = Catalog::release ({});
    EXPECT_TRUE (none.url.isEmpty());
    EXPECT_EQ (none.bytes, 0);
}

// "bytes" converts like toInteger. "1234 bytes" stops at the blank, giving 1234; "-5.9" truncates
// toward zero, giving -5; true gives 1; a word gives 0. Values beyond 32 bits such as 6000000000
// keep all 64 bits.
TEST (Catalog, ReleaseBytes)
{
    struct Case
    {
        const char* name;
        const char* json; // the value of "bytes", or nullptr for none
        juce::int64 expected;
    };
    const Case cases[] = {
        { "number", "1234", 1234 },
        { "fraction truncated", "1234.9", 1234 },
        { "string", "\"1234\"", 1234 },
        { "string with blanks and plus", "\" +1234\"", 1234 },
        { "string with a fraction", "\"1234.9\"", 1234 },
        { "string with a unit", "\"1234 bytes\"", 1234 },
        { "beyond 32 bits", "6000000000", 6000000000LL },
        { "string beyond 32 bits", "\"6000000000\"", 6000000000LL },
        { "negative", "-5", -5 },
        { "negative fraction toward zero", "-5.9", -5 },
        { "true", "true", 1 },
        { "false", "false", 0 },
        { "null", "null", 0 },
        { "word", "\"big\"", 0 },
        { "object", "{}", 0 },
        { "absent", nullptr, 0 },
    };
    for (const auto& c : cases)
    {
        // nullptr leaves the "bytes" key out entirely, so the absent case is checked separately
        // from an explicit null; both give 0.
        const juce::String json = c.json == nullptr ? juce::String ("{\"url\": \"a\"}")
                                                    : "{\"url\": \"a\", \"bytes\": " + juce::String (c.json) + "}";
        EXPECT_EQ (Catalog::release (juce::JSON::parse (json)).bytes, c.expected) << c.name;
    }
}

// toInteger keeps integers and truncates doubles toward zero, clamping them to the int64 range
// with NaN as 0. Booleans give 1 or 0, while void, arrays and objects give 0. Strings are read the
// way atoll reads them: C blanks are skipped, one sign may directly precede the digits, and digits
// are read up to the first other character. Overflow saturates at the int64 limits instead of
// wrapping, so "9223372036854775808" gives int64Max.
TEST (Catalog, IntegerConversionFollowsAtollAndSaturates)
{
    struct Case
    {
        const char* name;
        juce::var value;
        juce::int64 expected;
    };
    const Case cases[] = {
        { "int", 7, 7 },
        { "int64", juce::int64 (1) << 40, juce::int64 (1) << 40 },
        { "double", 2.99, 2 },
        { "negative double", -2.99, -2 },
        { "huge double", 1e30, int64Max },
        { "huge negative double", -1e30, int64Min },
        { "infinity", std::numeric_limits<double>::infinity(), int64Max },
        { "NaN", std::nan (""), 0 },
        { "true", true, 1 },
        { "false", false, 0 },
        { "void", juce::var(), 0 },
        { "empty string", "", 0 },
        { "leading blanks", " \t\n\v\f\r42", 42 },
        { "plus", "+8", 8 },
        { "minus", "-8", -8 },
        { "sign then blank", "- 8", 0 },
        { "two signs", "+-8", 0 },
        { "stops at the first other character", "12ab34", 12 },
        { "leading zeros", "007", 7 },
        { "no-break space is not a blank", juce::String::fromUTF8 ("\xc2\xa0" "5"), 0 },
        { "largest", "9223372036854775807", int64Max },
        { "one past the largest", "9223372036854775808", int64Max },
        { "far past the largest", "99999999999999999999999", int64Max },
        { "smallest", "-9223372036854775808", int64Min },
        { "one below the smallest", "-9223372036854775809", int64Min },
        { "array", juce::Array<juce::var> { 1 }, 0 },
        { "object", new juce::DynamicObject(), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (toInteger (c.value), c.expected) << c.name;
}

// Assignment copies the product entries themselves. Editing an entry in the copy, or reparsing the
// original, must not show through on the other side.
TEST (Catalog, CopiesAreIndependent)
{
    Catalog original;
    ASSERT_TRUE (original.parse (fullDocument));
    Catalog copy;
    copy = original;
    EXPECT_EQ (copy.products.size(), original.products.size());
    EXPECT_EQ (copy.find ("QMER")->mac.url, "pkg/QMer.zip");
    EXPECT_EQ (copy.appMac.sha256, original.appMac.sha256);
    EXPECT_EQ (copy.notice, original.notice);

    // Indexing with the upper-case code reaches the existing entry rather than inserting a new
    // one, which is why the size stays 2 below.
    copy.products["QMER"].mac.url = "changed.zip";
    copy.notice = "changed";
    // The original is emptied only after the copy was edited, so the checks below show that the
    // copy keeps its own map and notice.
    ASSERT_TRUE (original.parse ("{\"schema\": 1}"));
    EXPECT_EQ (copy.find ("QMER")->mac.url, "changed.zip");
    EXPECT_EQ (copy.products.size(), 2u);
    EXPECT_TRUE (original.products.empty());
    EXPECT_TRUE (original.notice.isEmpty());
}

// The cases show versions split at dots, with each part converted by toInteger rules and missing
// or empty parts counting as 0. So "1.10" beats "1.9" numerically, "1.2" equals "1.2.0", and
// suffixes such as "-beta" or text such as "rc1" add nothing. Parts saturate, so
// "99999999999999999999" equals int64 max.
TEST (Catalog, VersionComparison)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected; // sign
    };
    const Case cases[] = {
        { "1.10", "1.9", 1 },
        { "1.2", "1.2.0", 0 },
        { "2", "1.99", 1 },
        { "", "1", -1 },
        { "", "", 0 },
        { "", "0.0", 0 },
        { "1.0.0-beta", "1.0.0", 0 },
        { "1.0.1", "1.0.0", 1 },
        { "1..2", "1.0.2", 0 },
        { ".1", "0.1", 0 },
        { "1.", "1", 0 },
        { "2-beta", "2", 0 },
        { "rc1", "0", 0 },
        { " 3", "3", 0 },
        { "+3", "3", 0 },
        { "-1", "0", -1 },
        { "1.0.0", "1.0.0.0.0.1", -1 },
        { "3000000000", "1", 1 },
        { "1.3000000000", "1.-3000000000", 1 },
        { "9223372036854775807", "-9223372036854775808", 1 },
        { "99999999999999999999", "9223372036854775807", 0 },
    };
    for (const auto& c : cases)
    {
        // Only the sign of compareVersions is tested, so its magnitude is reduced to -1, 0 or 1.
        const auto sign = [] (int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ (sign (compareVersions (c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result, which checks that the comparison is
        // antisymmetric for every case.
        EXPECT_EQ (sign (compareVersions (c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}
