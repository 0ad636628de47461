#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <string>

// Shared helpers for the engine tests.
namespace testsupport
{
// A throw-away folder, removed with everything in it when the object goes.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File root;
};

// The development key pair: its seed lives only here and in the signing tool.
const std::array<uint8_t, 32>& devSeed();
std::array<uint8_t, 32> devPublicKey();
// Signs a document with the development key (128 hex digits).
std::string signWithDevKey (const std::string& document);

// Writes a text file, creating its folders first.
bool writeText (const juce::File& file, const juce::String& text);

// The property names of a JSON object in their order (none for anything else).
juce::StringArray keysOf (const juce::var& value);
} // namespace testsupport
