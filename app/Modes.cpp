/*
 * Small helpers shared by the command-line modes: line output, quitting with an exit code, the
 * catalog option and the interface check's boot object.
 */
#include "Modes.h"
#include "ModesInternal.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace corvanta::modes
{
void printLine (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stdout);
    std::fputc ('\n', stdout);
    // Flushed at once, so each line is visible immediately even when standard output is a pipe.
    std::fflush (stdout);
}

void quitWith (int exitCode)
{
    // The return value is set before quit so the process ends with that code. Without an
    // application instance, only quit is requested.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->setApplicationReturnValue (exitCode);
    juce::JUCEApplicationBase::quit();
}

void applyCatalogOption (Engine& engine, const CommandLine& commandLine)
{
    const auto value = commandLine.valueOf (options::catalog);
    if (value.isNotEmpty())
        engine.catalogUrl = value;
}

juce::var uiCheckBoot (const CommandLine& commandLine)
{
    // The returned var holds the only reference to this object and frees it.
    auto* boot = new juce::DynamicObject();
    boot->setProperty ("check", true);
    boot->setProperty ("page", commandLine.valueOf (options::page));
    boot->setProperty ("filter", commandLine.valueOf (options::filter));
    boot->setProperty ("scroll", commandLine.has (options::scroll));
    return juce::var (boot);
}
} // namespace corvanta::modes
