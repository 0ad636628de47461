#pragma once

#include "Engine.h"

namespace corvanta
{
// What a job's run reads from the engine at its start, under the lock.
struct JobPlan
{
    const ProductInfo* product = nullptr; // null for the application's own update
    Release release;
    juce::String version;
    juce::StringArray formats;
    // The job's stop check (paused, cancelled, gone, or the worker exiting). Worker thread, lock not held.
    std::function<bool()> stopRequested;
};

// A product's work folder: unpacked zip contents or the disk image's mount point.
juce::File workFolder (const Engine::Paths& paths, const ProductInfo& product);

// Installs a verified package (or hands the application's update to the system) and
// records the installed version. Worker thread, lock not held (taken for the record).
[[nodiscard]] bool installPackage (Engine& engine, const JobPlan& plan, const juce::File& package,
                                   juce::Thread& thread, juce::String& reason);
} // namespace corvanta
