#include "CatalogCache.h"
#include "DurableFile.h"

#include <cstring>
#include <limits>
#include <utility>

namespace
{
bool mayContinue()
{
    return !CatalogCache::continueStep || CatalogCache::continueStep();
}

// Whether the file holds exactly these bytes; a larger file is not read past them.
bool fileHolds (const juce::File& file, std::string_view bytes)
{
    juce::MemoryBlock held;
    return corvanta::readRegularFile (file, bytes.size(), held) && held.getSize() == bytes.size() &&
           (bytes.empty() || std::memcmp (held.getData(), bytes.data(), bytes.size()) == 0);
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

bool CatalogCache::holds (const juce::MemoryBlock& document, std::string_view signature) const
{
    const auto now = current();
    return fileHolds (now.document, {static_cast<const char*> (document.getData()), document.getSize()}) &&
           fileHolds (now.signature, signature);
}

bool CatalogCache::prepare (const juce::MemoryBlock& document, std::string_view signature, const juce::var& meta,
                            bool samePair, bool currentWhole, Pending& pending) const
{
    const auto now = current();
    pending.newPair = !samePair;
    // Written like the stores: multi-line, CR LF, UTF-8 without a byte-order mark.
    const auto metaText = juce::JSON::toString (meta, false, 15);
    auto& files = pending.files;
    if (samePair)
        return mayContinue() && files.write (now.meta, metaText.toRawUTF8(), metaText.getNumBytesAsUTF8()) &&
               files.flush();
    // All written before the first flush, so that their flushes share the disk's work.
    if (!(mayContinue() && files.write (now.document, document.getData(), document.getSize()) && mayContinue() &&
          files.write (now.meta, metaText.toRawUTF8(), metaText.getNumBytesAsUTF8()) && mayContinue() &&
          files.write (now.signature, signature.data(), signature.size())))
        return false;
    // Without hard links the newest pair can only be kept by copies, and those must be flushed
    // before the lock too.
    pending.keptByCopy = currentWhole && !corvanta::canLink (now.document);
    if (pending.keptByCopy)
    {
        const auto before = previous();
        for (const auto& [from, to] : {std::pair (now.document, before.document), std::pair (now.meta, before.meta),
                                       std::pair (now.signature, before.signature)})
        {
            // A regular file only: a pipe in its place must not hold the refresh.
            juce::MemoryBlock bytes;
            if (!corvanta::readRegularFile (from, std::numeric_limits<size_t>::max() / 2, bytes) ||
                !pending.kept.write (to, bytes.getData(), bytes.getSize()))
                return false;
        }
    }
    return files.flush() && pending.kept.flush();
}

bool CatalogCache::commit (Pending& pending, bool& currentWhole) const
{
    if (pending.files.isEmpty())
        return false;
    if (!pending.newPair)
        return pending.files.place (mayContinue);

    const auto now = current();
    // A current slot that does not hold a good pair (a write stopped midway) must not replace
    // the previous one, which then is the last good pair.
    if (currentWhole)
    {
        const auto before = previous();
        if (pending.keptByCopy && !pending.kept.place (mayContinue))
            return false;
        if (!pending.keptByCopy)
            for (const auto& [from, to] : {std::pair (now.document, before.document), std::pair (now.meta, before.meta),
                                           std::pair (now.signature, before.signature)})
                if (!mayContinue() || !corvanta::linkFile (from, to))
                    return false;
    }

    currentWhole = false;
    if (!pending.files.place (mayContinue))
        return false;
    currentWhole = true;
    return true;
}

bool CatalogCache::flush() const
{
    return corvanta::flushFolder (folder);
}
