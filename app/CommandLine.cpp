/*
 * Answers option queries by exact, case-sensitive lookup of whole arguments.
 */
#include "CommandLine.h"

namespace corvanta
{
CommandLine::CommandLine (juce::StringArray arguments) : args (std::move (arguments)) {}

bool CommandLine::has (const juce::String& option) const
{
    return args.contains (option, false);
}

juce::String CommandLine::valueOf (const juce::String& option, int position) const
{
    const int index = args.indexOf (option, false);
    if (index < 0)
        return {};
    // For "--e2e cat root", position 1 gives "root"; an index past the end gives an empty string.
    return args[index + 1 + position];
}

bool CommandLine::isCommandLineMode() const
{
    return has (options::selfTest) || has (options::endToEnd) || has (options::uiCheck);
}
} // namespace corvanta
