#pragma once

#include <juce_core/juce_core.h>

namespace corvanta
{
// The program's options: matched exactly (with case) against whole arguments, anywhere
// in the list; a value is the argument right after the option's first occurrence.
class CommandLine
{
public:
    explicit CommandLine (juce::StringArray arguments);

    bool has (const juce::String& option) const;
    // The argument after the option's first occurrence, unchanged; "" when absent or last.
    juce::String valueOf (const juce::String& option, int position = 0) const;

    // A mode that ends inside start-up or checks the interface: never handed to a running instance.
    bool isCommandLineMode() const;

    const juce::StringArray& arguments() const { return args; }

private:
    juce::StringArray args;
};

namespace options
{
inline constexpr const char* selfTest = "--selftest";
inline constexpr const char* endToEnd = "--e2e";
inline constexpr const char* catalog = "--catalog";
inline constexpr const char* sandbox = "--sandbox";
inline constexpr const char* uiCheck = "--ui-check";
inline constexpr const char* page = "--page";
inline constexpr const char* filter = "--filter";
inline constexpr const char* snapshot = "--snapshot";
inline constexpr const char* scroll = "--scroll";
} // namespace options
} // namespace corvanta
