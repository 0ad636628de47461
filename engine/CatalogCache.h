#pragma once

#include "DurableFile.h"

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

    // What a refresh writes beside the cache under temporary names, not yet in place: a new pair
    // and its meta object, or the meta object alone when the pair is the one already cached. Where
    // the file system has no hard links, also copies of the current pair for the previous slot.
    struct Pending
    {
        corvanta::PendingFiles files, kept;
        bool newPair = false;
        // Whether `kept` holds the previous pair's copies, to be placed by commit instead of new names.
        bool keptByCopy = false;
    };

    explicit CatalogCache (const juce::File& dataFolder);

    // The newest pair, then the previous one: the order in which start tries them.
    Slot current() const;
    Slot previous() const;

    // Whether the current slot holds this document and this signature text, byte for byte. Reads
    // both files (a pipe or a device in their place is no match). Any thread, lock not needed.
    bool holds (const juce::MemoryBlock& document, std::string_view signature) const;

    // Writes a new pair and its meta object into `pending`, or only the meta object when `samePair`
    // says the current slot already holds the pair; each file flushed to the disk once; no cache
    // file is touched. For a new pair, when `currentWhole` says the current slot holds a good pair
    // and the file system gives no file a second name, copies of that pair are written for the
    // previous slot too (keptByCopy): they are of the pair current now, so a commit of another pair
    // in between makes them stale and the write must be prepared again. False when a write fails.
    // Any thread, lock not needed: call it before taking the lock, so that no flush happens under it.
    [[nodiscard]] bool prepare (const juce::MemoryBlock& document, std::string_view signature, const juce::var& meta,
                                bool samePair, bool currentWhole, Pending& pending) const;

    // Puts a prepared write in place by new names only: nothing is read, written or flushed. A meta
    // object alone replaces the current one and leaves both pairs as they are. For a new pair, when
    // `currentWhole` says the current slot holds a good pair, that pair first becomes the previous
    // one (by new names for its files, or by the copies prepared); the new files then replace the
    // current ones document, meta, signature, so a slot that was stopped midway never verifies.
    // Stops at the first step that fails. Afterwards `currentWhole` tells whether the current slot
    // is whole: true after a full commit, false once a rename of a new pair into it was stopped.
    // The caller makes sure no other pair was committed since the prepare that made copies. Lock held.
    [[nodiscard]] bool commit (Pending& pending, bool& currentWhole) const;

    // Makes the names a commit changed last: one flush of the folder. Any thread, lock not needed.
    [[nodiscard]] bool flush() const;

    // Test hook, asked before each file step of a prepare and a commit: false stops there, leaving
    // the cache files as a crash at that point would. Unset in the program.
    static inline std::function<bool()> continueStep;

private:
    juce::File folder;
};
