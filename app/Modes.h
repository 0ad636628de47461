#pragma once

#include "CommandLine.h"
#include "Engine.h"

#include <functional>

class Page;

// The command-line modes that branch off the windowed start-up; the application calls each
// at its place in start-up. Message thread.
namespace corvanta::modes
{
// "--e2e": one headless install with an engine of its own; returns the exit code. Blocks.
int endToEnd (const CommandLine& commandLine);

// "--catalog": a non-empty value replaces the engine's catalog address.
void applyCatalogOption (Engine& engine, const CommandLine& commandLine);

// "--sandbox": throw-away folders, key and signed test catalog; live-system flag off.
void setUpSandbox (Engine& engine);

// "--ui-check": the boot object the page reads from the state document.
juce::var uiCheckBoot (const CommandLine& commandLine);

// "--ui-check": installs the report handler and arms the time-out. `mainWindowHandle` gives
// the native handle of the main window's peer, or null, when the snapshot is taken. Returns
// what shut-down calls: a check that has not ended then says so and exits with code 2.
std::function<void()> armUiCheck (Page& page, const CommandLine& commandLine, std::function<void*()> mainWindowHandle);
} // namespace corvanta::modes
