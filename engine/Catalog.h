#pragma once

#include <juce_core/juce_core.h>

#include <map>

// One downloadable package.
struct Release
{
    juce::String url;
    juce::String sha256; // lower-cased as given
    juce::int64 bytes = 0;

    // A non-empty address and a fingerprint of exactly 64 characters.
    bool isUsable() const;
};

// One product of the catalog.
struct CatalogEntry
{
    juce::String code, category, version, storeUrl;
    Release mac, win;
};

// The catalog the engine holds; the default is the empty built-in catalog.
struct Catalog
{
    juce::String source { "built-in" };
    juce::String host, checked, notice, storeUrl, supportEmail, docsUrl, base, catalogUrl, appVersion;
    Release appMac, appWin;
    std::map<juce::String, CatalogEntry> products; // keyed by upper-cased code
    bool verified = true;

    // Reads a schema-1 document; false (and unchanged) when it is not one.
    [[nodiscard]] bool parse (const juce::String& text);

    // The entry under the upper-cased code, or nullptr.
    const CatalogEntry* find (const juce::String& code) const;

    static Release release (const juce::var& value);
};

// Sign of the comparison of two dot-separated version texts: >0 when a is newer.
int compareVersions (const juce::String& a, const juce::String& b);

namespace corvanta
{
// atoi/atoll-style conversion of a JSON value (numbers truncated, true 1, strings by
// their leading decimal integer, everything else 0); saturates instead of overflowing.
juce::int64 toInteger (const juce::var& value);

// A JSON scalar as text (var::toString); void, null, objects and arrays read as empty.
juce::String toText (const juce::var& value);
} // namespace corvanta
