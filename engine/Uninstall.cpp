#include "Engine.h"
#include "Installers.h"
#include "LiteralPath.h"
#include "PackageCheck.h"
#include "SystemTools.h"

namespace
{
// Live: to the Trash and nowhere else; otherwise set aside and deleted without following links,
// names made only of dots included (JUCE's recursive delete skips those and then cannot remove the folder).
bool removeFolder (const juce::File& folder, bool liveSystem)
{
    return liveSystem ? corvanta::moveToTrash (folder) : corvanta::deleteWhole (folder);
}

// An unset folder has no children: its bundle is never looked for below the file-system root.
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    juce::File child;
    return corvanta::joinInside (folder, name, child) ? child : juce::File();
}
} // namespace

// Caller's thread (host pool or self-test), lock not held; takes it only to update installed.json
// (its flushes happen without it).
bool Engine::uninstall (const ProductInfo& product, bool keepPresets)
{
    const auto name = juce::String::fromUTF8 (product.name);
    const auto vst3 = childOf (paths.vst3, name + ".vst3");
    const auto au = childOf (paths.au, name + ".component");

    bool removed = false;
    if (vst3.isDirectory())
        removed = removeFolder (vst3, liveSystem);
    if (au.isDirectory())
        removed = removeFolder (au, liveSystem) || removed;

    if (removed && liveSystem)
    {
        const auto registrar = corvanta::tools::restartAudioRegistrar();
        if (! registrar.isEmpty())
            [[maybe_unused]] const bool ignored = corvanta::runTool (registrar, nullptr, corvanta::toolTimeoutMs);
    }

    const auto presets = childOf (paths.presets, name);
    if (! keepPresets && presets.isDirectory())
        [[maybe_unused]] const bool ignored = removeFolder (presets, liveSystem);

    if (removed)
    {
        {
            const juce::ScopedLock sl (lock);
            if (auto* entries = installed.getDynamicObject())
                entries->removeProperty (product.code);
        }
        saveStore (Store::installed);
    }
    return removed;
}
