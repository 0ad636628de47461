#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string_view>

// The catalog cache in the data folder: "catalog.json", "catalog.sig" and "catalog.meta" hold the
// newest pair, and a copy of the pair before it is kept until a new pair is whole on disk, so a
// stop at any point of a write (a crash, a full disk) leaves one good pair to start with.
class CatalogCache
{
public:
    struct Slot
    {
        juce::File document, signature, meta;
    };

    explicit CatalogCache (const juce::File& dataFolder);

    // The newest pair, then the previous one: the order in which start tries them.
    Slot current() const;
    Slot previous() const;

    // Writes a new pair and its meta object. When `currentWhole` says the current slot holds a good
    // pair, that pair first becomes the previous one (by new names for its files, nothing is read);
    // each slot is written document, meta, signature, so a slot that was stopped midway never
    // verifies. Stops at the first step that fails. Afterwards `currentWhole` tells whether the
    // current slot is whole: true after a full write, false once a write into it was stopped. Lock held.
    [[nodiscard]] bool store (const juce::MemoryBlock& document, std::string_view signature, const juce::var& meta,
                              bool& currentWhole) const;

    // Test hook, asked before each file step of a store: false stops the store there, leaving the
    // files as a crash at that point would. Unset in the program.
    static inline std::function<bool()> continueStep;

private:
    juce::File folder;
};
