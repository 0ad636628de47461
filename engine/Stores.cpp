#include "Engine.h"

// Placeholder until the store code lands.
void Engine::start() { restoreCachedCatalog(); }
juce::File Engine::settingsFile() const { return paths.data.getChildFile ("settings.json"); }
juce::File Engine::profileFile() const { return paths.data.getChildFile ("profile.json"); }
juce::File Engine::installedFile() const { return paths.data.getChildFile ("installed.json"); }
void Engine::writeStore (const juce::var&, const juce::File&) {}
void set (juce::var& object, const juce::String& key, const juce::var& value)
{
    if (auto* o = object.getDynamicObject())
        o->setProperty (key, value);
}
