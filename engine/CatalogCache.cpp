#include "CatalogCache.h"
#include "DurableFile.h"
#include "Engine.h"

#include <utility>

namespace
{
bool mayContinue()
{
    return !CatalogCache::continueStep || CatalogCache::continueStep();
}

// Gives `to` the content of `from`: a second name where the file system allows hard links, else a copy.
bool keepFile (const juce::File& from, const juce::File& to)
{
    if (corvanta::linkFile (from, to))
        return true;
    juce::MemoryBlock bytes;
    return from.existsAsFile() && from.loadFileAsData (bytes) &&
           corvanta::replaceFile (to, bytes.getData(), bytes.getSize());
}
} // namespace

CatalogCache::CatalogCache (const juce::File& dataFolder)
    : folder (dataFolder)
{
}

CatalogCache::Slot CatalogCache::current() const
{
    return {folder.getChildFile ("catalog.json"), folder.getChildFile ("catalog.sig"),
            folder.getChildFile ("catalog.meta")};
}

CatalogCache::Slot CatalogCache::previous() const
{
    return {folder.getChildFile ("catalog-previous.json"), folder.getChildFile ("catalog-previous.sig"),
            folder.getChildFile ("catalog-previous.meta")};
}

bool CatalogCache::store (const juce::MemoryBlock& document, std::string_view signature, const juce::var& meta,
                          bool& currentWhole) const
{
    const auto now = current();
    // A current slot that does not hold a good pair (a write stopped midway) must not replace
    // the previous one, which then is the last good pair.
    if (currentWhole)
    {
        const auto before = previous();
        for (const auto& [from, to] : {std::pair (now.document, before.document), std::pair (now.meta, before.meta),
                                       std::pair (now.signature, before.signature)})
            if (!mayContinue() || !keepFile (from, to))
                return false;
    }

    currentWhole = false;
    currentWhole = mayContinue() && corvanta::replaceFile (now.document, document.getData(), document.getSize()) &&
                   mayContinue() && Engine::writeStore (meta, now.meta) && mayContinue() &&
                   corvanta::replaceFile (now.signature, signature.data(), signature.size());
    return currentWhole;
}
