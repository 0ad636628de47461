#pragma once

#include "Engine.h"

namespace corvanta
{
// The Downloads folder inside the data folder: package files and work folders.
juce::File downloadsFolder (const Engine::Paths& paths);

// A transfer's share of the progress bar (0 to 90) after `done` bytes: measured against `length`
// when that is above 0, else against `fallback` when that is 2 or more, else against 1.
int transferProgress (juce::int64 done, juce::int64 length, juce::int64 fallback);

// The package file name for a resolved address: its last part without the query, or the
// job's code + ".pkg" when that part is empty or would name a folder ("." or "..").
juce::String packageFileName (const juce::String& address, const juce::String& code);
} // namespace corvanta
