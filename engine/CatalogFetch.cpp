#include "CatalogCache.h"
#include "DurableFile.h"
#include "Engine.h"
#include "JsonReader.h"
#include "Messages.h"
#include "SignedDocument.h"
#include "Utf8.h"

#include <string_view>
#include <vector>

namespace messages = corvanta::messages;

namespace
{
// A catalog of thousands of products stays far below this; a server may not fill our memory.
constexpr size_t bodyLimit = 16 * 1024 * 1024;

bool isWeb (const juce::String& address)
{
    return address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://");
}

std::string_view bytesOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// The document as text: UTF-8, a leading byte-order mark dropped. Refresh and restore both use it.
juce::String documentText (const juce::MemoryBlock& document)
{
    auto bytes = bytesOf (document);
    if (bytes.size() >= 3 && bytes.substr (0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix (3);
    return corvanta::utf8::decode (bytes.data(), bytes.size());
}

// Verifies the document's bytes, then parses them into `out`. Any thread, no lock.
bool verifyAndParse (const juce::MemoryBlock& document, const juce::MemoryBlock& signature,
                     const std::array<uint8_t, 32>& key, Catalog& out, bool& signatureHeld)
{
    signatureHeld = corvanta::verifyDocument (bytesOf (document), bytesOf (signature), key.data());
    return signatureHeld && out.parse (documentText (document));
}

// Sets what a refresh (or the restore) knows about where the catalog came from.
void describeSource (Catalog& catalog, const juce::String& address, const juce::String& checked)
{
    const bool web = isWeb (address);
    catalog.source = web ? "web" : "local";
    catalog.host = web ? juce::URL (address).getDomain() : juce::String();
    catalog.checked = checked;
    catalog.base = Engine::baseOf (address);
}

std::string trimmed (std::string_view text)
{
    const auto blank = [] (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (! text.empty() && blank (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && blank (text.back()))
        text.remove_suffix (1);
    return std::string (text);
}

// Reads a local regular file whole, within the body limit. Any thread, no lock.
bool readLocal (const juce::File& file, juce::MemoryBlock& out, juce::String& error)
{
    // A pipe or a device in its place is refused without waiting on it.
    bool largerThanLimit = false;
    if (! corvanta::readRegularFile (file, bodyLimit, out, &largerThanLimit))
    {
        error = largerThanLimit ? juce::String (messages::tooLarge) : messages::noCatalogIn + file.getFullPathName();
        return false;
    }
    // A file that changed while it was read is not the document that was published.
    if (static_cast<juce::int64> (out.getSize()) != file.getSize())
    {
        out.reset();
        error = messages::noCatalogIn + file.getFullPathName();
        return false;
    }
    return true;
}

// Reads a cached pair into `out` when its document is not empty, verifies and parses. Lock held.
bool readCachedPair (const CatalogCache::Slot& slot, const std::array<uint8_t, 32>& key, Catalog& out)
{
    juce::MemoryBlock document, signature;
    juce::String ignored;
    if (! readLocal (slot.document, document, ignored) || document.getSize() == 0)
        return false;
    if (! readLocal (slot.signature, signature, ignored))
        return false;
    bool signatureHeld = false;
    return verifyAndParse (document, signature, key, out, signatureHeld);
}

// Where the path of an address begins and ends (before any query or fragment).
struct PathSpan
{
    int start = 0, end = 0;
};

PathSpan pathOf (const juce::String& address)
{
    const bool url = isWeb (address) || address.startsWithIgnoreCase ("file://");
    if (! url)
        return { 0, address.length() };

    const int afterScheme = address.indexOf ("://") + 3;
    int end = address.length();
    for (const auto mark : { '?', '#' })
    {
        const int at = address.indexOfChar (afterScheme, mark);
        if (at >= 0)
            end = juce::jmin (end, at);
    }
    int start = address.indexOfChar (afterScheme, '/');
    if (start < 0 || start > end)
        start = end;
    return { start, end };
}
} // namespace

bool Engine::isLocal (const juce::String& address)
{
    return ! isWeb (address);
}

juce::File Engine::localFile (const juce::String& address)
{
    if (address.startsWithIgnoreCase ("file://"))
        return juce::URL ("file" + address.substring (4)).getLocalFile(); // JUCE knows only a lower-case scheme
    if (address.isEmpty())
        return {};
    // The user's own path, read as a path is everywhere: "~/..." is in the home folder, a relative
    // path is taken from the working folder.
    return juce::File::getCurrentWorkingDirectory().getChildFile (address);
}

juce::String Engine::baseOf (const juce::String& address)
{
    if (isWeb (address))
    {
        const auto path = pathOf (address);
        if (path.start == path.end)
            return address.substring (0, path.end) + "/";
        return address.substring (0, address.substring (0, path.end).lastIndexOfChar ('/') + 1);
    }
    const auto file = localFile (address);
    if (file == juce::File())
        return {};
    return file.isDirectory() ? file.getFullPathName() : file.getParentDirectory().getFullPathName();
}

juce::String Engine::signatureAddressOf (const juce::String& address)
{
    if (isLocal (address))
    {
        const auto file = localFile (address);
        if (file.isDirectory())
            return file.getChildFile ("catalog.sig").getFullPathName();
    }

    // Only the last path segment may lose its extension: dots in the host or a folder stay.
    const auto path = pathOf (address);
    const auto head = address.substring (0, path.end);
    const auto tail = address.substring (path.end);
    if (path.start == path.end && ! isLocal (address))
        return head + "/.sig" + tail;

    const int segment = head.lastIndexOfChar ('/') + 1;
    const int dot = head.lastIndexOfChar ('.');
    const auto stem = dot >= juce::jmax (segment, path.start) ? head.substring (0, dot) : head;
    return stem + ".sig" + tail;
}

bool Engine::fetch (const juce::String& address, juce::MemoryBlock& out, juce::String& error) const
{
    out.reset();
    if (isLocal (address))
    {
        auto file = localFile (address);
        if (file.isDirectory())
            file = file.getChildFile ("catalog.json");
        return readLocal (file, out, error);
    }

    // A refresh ends early when the engine shuts down, or when its thread or pool job is asked to stop.
    const auto stop = [this] (juce::int64, juce::int64)
    {
        const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        return webTransfersStopped.load() || juce::Thread::currentThreadShouldExit() ||
               (job != nullptr && job->shouldExit());
    };
    // Grown by doubling: appending to the block itself would copy it whole for every piece.
    std::vector<char> body;
    const auto keep = [&body] (const char* data, size_t size)
    {
        body.insert (body.end(), data, data + size);
        return true;
    };
    corvanta::WebRequest request {address, webLimits, webLimits.catalogDeadlineMs,
                                  static_cast<juce::int64> (bodyLimit)};
    corvanta::WebOutcome outcome;
    if (!corvanta::webTransfer (request, keep, stop, outcome))
    {
        out.reset();
        // An answer that could not be used (an error, a redirect not followed) is named by its
        // status; anything else (no answer, a broken or endless one, a stop) is "offline".
        if (outcome.ending == corvanta::WebOutcome::Ending::tooLarge)
            error = messages::tooLarge;
        else if (outcome.status >= 300)
            error = "HTTP " + juce::String (outcome.status);
        else
            error = messages::offline;
        return false;
    }
    out.replaceAll (body.data(), body.size());
    // An empty body fails with no reason.
    return out.getSize() > 0;
}

juce::String Engine::refreshCatalog()
{
    juce::String address;
    bool pairWhole = false;
    juce::uint64 pairWrites = 0;
    {
        const juce::ScopedLock guard (lock);
        address = catalogUrl;
        pairWhole = cachedPairWhole;
        pairWrites = cachedPairWrites;
    }
    if (address.isEmpty())
        return messages::noCatalog;

    const auto cannotReach = [] (const juce::String& reason)
    { return messages::cannotReachPrefix + reason + messages::cannotReachSuffix; };

    juce::MemoryBlock document, signature;
    juce::String reason;
    if (! fetch (address, document, reason))
        return cannotReach (reason);
    if (! fetch (signatureAddressOf (address), signature, reason))
        return cannotReach (reason);

    Catalog fresh;
    bool signatureHeld = false;
    if (! verifyAndParse (document, signature, publicKey, fresh, signatureHeld))
        return signatureHeld ? messages::unreadableCatalog : messages::badSignature;
    describeSource (fresh, address, juce::Time::getCurrentTime().toISO8601 (true));

    // The new cache files are written and flushed before the lock: under it only names change.
    juce::var meta (new juce::DynamicObject());
    set (meta, "url", address);
    set (meta, "checked", fresh.checked);
    const CatalogCache cache (paths.data);
    const auto signatureText = trimmed (bytesOf (signature));
    // Most refreshes bring the pair already cached: then only its meta object is written.
    bool samePair = pairWhole && cache.holds (document, signatureText);
    bool prepared = false;
    for (bool placed = false; ! placed;)
    {
        CatalogCache::Pending pending;
        prepared = cache.prepare (document, signatureText, meta, samePair, pairWhole, pending);
        const juce::ScopedLock guard (lock);
        const bool replaced = cachedPairWrites != pairWrites || cachedPairWhole != pairWhole;
        // Where a good pair is to be kept, prepare copied the one it found, or found none to keep.
        const bool keptFound = pending.keptByCopy || ! pairWhole;
        pairWhole = cachedPairWhole;
        pairWrites = cachedPairWrites;
        // A pair that another refresh replaced meanwhile is no longer the one found: write it whole,
        // and keep as the previous pair the one replaced now, not the one found.
        if (replaced && (samePair || (pairWhole && keptFound)))
        {
            samePair = false;
            continue;
        }
        catalog = fresh;
        // The cache always holds the pair that produced the catalog in force; a failed write is ignored.
        [[maybe_unused]] const bool cached = prepared && cache.commit (pending, cachedPairWhole);
        cachedPairWrites += samePair ? 0 : 1;
        placed = true;
    }
    // A meta object alone needs no flush of the folder: its file is flushed before its rename, so a
    // rename that a crash loses leaves the previous meta, whole, beside the same pair.
    [[maybe_unused]] const bool lasting = prepared && (samePair || cache.flush());

    const auto& moved = fresh.catalogUrl;
    if (isWeb (address) && moved.startsWithIgnoreCase ("https://") && moved.endsWithIgnoreCase (".json")
        && moved != address)
    {
        bool loaded = false;
        {
            const juce::ScopedLock guard (lock);
            catalogUrl = moved;
            // Before start the settings are not loaded yet: writing them now would lose the user's keys.
            loaded = settings.getDynamicObject() != nullptr;
            if (loaded)
                set (settings, "catalogUrl", moved);
        }
        if (loaded)
            saveStore (Store::settings);
    }
    return messages::catalogUpdated;
}

void Engine::restoreCachedCatalog()
{
    // The newest pair, or the one before it when a write of the newest was stopped midway.
    const CatalogCache cache (paths.data);
    const auto newest = cache.current();
    for (const auto& slot : { newest, cache.previous() })
    {
        Catalog cached;
        if (! readCachedPair (slot, publicKey, cached))
            continue;
        cachedPairWhole = slot.document == newest.document;
        const auto meta = corvanta::json::parseFile (slot.meta);
        describeSource (cached, corvanta::toText (meta["url"]), corvanta::toText (meta["checked"]));
        catalog = cached;
        return;
    }
}
