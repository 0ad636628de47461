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

bool copyFile (const juce::File& from, const juce::File& to)
{
    if (!from.existsAsFile())
        return !to.exists() || to.deleteFile(); // an absent meta is copied as absent
    juce::MemoryBlock bytes;
    return from.loadFileAsData (bytes) && corvanta::replaceFile (to, bytes.getData(), bytes.getSize());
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
                          const Check& holdsGoodPair) const
{
    const auto now = current();
    // A current slot that does not hold a good pair (a write stopped midway) must not replace
    // the previous one, which then is the last good pair.
    if (holdsGoodPair (now))
    {
        const auto before = previous();
        for (const auto& [from, to] : {std::pair (now.document, before.document), std::pair (now.meta, before.meta),
                                       std::pair (now.signature, before.signature)})
            if (!mayContinue() || !copyFile (from, to))
                return false;
    }

    return mayContinue() && corvanta::replaceFile (now.document, document.getData(), document.getSize()) &&
           mayContinue() && Engine::writeStore (meta, now.meta) && mayContinue() &&
           corvanta::replaceFile (now.signature, signature.data(), signature.size());
}
