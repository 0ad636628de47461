#include "SystemTools.h"
#include "TestSupport.h"
#include "TrashSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using corvanta::runTool;
using testsupport::writeText;

namespace
{
constexpr const char* shell = "/bin/sh";

juce::StringArray sh (const juce::String& script)
{
    return { shell, "-c", script };
}

double secondsSince (juce::uint32 startMs)
{
    return (juce::Time::getMillisecondCounter() - startMs) / 1000.0;
}

// The pid a script wrote into a file, waiting for it to appear (a loaded machine may be slow to start it).
int pidFrom (const juce::File& file, int ms = 20000)
{
    for (int waited = 0; waited < ms; waited += 10)
    {
        const auto text = file.loadFileAsString().trim();
        if (text.isNotEmpty() && text.containsOnly ("0123456789"))
            return text.getIntValue();
        juce::Thread::sleep (10);
    }
    return 0;
}

// The pids a script wrote into a file on one line ("$$ $!"), once `count` of them are there.
std::vector<int> pidsFrom (const juce::File& file, int count, int ms = 20000)
{
    for (int waited = 0; waited < ms; waited += 10)
    {
        juce::StringArray words;
        words.addTokens (file.loadFileAsString(), " \n", "");
        words.removeEmptyStrings();
        if (words.size() >= count && file.loadFileAsString().endsWithChar ('\n'))
        {
            std::vector<int> pids;
            for (const auto& w : words)
                pids.push_back (w.getIntValue());
            return pids;
        }
        juce::Thread::sleep (10);
    }
    return {};
}

// The first of `pids` still running `ms` after the call, or 0 when all have gone by then.
int survivorAfter (const std::vector<int>& pids, int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    for (const auto pid : pids)
    {
        const auto left = (int) end - (int) juce::Time::getMillisecondCounter();
        if (! testsupport::goneWithin (pid, std::max (0, left)))
            return pid;
    }
    return 0;
}

void killAll (const std::vector<int>& pids)
{
    for (const auto pid : pids)
        if (pid > 0 && testsupport::isAlive (pid))
            ::kill (pid, SIGKILL);
}

class SystemTools : public ::testing::Test
{
protected:
    testsupport::TempFolder temp;
};
} // namespace

TEST_F (SystemTools, SucceedsOnlyOnExitCodeZero)
{
    const auto notExecutable = temp.root.getChildFile ("plain.txt");
    ASSERT_TRUE (writeText (notExecutable, "#!/bin/sh\nexit 0\n"));

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        bool ok;
        const char* output; // nullptr: not checked
    };
    const Case cases[] = {
        { "exit 0", sh ("exit 0"), true, "" },
        { "exit 1", sh ("exit 1"), false, "" },
        { "exit 255", sh ("exit 255"), false, "" },
        { "standard output and error together", sh ("echo out; echo err >&2"), true, "out\nerr\n" },
        { "output of a failure is still handed over", sh ("echo why; exit 3"), false, "why\n" },
        { "killed by SIGKILL", sh ("echo before; kill -KILL $$"), false, "before\n" },
        { "killed by SIGTERM", sh ("kill -TERM $$"), false, nullptr },
        { "killed by SIGSEGV", sh ("kill -SEGV $$"), false, nullptr },
        { "ignored SIGPIPE is not inherited", sh ("kill -PIPE $$"), false, nullptr },
        { "missing program", { "/nonexistent/corvanta-tool", "-x" }, false, "" },
        { "program without a full path", { "sh", "-c", "exit 0" }, false, "" },
        { "a folder as program", { temp.root.getFullPathName() }, false, "" },
        { "a file that is not executable", { notExecutable.getFullPathName() }, false, "" },
        { "no arguments at all", {}, false, "" },
        { "arguments reach the program as they are", { "/bin/echo", "a  b", "$HOME", ";", "*" }, true, "a  b $HOME ; *\n" },
        { "standard input is empty", { "/bin/cat" }, true, "" },
        // Each invalid part is replaced (U+FFFD), valid text around it stays.
        { "text that is not UTF-8 survives", sh ("printf 'ok\\377\\n'"), true, "ok\xef\xbf\xbd\n" },
        { "over-long form", sh ("printf 'a\\300\\257b'"), true, "a\xef\xbf\xbd\xef\xbf\xbd" "b" },
        { "over-long NUL", sh ("printf 'a\\300\\200b'"), true, "a\xef\xbf\xbd\xef\xbf\xbd" "b" },
        { "over-long three bytes", sh ("printf '\\340\\200\\257'"), true, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "surrogate", sh ("printf '\\355\\240\\275x'"), true, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx" },
        { "above U+10FFFF", sh ("printf '\\364\\220\\200\\200'"), true,
          "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "NUL byte", sh ("printf 'a\\000b'"), true, "a\xef\xbf\xbd" "b" },
        { "cut at the end", sh ("printf 'a\\342\\202'"), true, "a\xef\xbf\xbd" },
        { "valid text outside the basic plane", sh ("printf 'caf\\303\\251 \\360\\237\\216\\265'"), true,
          "caf\xc3\xa9 \xf0\x9f\x8e\xb5" },
    };

    // A program must not inherit what this process ignores.
    const auto previousPipe = std::signal (SIGPIPE, SIG_IGN);
    for (const auto& c : cases)
    {
        juce::String output = "stale";
        const auto start = juce::Time::getMillisecondCounter();
        // A hang would run into the time-out: far beyond the bound below.
        EXPECT_EQ (runTool (c.arguments, &output, 60000), c.ok) << c.name;
        EXPECT_LT (secondsSince (start), 30.0) << c.name;
        if (c.output != nullptr)
        {
            EXPECT_EQ (output, juce::String::fromUTF8 (c.output)) << c.name;
            // An installer's failure reason is cut from the end of its output.
            EXPECT_EQ (output.getLastCharacters (2), juce::String::fromUTF8 (c.output).getLastCharacters (2)) << c.name;
        }
    }
    std::signal (SIGPIPE, previousPipe);
}

TEST_F (SystemTools, DrainsLargeOutput)
{
    const juce::String megabyte = "head -c 1048576 /dev/zero | tr '\\0' x";
    struct Case
    {
        const char* name;
        juce::String script;
        bool wantOutput;
    };
    const Case cases[] = {
        { "1 MB collected", megabyte, true },
        { "1 MB not wanted is still read", megabyte, false },
        { "1 MB on standard error", megabyte + " >&2", true },
    };
    for (const auto& c : cases)
    {
        juce::String output;
        EXPECT_TRUE (runTool (sh (c.script), c.wantOutput ? &output : nullptr, 20000)) << c.name;
        if (c.wantOutput)
        {
            EXPECT_EQ (output.length(), 1048576) << c.name;
            EXPECT_TRUE (output.containsOnly ("x")) << c.name;
        }
    }
}

TEST_F (SystemTools, KeepsTheEndOfVeryLargeOutput)
{
    juce::String output;
    ASSERT_TRUE (runTool (sh ("head -c 20000000 /dev/zero | tr '\\0' x; printf 'THE END'"), &output, 60000));
    EXPECT_TRUE (output.endsWith ("xxxTHE END"));
    EXPECT_GE (output.length(), 1048576);
    EXPECT_LT (output.length(), 20000000);
}

// The time-out bounds the whole run, reading included, and takes the program's children with it.
TEST_F (SystemTools, TimeOutKillsTheProgramAndItsChildren)
{
    struct Case
    {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        { "silent program", "echo $$ > \"$0\"; exec sleep 30" },
        { "program that keeps writing", "echo $$ > \"$0\"; while :; do echo tick; sleep 0.01; done" },
        { "child holding the output open", "sleep 30 & echo $! > \"$0\"; wait" },
        { "program that ignores SIGTERM", "trap '' TERM; echo $$ > \"$0\"; while :; do sleep 1; done" },
        { "program that floods its output", "echo $$ > \"$0\"; yes & exec yes" },
    };
    for (const auto& c : cases)
    {
        const auto pidFile = temp.root.getNonexistentChildFile ("pid", ".txt");
        juce::String output;
        const auto start = juce::Time::getMillisecondCounter();
        // Long enough for a loaded machine to start the script and record its pid; every script
        // would run for 30 s or for ever, so ending well before that shows the time-out ended it.
        EXPECT_FALSE (runTool ({ shell, "-c", c.script, pidFile.getFullPathName() }, &output, 3000)) << c.name;
        EXPECT_GE (secondsSince (start), 2.95) << c.name;
        EXPECT_LT (secondsSince (start), 15.0) << c.name;
        const auto pid = pidFrom (pidFile);
        ASSERT_GT (pid, 0) << c.name;
        EXPECT_TRUE (testsupport::goneWithin (pid, 10000)) << c.name;
    }
}

// What a program left running ends with it, and does not hold the run until it ends too.
TEST_F (SystemTools, AProgramThatEndedTakesWhatItLeftRunningWithIt)
{
    const auto pidFile = temp.root.getChildFile ("leftover.txt");
    juce::String output;
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (runTool ({ shell, "-c", "sleep 30 & echo $! > \"$0\"; echo done", pidFile.getFullPathName() }, &output, 60000));
    EXPECT_LT (secondsSince (start), 10.0);
    EXPECT_EQ (output, "done\n");
    const auto pid = pidFrom (pidFile);
    ASSERT_GT (pid, 0);
    // The leftover would sleep for 30 s.
    EXPECT_TRUE (testsupport::goneWithin (pid, 10000));
    killAll ({ pid });
}

namespace
{
// Runs one long tool on its own thread, the way the worker does.
class ToolThread : public juce::Thread
{
public:
    explicit ToolThread (juce::StringArray a, bool stopFirst = false)
        : juce::Thread ("tool"), arguments (std::move (a)), stopBeforeRunning (stopFirst) {}
    void run() override
    {
        if (stopBeforeRunning)
            signalThreadShouldExit();
        // Asked on this thread, like the worker's own checks.
        result = runTool (arguments, nullptr, 600000, this, [this] { return keepGoing.load(); });
        finished = true;
    }
    juce::StringArray arguments;
    bool stopBeforeRunning;
    std::atomic<bool> result { true }, finished { false }, keepGoing { true };
};
} // namespace

TEST_F (SystemTools, AStopRequestEndsTheRunAndTheProgram)
{
    struct Case
    {
        const char* name;
        std::function<void (ToolThread&)> stop;
    };
    const Case cases[] = {
        { "the thread is asked to exit", [] (ToolThread& t) { t.signalThreadShouldExit(); } },
        { "the keep-going check says stop", [] (ToolThread& t) { t.keepGoing = false; } },
    };
    for (const auto& c : cases)
    {
        const auto pidFile = temp.root.getNonexistentChildFile ("pid", ".txt");
        ToolThread thread ({ shell, "-c", "sleep 30 & echo \"$$ $!\" > \"$0\"; wait", pidFile.getFullPathName() });
        thread.startThread();
        const auto pids = pidsFrom (pidFile, 2);
        ASSERT_EQ (pids.size(), 2u) << c.name;

        // The program would run for 30 s: ending well before shows the stop ended it.
        const auto start = juce::Time::getMillisecondCounter();
        c.stop (thread);
        ASSERT_TRUE (thread.waitForThreadToExit (20000)) << c.name; // never a forced kill of the thread
        EXPECT_LT (secondsSince (start), 15.0) << c.name;
        EXPECT_TRUE (thread.finished) << c.name;
        EXPECT_FALSE (thread.result) << c.name;
        // The program and the child it waits for.
        EXPECT_EQ (survivorAfter (pids, 10000), 0) << c.name;
        killAll (pids);
    }
}

// A program that the process ran is gone once that process dies, also by SIGKILL, which leaves no
// time to end it: the tool would otherwise keep writing into folders a restarted program uses. So
// are the processes the program started, down to the last.
TEST_F (SystemTools, AProgramAndItsChildrenDoNotOutliveTheProcessThatRanIt)
{
    struct Case
    {
        const char* name;
        const char* script; // writes the pids that must go
        int pids;
    };
    const Case cases[] = {
        { "the program itself", "echo $$ > \"$0\"; exec sleep 120", 1 },
        { "a child the program waits for", "sleep 120 & echo \"$$ $!\" > \"$0\"; wait", 2 },
        { "a child of a child", "sh -c 'sleep 120 & echo \"$$ $!\" > \"$0\"; wait' \"$0\"; exit 1", 2 },
        { "a child that ignores SIGTERM and SIGHUP",
          "trap '' TERM HUP; sleep 120 & echo \"$$ $!\" > \"$0\"; wait", 2 },
    };
    for (const auto& c : cases)
    {
        const auto pidFile = temp.root.getNonexistentChildFile ("orphan", ".txt");
        const pid_t helper = ::fork();
        if (helper == 0)
        {
            // The helper runs a long tool the way the worker does, until it is killed.
            [[maybe_unused]] const bool ran = runTool ({ shell, "-c", c.script, pidFile.getFullPathName() }, nullptr, 300000);
            ::_exit (0);
        }
        ASSERT_GT (helper, 0) << c.name;
        const auto pids = pidsFrom (pidFile, c.pids);
        ::kill (helper, SIGKILL);
        int status = 0;
        ASSERT_EQ (::waitpid (helper, &status, 0), helper) << c.name;
        ASSERT_EQ ((int) pids.size(), c.pids) << c.name << ": the helper started its tool";

        // Each would sleep for 120 s; the bound counts from the helper's end, so load hardly moves it.
        EXPECT_EQ (survivorAfter (pids, 10000), 0) << c.name;
        killAll (pids);
    }
}

// A descendant that leaves the program's process group (job control, a group or session of its
// own, a double fork that orphans it, a trap on SIGTERM besides) still ends with the run, whichever
// way the run ends: gone before runTool returns, or soon after the process that ran it was killed.
TEST_F (SystemTools, EveryProcessAToolStartedEndsWithTheRun)
{
    // Each escape starts a process that writes its own pid into "$0.esc" once it has left the group;
    // the program then writes "program escapee" into "$0".
    struct Escape
    {
        const char* name;
        const char* start;
    };
    const Escape escapes[] = {
        { "job control", "set -m; sh -c 'echo $$ > \"$0.esc\"; exec sleep 120' \"$0\" &" },
        { "setpgid", "perl -e 'setpgrp (0, 0); exec @ARGV' sh -c 'echo $$ > \"$0.esc\"; exec sleep 120' \"$0\" &" },
        { "setsid", "setsid sh -c 'echo $$ > \"$0.esc\"; exec sleep 120' \"$0\" &" },
        { "double fork into a new session", "(setsid sh -c 'echo $$ > \"$0.esc\"; exec sleep 120' \"$0\" &)" },
        { "a new session that ignores SIGTERM and SIGHUP",
          "setsid sh -c 'trap \"\" TERM HUP; echo $$ > \"$0.esc\"; while :; do sleep 1; done' \"$0\" &" },
    };
    const juce::String ready = "\nwhile [ ! -s \"$0.esc\" ]; do sleep 0.01; done; echo \"$$ $(cat \"$0.esc\")\" > \"$0\"\n";

    enum class End { stop, timeOut, exitZero, killOfTheRunner };
    struct Way
    {
        const char* name;
        End end;
    };
    const Way ways[] = { { "a stop", End::stop },
                         { "the time-out", End::timeOut },
                         { "the program exits 0", End::exitZero },
                         { "SIGKILL of the process that ran it", End::killOfTheRunner } };

    for (const auto& way : ways)
        for (const auto& escape : escapes)
        {
            const auto name = juce::String (escape.name) + ", " + way.name;
            const auto pidFile = temp.root.getNonexistentChildFile ("escape", ".txt");
            const auto script = escape.start + ready + (way.end == End::exitZero ? "exit 0" : "exec sleep 120");
            const juce::StringArray arguments { "/bin/bash", "-c", script, pidFile.getFullPathName() };
            std::vector<int> pids;
            switch (way.end)
            {
                case End::stop:
                {
                    ToolThread thread (arguments);
                    thread.startThread();
                    pids = pidsFrom (pidFile, 2);
                    thread.keepGoing = false;
                    ASSERT_TRUE (thread.waitForThreadToExit (20000)) << name;
                    EXPECT_FALSE (thread.result) << name;
                    break;
                }
                case End::timeOut:
                case End::exitZero:
                {
                    // The program would otherwise run for 120 s. A time-out that came before a
                    // loaded machine started the escape proves nothing: it is tried again, longer.
                    for (int timeOutMs = 4000; pids.size() < 2 && timeOutMs <= 64000; timeOutMs *= 4)
                    {
                        (void) pidFile.deleteFile();
                        (void) juce::File (pidFile.getFullPathName() + ".esc").deleteFile();
                        const bool ok = runTool (arguments, nullptr, way.end == End::timeOut ? timeOutMs : 60000);
                        EXPECT_EQ (ok, way.end == End::exitZero) << name;
                        pids = pidsFrom (pidFile, 2, 100); // written before the run ended, or never
                        if (way.end == End::exitZero)
                            break;
                    }
                    break;
                }
                case End::killOfTheRunner:
                {
                    const pid_t helper = ::fork();
                    if (helper == 0)
                    {
                        [[maybe_unused]] const bool ran = runTool (arguments, nullptr, 300000);
                        ::_exit (0);
                    }
                    ASSERT_GT (helper, 0) << name;
                    pids = pidsFrom (pidFile, 2);
                    ::kill (helper, SIGKILL);
                    int status = 0;
                    ASSERT_EQ (::waitpid (helper, &status, 0), helper) << name;
                    break;
                }
            }
            ASSERT_EQ (pids.size(), 2u) << name << ": the program started its escape";
            if (way.end == End::killOfTheRunner)
            {
                // Each would run for 120 s; the bound counts from the runner's end.
                EXPECT_EQ (survivorAfter (pids, 10000), 0) << name;
            }
            else
            {
                // All are ended and reaped before the run reports.
                for (const auto pid : pids)
                    EXPECT_FALSE (testsupport::isAlive (pid)) << name << ": pid " << pid;
            }
            killAll (pids);
        }
}

// A run's supervisor holds no other run's lifeline: stopping an earlier run ends its whole tree at
// once while a later one still runs (a later supervisor holding it would keep the earlier one
// waiting for a lifeline that never closes, until it is killed and the tree is orphaned).
TEST_F (SystemTools, ALaterRunDoesNotHoldAnEarlierRunsLifeline)
{
    const auto earlierPids = temp.root.getChildFile ("earlier.txt");
    const auto laterPid = temp.root.getChildFile ("later.txt");
    ToolThread earlier ({ shell, "-c", "sleep 120 & echo \"$$ $!\" > \"$0\"; wait", earlierPids.getFullPathName() });
    earlier.startThread();
    const auto pids = pidsFrom (earlierPids, 2);
    ASSERT_EQ (pids.size(), 2u) << "the earlier program started its child";
    ToolThread later ({ shell, "-c", "echo $$ > \"$0\"; exec sleep 120", laterPid.getFullPathName() });
    later.startThread();
    const auto laterProgram = pidFrom (laterPid);
    ASSERT_GT (laterProgram, 0) << "the later program is running";

    earlier.keepGoing = false;
    ASSERT_TRUE (earlier.waitForThreadToExit (20000));
    EXPECT_FALSE (earlier.result);
    for (const auto pid : pids)
        EXPECT_FALSE (testsupport::isAlive (pid)) << "pid " << pid << " of the earlier run";
    EXPECT_TRUE (testsupport::isAlive (laterProgram)) << "the later run was left to its work";

    later.keepGoing = false;
    EXPECT_TRUE (later.waitForThreadToExit (20000));
    killAll (pids);
    killAll ({ laterProgram });
}

TEST_F (SystemTools, AnEarlierStopRequestStartsNothing)
{
    for (const bool byKeepGoing : { false, true })
    {
        const auto marker = temp.root.getChildFile ("ran.txt");
        ToolThread thread ({ shell, "-c", "echo ran > \"$0\"", marker.getFullPathName() }, ! byKeepGoing);
        thread.keepGoing = ! byKeepGoing;
        thread.startThread();
        ASSERT_TRUE (thread.waitForThreadToExit (20000));
        EXPECT_FALSE (thread.result) << (byKeepGoing ? "keep-going check" : "exit request");
        juce::Thread::sleep (400);
        EXPECT_FALSE (marker.exists()) << (byKeepGoing ? "keep-going check" : "exit request");
    }
}

TEST_F (SystemTools, ARunIsNotHeldByAnotherRunningAtTheSameTime)
{
    const auto pidFile = temp.root.getChildFile ("slow.txt");
    ToolThread slow ({ shell, "-c", "echo $$ > \"$0\"; exec sleep 30", pidFile.getFullPathName() });
    slow.startThread();
    ASSERT_GT (pidFrom (pidFile), 0) << "the slow program is running";

    // Waiting for the slow program would take 30 s.
    juce::String output;
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (runTool ({ "/bin/echo", "quick" }, &output, 60000));
    EXPECT_LT (secondsSince (start), 15.0);
    EXPECT_EQ (output, "quick\n");
    slow.signalThreadShouldExit();
    EXPECT_TRUE (slow.waitForThreadToExit (20000));
}

TEST_F (SystemTools, ToolTableUnpacksAndCopies)
{
    const auto source = temp.root.getChildFile ("src");
    ASSERT_TRUE (writeText (source.getChildFile ("Plug.vst3/Contents/x86_64-linux/Plug.so"), "binary"));
    ASSERT_EQ (::chmod (source.getChildFile ("Plug.vst3/Contents/x86_64-linux/Plug.so").getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_TRUE (source.getChildFile ("Plug.vst3/Contents/x86_64-linux/Plug.so")
                     .createSymbolicLink (source.getChildFile ("Plug.vst3/Contents/current"), true));

    // copyBundle keeps modes and links.
    const auto copy = temp.root.getChildFile ("copy/Plug.vst3");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    ASSERT_TRUE (runTool (corvanta::tools::copyBundle (source.getChildFile ("Plug.vst3"), copy), nullptr, 10000));
    EXPECT_EQ (copy.getChildFile ("Contents/x86_64-linux/Plug.so").loadFileAsString(), "binary");
    struct stat info {};
    ASSERT_EQ (::stat (copy.getChildFile ("Contents/x86_64-linux/Plug.so").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0755u);
    EXPECT_TRUE (copy.getChildFile ("Contents/current").isSymbolicLink());

    // copyBundle over an existing bundle merges into it instead of nesting a second copy.
    ASSERT_TRUE (runTool (corvanta::tools::copyBundle (source.getChildFile ("Plug.vst3"), copy), nullptr, 10000));
    EXPECT_FALSE (copy.getChildFile ("Plug.vst3").exists());

    // unzip and attachImage both unpack into the folder given.
    const auto zip = temp.root.getChildFile ("package.zip");
    {
        juce::ZipFile::Builder builder;
        builder.addFile (source.getChildFile ("Plug.vst3/Contents/x86_64-linux/Plug.so"), 9, "Plug.vst3/Contents/Plug.so");
        juce::FileOutputStream out (zip);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    for (const auto& arguments : { corvanta::tools::unzip (zip, temp.root.getChildFile ("unzipped")),
                                   corvanta::tools::attachImage (zip, temp.root.getChildFile ("mounted")) })
    {
        const auto folder = juce::File (arguments[arguments.indexOf ("-C") + 1]);
        ASSERT_TRUE (folder.createDirectory());
        juce::String output;
        EXPECT_TRUE (runTool (arguments, &output, 10000)) << arguments.joinIntoString (" ") << ": " << output;
        EXPECT_EQ (folder.getChildFile ("Plug.vst3/Contents/Plug.so").loadFileAsString(), "binary") << arguments[0];
    }

    EXPECT_FALSE (runTool (corvanta::tools::unzip (temp.root.getChildFile ("missing.zip"), temp.root), nullptr, 10000));
    EXPECT_TRUE (corvanta::tools::restartAudioRegistrar().isEmpty());
}

TEST_F (SystemTools, ArchiveListingGivesEachNameAsUnpackingCreatesIt)
{
    // Names the listing tool escapes (line breaks, tabs, backslashes, other control characters) or
    // writes as they are; unpacking creates them byte for byte.
    const std::vector<std::string> odd = { "plain.txt", "with space", "new\nline", "tab\tname", "back\\slash",
                                           "bell\a", "esc\x1b", "Dir/inner", "..." };
    const auto staging = temp.root.getChildFile ("staging");
    for (const auto& name : odd)
        ASSERT_TRUE (writeText (staging.getChildFile (juce::String::fromUTF8 (name.c_str())), "x")) << name;
    const auto archive = temp.root.getChildFile ("odd.tar");
    juce::String output;
    ASSERT_TRUE (runTool ({ "/usr/bin/bsdtar", "-cf", archive.getFullPathName(), "-C", staging.getFullPathName(), "." },
                          &output, 60000))
        << output;

    std::vector<std::string> names;
    ASSERT_TRUE (corvanta::listArchive (archive, temp.root, names, nullptr));
    std::vector<std::string> expected { "./", "./Dir/" };
    for (const auto& name : odd)
        expected.push_back ("./" + name);
    std::sort (names.begin(), names.end());
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (names, expected);

    EXPECT_FALSE (corvanta::listArchive (temp.root.getChildFile ("missing.zip"), temp.root, names, nullptr));
    ASSERT_TRUE (writeText (temp.root.getChildFile ("broken.zip"), "not an archive"));
    EXPECT_FALSE (corvanta::listArchive (temp.root.getChildFile ("broken.zip"), temp.root, names, nullptr));

    // JUCE's recursive delete of the temporary folder would leave the name made only of dots.
    std::error_code error;
    std::filesystem::remove_all (staging.getFullPathName().toStdString(), error);
}

// Only a complete three-digit octal escape of one byte is undone; short or odd ones stay as written.
TEST (ListingEscapes, OnlyCompleteOctalEscapesAreRead)
{
    struct Case
    {
        const char* name;
        std::string line, expected;
    };
    const Case cases[] = {
        { "three digits", "a\\303\\251b", "a\xc3\xa9" "b" },
        { "zero byte", "a\\000b", std::string ("a\0b", 3) },
        { "highest byte", "\\377", "\xff" },
        { "letters", "t\\tn\\nb\\\\", "t\tn\nb\\" },
        { "one digit, two other characters", "\\1 !", "\\1 !" },
        { "one digit, then letters", "x\\7ab", "x\\7ab" },
        { "two digits, then another character", "\\12x", "\\12x" },
        { "two digits at the end", "y\\12", "y\\12" },
        { "one digit at the end", "y\\3", "y\\3" },
        { "digit 8 inside", "\\182", "\\182" },
        { "above one byte", "\\400", "\\400" },
        { "backslash at the end", "z\\", "z\\" },
        { "unknown letter", "\\q", "\\q" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (corvanta::unescapeListed (c.line), c.expected) << c.name;
}

// A run ends with its program, also when the program closed its output a little before it ended
// (as tools that flush and close their output at exit do). Without a stop check nothing but the
// program's end can wake the wait before the time-out: a run that missed the end would sleep the
// whole minute, which no loaded machine comes near.
TEST_F (SystemTools, AProgramIsReapedAsSoonAsItEnds)
{
    const juce::String scripts[] = { "exec >/dev/null 2>&1; sleep 0.05", "exec >&- 2>&-; exit 0",
                                     "echo out; exec >&- 2>&-; sleep 0.05" };
    for (const auto& script : scripts)
    {
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (runTool (sh (script), nullptr, 60000)) << script;
        EXPECT_LT (secondsSince (start), 30.0) << script << ": woken by the time-out, not by the end";
    }
}

TEST_F (SystemTools, DetachImageRemovesTheFolderWithoutFollowingLinks)
{
    const auto outside = temp.root.getChildFile ("outside");
    ASSERT_TRUE (writeText (outside.getChildFile ("keep.txt"), "keep"));
    const auto mount = temp.root.getChildFile ("mnt");
    ASSERT_TRUE (writeText (mount.getChildFile ("Installer.app/Contents/MacOS/run"), "x"));
    ASSERT_TRUE (outside.createSymbolicLink (mount.getChildFile ("link"), true));

    corvanta::detachImage (mount);
    EXPECT_FALSE (mount.exists());
    EXPECT_EQ (outside.getChildFile ("keep.txt").loadFileAsString(), "keep");
}

TEST_F (SystemTools, MovesToTheTrashOrReportsFailure)
{
    const auto& sandbox = testsupport::trashSandbox;
    ASSERT_TRUE (sandbox.root.isDirectory());
    sandbox.trash().deleteRecursively();

    const auto folder = temp.root.getChildFile ("Gone.vst3");
    ASSERT_TRUE (writeText (folder.getChildFile ("Contents/a.txt"), "a"));
    EXPECT_TRUE (corvanta::moveToTrash (folder));
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (sandbox.trashedItem ("Gone.vst3").getChildFile ("Contents/a.txt").loadFileAsString(), "a");
    EXPECT_TRUE (sandbox.trashInfo ("Gone.vst3").loadFileAsString().contains (folder.getFullPathName().fromLastOccurrenceOf ("/", false, false)));

    EXPECT_FALSE (corvanta::moveToTrash (temp.root.getChildFile ("missing")));

    const auto kept = temp.root.getChildFile ("Kept.vst3");
    ASSERT_TRUE (writeText (kept.getChildFile ("Contents/b.txt"), "b"));
    {
        const testsupport::TrashSandbox::Unavailable noTrash (sandbox);
        EXPECT_FALSE (corvanta::moveToTrash (kept));
    }
    EXPECT_EQ (kept.getChildFile ("Contents/b.txt").loadFileAsString(), "b");
}
