#include "CatalogCache.h"
#include "DurableFile.h"
#include "Engine.h"
#include "Folders.h"
#include "Installers.h"
#include "JsonReader.h"

namespace
{
// A store file's object, or a new empty one (`fresh` set) when the file is missing, a folder, a pipe
// or anything else but a regular file, unreadable, not JSON (nested too deeply included), or JSON
// of another kind. Lock held.
juce::var readStore (const juce::File& file, bool& fresh)
{
    const auto value = corvanta::json::parseFile (file);
    // var::isObject is true for arrays too.
    fresh = value.getDynamicObject() == nullptr;
    return fresh ? juce::var (new juce::DynamicObject()) : value;
}

juce::var readStore (const juce::File& file)
{
    bool fresh = false;
    return readStore (file, fresh);
}

// Adds the five user settings that are missing, in memory only. Lock held.
void addSettingDefaults (juce::var& settings)
{
    auto* object = settings.getDynamicObject();
    const auto addMissing = [object] (const char* key, const juce::var& value)
    {
        if (! object->hasProperty (key))
            object->setProperty (key, value);
    };

    juce::Array<juce::var> formats { juce::var ("VST3"), juce::var ("AU") };
    addMissing ("formats", formats);
    addMissing ("scale", "100");
    addMissing ("preservePresets", true);
    addMissing ("notifications", true);
    addMissing ("checkOnStart", true);
}
} // namespace

void Engine::start()
{
    // Before the lock: a failure only means every store reads as missing and writes fail.
    [[maybe_unused]] const auto created = corvanta::createFolder (paths.data);
    // A start again (a restart in a test) recovers again.
    folderTaken = false;
    // Held by another process (a window still closing): the stores are only read until it is taken.
    if (takeFolders())
        return;
    const juce::ScopedLock guard (lock);
    loadStores();
}

bool Engine::takeFolders()
{
    if (folderTaken.load())
        return true;
    const std::lock_guard<std::mutex> taking (takingFolders);
    if (folderTaken.load())
        return true;
    if (ownsFolders)
    {
        if (! folderLock.tryTake (paths.data))
            return false;
        // Before anything reads the folders: each bundle a kill interrupted is made whole or absent again.
        corvanta::recoverInterrupted (paths);

        // Temporary files of writes that a kill stopped midway; those of a running writer stay.
        juce::StringArray names {settingsFile().getFileName(), profileFile().getFileName(), installedFile().getFileName()};
        const CatalogCache cache (paths.data);
        for (const auto& slot : {cache.current(), cache.previous()})
            names.addArray ({slot.document.getFileName(), slot.signature.getFileName(), slot.meta.getFileName()});
        corvanta::removeStaleTemporaries (paths.data, names);
    }
    {
        const juce::ScopedLock guard (lock);
        loadStores();
    }
    folderTaken = true;
    return true;
}

void Engine::loadStores()
{
    settings = readStore (settingsFile());
    addSettingDefaults (settings);

    // A relocation stored by an earlier run wins over the address the owner set.
    const auto storedUrl = corvanta::toText (settings["catalogUrl"]);
    if (storedUrl.isNotEmpty())
        catalogUrl = storedUrl;

    bool freshProfile = false;
    profile = readStore (profileFile(), freshProfile);
    if (freshProfile)
    {
        set (profile, "name", juce::String());
        set (profile, "email", juce::String());
    }

    installed = readStore (installedFile());

    restoreCachedCatalog();
}

juce::File Engine::settingsFile() const
{
    return paths.data.getChildFile ("settings.json");
}

juce::File Engine::profileFile() const
{
    return paths.data.getChildFile ("profile.json");
}

juce::File Engine::installedFile() const
{
    return paths.data.getChildFile ("installed.json");
}

bool Engine::saveStore (Store which)
{
    const auto index = static_cast<size_t> (which);
    const auto file = which == Store::settings  ? settingsFile()
                      : which == Store::profile ? profileFile()
                                                : installedFile();
    juce::String text;
    juce::uint64 number = 0;
    {
        const juce::ScopedLock guard (lock);
        const auto& store = which == Store::settings ? settings : which == Store::profile ? profile : installed;
        // UTF-8 without a byte-order mark; the multi-line form already ends its lines with CR LF.
        text = juce::JSON::toString (store, false, 15);
        number = ++storeWrites[index].made;
    }

    corvanta::PendingFiles pending;
    if (!pending.write (file, text.toRawUTF8(), text.getNumBytesAsUTF8()) || !pending.flush())
        return false;
    {
        const juce::ScopedLock guard (lock);
        auto& writes = storeWrites[index];
        // A newer text already in place carries this one's change too: this one would undo it.
        if (number > writes.placed)
        {
            if (!pending.place())
                return false;
            writes.placed = number;
        }
    }
    // Also makes a newer text that overtook this one lasting: its file was flushed before its rename.
    return corvanta::flushFolder (paths.data);
}

void set (juce::var& object, const juce::String& key, const juce::var& value)
{
    if (auto* o = object.getDynamicObject())
        o->setProperty (key, value);
}
