#include "Engine.h"

// Placeholder until the queue rules land.
bool Engine::enqueue (const juce::String&, const juce::String&) { return false; }
