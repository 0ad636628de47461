#include "Engine.h"
#include "Messages.h"

namespace msg = corvanta::messages;

namespace
{
// A key of the arguments; void when absent or when the arguments are not an object.
juce::var argument (const juce::var& args, const char* key)
{
    if (auto* object = args.getDynamicObject())
        return object->getProperty (key);
    return {};
}

bool isQueueAction (const juce::String& action)
{
    return action == "pause" || action == "resume" || action == "cancel" || action == "retry";
}

// What acts on the folders themselves: refused until this process holds them. Queue actions only
// change memory; their jobs wait for the worker, which starts none before that.
bool changesFolders (const juce::String& action)
{
    return action == "refresh" || action == "uninstall" || action == "saveSettings" || action == "saveProfile";
}

void wake (const std::function<void()>& onWake)
{
    if (onWake)
        onWake();
}
} // namespace

// Host pool thread (or the caller's thread in the command-line modes); lock not held on entry.
juce::var Engine::handle (const juce::String& action, const juce::var& args)
{
    auto* result = new juce::DynamicObject();
    juce::var answer (result);
    result->setProperty ("ok", false);
    result->setProperty ("message", juce::String());
    result->setProperty ("state", juce::var());

    bool ok = true;
    juce::String message;

    if (action == "state")
    {
    }
    else if (changesFolders (action) && ! foldersTaken())
    {
        ok = false;
        message = msg::folderBusy;
    }
    else if (action == "refresh")
    {
        message = refreshCatalog();
        ok = message.startsWith ("Catalog updated") || message.startsWith ("No catalog");
    }
    else if (action == "install")
    {
        int created = 0;
        if (const auto* codes = argument (args, "codes").getArray())
        {
            const auto kind = argument (args, "kind").toString();
            for (const auto& code : *codes)
                if (enqueue (code.toString(), kind))
                    ++created;
        }
        ok = created > 0;
        message = ok ? juce::String (created) + (created == 1 ? " plugin" : " plugins") + msg::addedToDownloads
                     : juce::String (msg::nothingToInstall);
        wake (onWake);
    }
    else if (isQueueAction (action))
    {
        const juce::ScopedLock sl (lock);
        applyQueueAction (action, static_cast<bool> (argument (args, "all")), argument (args, "job").toString());
        wake (onWake); // still under the lock: the connected function only signals the worker
    }
    else if (action == "clearFinished")
    {
        const juce::ScopedLock sl (lock);
        clearFinished();
    }
    else if (action == "uninstall")
    {
        const auto* row = product (argument (args, "code").toString());
        ok = row != nullptr && uninstall (*row, static_cast<bool> (argument (args, "keepPresets")));
        message = ok ? juce::String::fromUTF8 (row->name) + msg::removedSuffix : juce::String (msg::cannotRemove);
    }
    else if (action == "saveSettings")
    {
        {
            const juce::ScopedLock sl (lock);
            if (auto* given = args.getDynamicObject())
                for (const auto* key : { "formats", "scale", "preservePresets", "notifications", "checkOnStart" })
                    if (given->hasProperty (key))
                        set (settings, key, given->getProperty (key));
        }
        // The new values stay in memory either way; only the file may lag behind.
        ok = saveStore (Store::settings);
        if (!ok)
            message = msg::cannotSaveSettings;
    }
    else if (action == "saveProfile")
    {
        {
            const juce::ScopedLock sl (lock);
            // An object or array reads as empty text, never as its pointer text.
            set (profile, "name", corvanta::toText (argument (args, "name")).substring (0, 60));
            set (profile, "email", corvanta::toText (argument (args, "email")).substring (0, 120));
        }
        ok = saveStore (Store::profile);
        if (!ok)
            message = msg::cannotSaveProfile;
    }
    else if (action == "updateApp")
    {
        ok = enqueue ("APP", "update");
        message = ok ? msg::downloadingApp : msg::noNewerApp;
        wake (onWake);
    }

    result->setProperty ("ok", ok);
    result->setProperty ("message", message);
    result->setProperty ("state", state());
    return answer;
}
