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

    // A new pair and its meta object written beside the cache under temporary names, not yet in
    // place; whatever of it was not put in place is removed when it goes.
    class Pending
    {
    public:
        Pending() = default;
        ~Pending();
        Pending (const Pending&) = delete;
        Pending& operator= (const Pending&) = delete;

    private:
        friend class CatalogCache;
        juce::File document, meta, signature;
    };

    explicit CatalogCache (const juce::File& dataFolder);

    // The newest pair, then the previous one: the order in which start tries them.
    Slot current() const;
    Slot previous() const;

    // Writes a new pair and its meta object into `pending`, each file flushed to the disk once; no
    // cache file is touched. False when a write fails. Any thread, lock not needed: call it before
    // taking the lock, so that no flush happens under it.
    [[nodiscard]] bool prepare (const juce::MemoryBlock& document, std::string_view signature, const juce::var& meta,
                                Pending& pending) const;

    // Puts a prepared pair in place by new names only: nothing is read, written or flushed. When
    // `currentWhole` says the current slot holds a good pair, that pair first becomes the previous
    // one (by new names for its files); the new files then replace the current ones document, meta,
    // signature, so a slot that was stopped midway never verifies. Stops at the first step that
    // fails. Afterwards `currentWhole` tells whether the current slot is whole: true after a full
    // commit, false once a rename into it was stopped. Lock held.
    [[nodiscard]] bool commit (Pending& pending, bool& currentWhole) const;

    // Makes the names a commit changed last: one flush of the folder. Any thread, lock not needed.
    [[nodiscard]] bool flush() const;

    // Test hook, asked before each file step of a prepare and a commit: false stops there, leaving
    // the cache files as a crash at that point would. Unset in the program.
    static inline std::function<bool()> continueStep;

private:
    juce::File folder;
};
