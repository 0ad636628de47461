#include "Engine.h"

// Placeholder until catalog fetching lands.
juce::String Engine::refreshCatalog() { return {}; }
bool Engine::fetch (const juce::String&, juce::MemoryBlock& out, juce::String&) const { out.reset(); return false; }
bool Engine::isLocal (const juce::String& address)
{
    return ! (address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://"));
}
juce::String Engine::baseOf (const juce::String&) { return {}; }
juce::File Engine::localFile (const juce::String& address) { return juce::File (address); }
juce::String Engine::signatureAddressOf (const juce::String& address) { return address + ".sig"; }
void Engine::restoreCachedCatalog() {}
