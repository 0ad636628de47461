#include "SystemTools.h"

// Placeholder until the tool runner lands.
namespace corvanta
{
bool runTool (const juce::StringArray&, juce::String*, int, juce::Thread*) { return false; }
namespace tools
{
juce::StringArray unzip (const juce::File&, const juce::File&) { return {}; }
juce::StringArray copyBundle (const juce::File&, const juce::File&) { return {}; }
juce::StringArray attachImage (const juce::File&, const juce::File&) { return {}; }
juce::StringArray restartAudioRegistrar() { return {}; }
} // namespace tools
void detachImage (const juce::File&) {}
bool moveToTrash (const juce::File&) { return false; }
bool openWithDefaultApp (const juce::File&) { return false; }
bool openUri (const juce::String&) { return false; }
} // namespace corvanta
