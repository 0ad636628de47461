#pragma once

#include "Engine.h"

namespace corvanta
{
// The Downloads folder inside the data folder: package files and work folders.
juce::File downloadsFolder (const Engine::Paths& paths);

// The package file name for a resolved address: its last part without the query, or the
// job's code + ".pkg" when that part is empty or would name a folder ("." or "..").
juce::String packageFileName (const juce::String& address, const juce::String& code);
} // namespace corvanta
