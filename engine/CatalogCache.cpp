#include "CatalogCache.h"
#include "DurableFile.h"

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
    juce::File temporary;
    if (!from.existsAsFile() || !from.loadFileAsData (bytes) ||
        !corvanta::writeTemporary (to, bytes.getData(), bytes.getSize(), temporary))
        return false;
    if (corvanta::flushFile (temporary) && corvanta::renameOver (temporary, to))
        return true;
    temporary.deleteFile();
    return false;
}
} // namespace

CatalogCache::Pending::~Pending()
{
    for (const auto* temporary : {&document, &meta, &signature})
        if (*temporary != juce::File())
            temporary->deleteFile();
}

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

bool CatalogCache::prepare (const juce::MemoryBlock& document, std::string_view signature, const juce::var& meta,
                            Pending& pending) const
{
    const auto now = current();
    // Written like the stores: multi-line, CR LF, UTF-8 without a byte-order mark.
    const auto metaText = juce::JSON::toString (meta, false, 15);
    // All three written before the first flush, so that their flushes share the disk's work.
    return mayContinue() &&
           corvanta::writeTemporary (now.document, document.getData(), document.getSize(), pending.document) &&
           mayContinue() &&
           corvanta::writeTemporary (now.meta, metaText.toRawUTF8(), metaText.getNumBytesAsUTF8(), pending.meta) &&
           mayContinue() &&
           corvanta::writeTemporary (now.signature, signature.data(), signature.size(), pending.signature) &&
           corvanta::flushFile (pending.document) && corvanta::flushFile (pending.meta) &&
           corvanta::flushFile (pending.signature);
}

bool CatalogCache::commit (Pending& pending, bool& currentWhole) const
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
    for (const auto& [temporary, file] :
         {std::pair (&pending.document, now.document), std::pair (&pending.meta, now.meta),
          std::pair (&pending.signature, now.signature)})
    {
        if (*temporary == juce::File() || !mayContinue() || !corvanta::renameOver (*temporary, file))
            return false;
        *temporary = juce::File();
    }
    currentWhole = true;
    return true;
}

bool CatalogCache::flush() const
{
    return corvanta::flushFolder (folder);
}
