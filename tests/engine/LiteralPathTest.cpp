/*
 * Tests joinInside, which joins a relative path given as text to a folder and reports whether the
 * result stays inside that folder. Each case checks the returned bool and the output File: on
 * success it is the folder, a slash and the tidied path, and on refusal it is an empty File that
 * replaces whatever out held.
 */
#include "LiteralPath.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST (JoinInside, TakesNamesAsWrittenAndRefusesWhatLeavesTheFolder)
{
    testsupport::TempFolder temp;
    const auto base = temp.root.getFullPathName();
    struct Case
    {
        const char* name;
        juce::String relative;
        const char* expected; // after the folder and "/"; nullptr: refused
    };
    // A tilde is an ordinary name character, never the home folder. Dot parts and repeated or
    // trailing slashes drop out. Any path that is absolute, climbs above the folder or names
    // nothing is refused.
    const Case cases[] = {
        {"plain name", "QMer.zip", "QMer.zip"},
        {"leading tilde", "~QMer.zip", "~QMer.zip"},
        {"tilde alone", "~", "~"},
        {"tilde and a slash", "~/QMer.zip", "~/QMer.zip"},
        {"tilde naming a user", "~root", "~root"},
        {"tilde in a later part", "mac/~QMer.zip", "mac/~QMer.zip"},
        {"dot parts and doubled slashes add nothing", "./mac//QMer.zip/", "mac/QMer.zip"},
        {"backslash is part of a name", "a\\b", "a\\b"},
        {"name made of three dots", "...", "..."},
        {"absolute", "/etc/passwd", nullptr},
        {"parent", "..", nullptr},
        {"parent inside", "mac/../../QMer.zip", nullptr},
        {"empty", "", nullptr},
        {"dot", ".", nullptr},
        {"only slashes and dots", ".//./", nullptr},
    };
    for (const auto& c : cases)
    {
        // out starts on an unrelated path, so a refusal can be seen to reset it.
        juce::File out {"/left/over"};
        const bool joined = corvanta::joinInside (temp.root, c.relative, out);
        EXPECT_EQ (joined, c.expected != nullptr) << c.name;
        EXPECT_EQ (out.getFullPathName(), c.expected != nullptr ? base + "/" + c.expected : juce::String()) << c.name;
    }

    juce::File out;
    // A default File as the folder makes the join fail and leaves out empty.
    EXPECT_FALSE (corvanta::joinInside (juce::File(), "QMer.zip", out)) << "an unset folder has no children";
    EXPECT_EQ (out, juce::File());
}
