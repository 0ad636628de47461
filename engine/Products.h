#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace corvanta
{
// One row of the built-in product table.
struct ProductInfo
{
    const char* id;
    const char* name;  // display name: bundle stem, presets folder and job name
    const char* code;  // as written here: installed.json key, job code, work folder
    const char* image;
};

// The 18 products, in table order (the order that lookups walk).
extern const std::array<ProductInfo, 18> products;

// The 18 codes in display order, spelled as in the table.
extern const std::array<const char*, 18> order;

// The built-in category of a code (exact case), or "" for an unknown code.
juce::String categoryOf (const juce::String& code);
} // namespace corvanta

using corvanta::ProductInfo;
