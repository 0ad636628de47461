#include "Engine.h"

// Placeholder until downloads land.
void Engine::setJob (const juce::String&, const juce::String&, int) {}
bool Engine::runJob (const Job&, juce::Thread&, juce::String&) { return false; }
bool Engine::download (const Job&, const Release&, const juce::File&, juce::Thread&, juce::String&) { return false; }
