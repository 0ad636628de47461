/*
 * Table tests for the command-line reader. has() matches an option only as a whole argument, with
 * exact case. valueOf() returns the argument at an offset after the first occurrence of an option,
 * or empty. isCommandLineMode() picks the modes that must run in this process.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

using corvanta::CommandLine;

TEST (CommandLine, OptionsMatchWholeArgumentsExactly)
{
    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* option;
        bool present;
    };
    // Only an exact, case-sensitive match of a whole argument counts. A glued-on "=value", other
    // capitals or a single hyphen do not match.
    const Case cases[] = {
        { "alone", { "--selftest" }, "--selftest", true },
        { "among others", { "--sandbox", "x", "--selftest" }, "--selftest", true },
        { "capital after hyphens", { "--Selftest" }, "--selftest", false },
        { "all capitals", { "--SELFTEST" }, "--selftest", false },
        { "with a value glued on", { "--catalog=x" }, "--catalog", false },
        { "single hyphen", { "-selftest" }, "--selftest", false },
    };
    for (const auto& c : cases)
    {
        // SCOPED_TRACE adds the case name to any failure reported inside this loop pass.
        SCOPED_TRACE (c.name);
        EXPECT_EQ (CommandLine (c.args).has (c.option), c.present);
    }
}

TEST (CommandLine, ValuesFollowTheFirstOccurrence)
{
    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* option;
        int position;
        const char* value;
    };
    // Position 0 is the argument right after the first occurrence, and position 1 the one after
    // that. A value that looks like an option is still returned. A value missing past the end, or
    // an absent option, reads as empty.
    const Case cases[] = {
        { "plain", { "--catalog", "https://x/c.json" }, "--catalog", 0, "https://x/c.json" },
        { "first occurrence wins", { "--page", "help", "--page", "settings" }, "--page", 0, "help" },
        { "looks like an option", { "--snapshot", "--scroll" }, "--snapshot", 0, "--scroll" },
        { "last argument", { "--sandbox", "--snapshot" }, "--snapshot", 0, "" },
        { "absent", { "--sandbox" }, "--catalog", 0, "" },
        { "second value", { "--e2e", "cat", "root" }, "--e2e", 1, "root" },
        { "missing second value", { "--e2e", "cat" }, "--e2e", 1, "" },
        { "empty argument", { "--catalog", "" }, "--catalog", 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (CommandLine (c.args).valueOf (c.option, c.position), c.value);
    }
}

// These modes must never be handed to a running window instead of running.
TEST (CommandLine, ModesAreRecognised)
{
    // --selftest, --e2e and --ui-check make a mode even next to --sandbox. --sandbox alone, or no
    // arguments, does not.
    EXPECT_TRUE (CommandLine ({ "--selftest" }).isCommandLineMode());
    EXPECT_TRUE (CommandLine ({ "--e2e", "a", "b" }).isCommandLineMode());
    EXPECT_TRUE (CommandLine ({ "--sandbox", "--ui-check" }).isCommandLineMode());
    EXPECT_FALSE (CommandLine ({ "--sandbox" }).isCommandLineMode());
    EXPECT_FALSE (CommandLine ({}).isCommandLineMode());
}
