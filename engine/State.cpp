#include "Engine.h"

// Placeholder until the state document lands.
juce::var Engine::state() { return new juce::DynamicObject(); }
