#include "Catalog.h"

// Placeholder until the parser lands.
bool Release::isUsable() const { return url.isNotEmpty() && sha256.length() == 64; }
bool Catalog::parse (const juce::String&) { return false; }
const CatalogEntry* Catalog::find (const juce::String& code) const
{
    const auto it = products.find (code.toUpperCase());
    return it == products.end() ? nullptr : &it->second;
}
Release Catalog::release (const juce::var&) { return {}; }
int compareVersions (const juce::String&, const juce::String&) { return 0; }
juce::int64 corvanta::toInteger (const juce::var&) { return 0; }
