#pragma once

#include "Engine.h"

#include <functional>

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

// Test hook, asked before each step that stages, sets aside, places or deletes a bundle or presets
// folder, with that step's name and the folder it changes: false ends the work there, leaving the
// folders as a kill at that point would. Unset in the program.
inline std::function<bool (const char* step, const juce::File& folder)> continueFolderStep;

// Test hook, told the name of each check of an unpacked package as it begins: "listed" and "links"
// for a zip, "plain" and "installers" for a disk image. Unset in the program.
inline std::function<void (const char* check)> onPackageCheck;

// Deletes a bundle or presets folder so that a kill at any point leaves it whole or gone: it is
// renamed to a hidden name beside it first, then deleted. True once it has left its place; what
// could not be deleted is retried at the next start. Any thread, lock not held.
[[nodiscard]] bool deleteWhole (const juce::File& folder);

// Finishes or undoes what a kill interrupted for every product: a replaced bundle whose new one is
// in place loses its old one, otherwise the old one goes back; half-removed folders and leftover
// work folders are deleted. Before any job runs (in start), lock not held.
void recoverInterrupted (const Engine::Paths& paths);

// Installs a verified package (or hands the application's update to the system) and
// records the installed version. Worker thread, lock not held (taken for the record).
[[nodiscard]] bool installPackage (Engine& engine, const JobPlan& plan, const juce::File& package,
                                   juce::Thread& thread, juce::String& reason);
} // namespace corvanta
