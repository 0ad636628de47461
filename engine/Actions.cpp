#include "Engine.h"

// Placeholder until the action handler lands.
juce::var Engine::handle (const juce::String&, const juce::var&) { return new juce::DynamicObject(); }
