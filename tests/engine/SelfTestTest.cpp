/*
 * Runs the engine's self-test with TMPDIR pointed at an empty throw-away folder and captures what
 * it prints. TMPDIR is put back before any assertion, so a failure cannot leave it changed for
 * later tests. The test expects eleven "PASS" lines, a summary line, a zero result and an empty
 * folder afterwards.
 */
#include "SelfTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The self-test drives the whole engine; with a working engine every step passes and it leaves nothing behind.
TEST (SelfTest, PassesEveryStepAndRemovesItsFolder)
{
    testsupport::TempFolder temp;
    // The old value is copied into a std::string because the pointer from getenv may no longer be
    // valid once setenv runs.
    auto* previous = std::getenv ("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    // The third argument, 1, overwrites any existing TMPDIR, so the self-test's scratch files land
    // in the temporary folder.
    setenv ("TMPDIR", temp.root.getFullPathName().toRawUTF8(), 1);

    testing::internal::CaptureStdout();
    const int result = selfTest();
    const juce::String output (testing::internal::GetCapturedStdout());

    // The environment is restored before the checks below, since a failing ASSERT returns from the
    // test at once.
    if (previous != nullptr)
        setenv ("TMPDIR", saved.c_str(), 1);
    else
        unsetenv ("TMPDIR");

    // Trimming the final line break keeps `fromLines` from adding an empty thirteenth line.
    auto lines = juce::StringArray::fromLines (output.trimEnd());
    EXPECT_EQ (result, 0) << output;
    ASSERT_EQ (lines.size(), 12) << output;
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE (lines[i].startsWith ("PASS  ")) << lines[i];
    EXPECT_EQ (lines[11], "SELF-TEST OK  11/11");
    // The self-test made its folder under TMPDIR, so an empty root shows that it removed that
    // folder.
    EXPECT_EQ (temp.root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "the throw-away folder is still there";
}
