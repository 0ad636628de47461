// The tool runner: starting a program, and ending one on a stop, each against the bare system
// calls that do the same (posix_spawn and waitpid; kill and waitpid), in interleaved pairs.
#include "Figures.h"
#include "SystemTools.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr int startPairs = 60;
constexpr int stopPairs = 20;
// How long the program runs before the stop comes.
constexpr int stopAfterMs = 100;

pid_t spawnBare (const char* program, char* const* argv)
{
    pid_t pid = -1;
    return posix_spawn (&pid, program, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

bool reap (pid_t pid)
{
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

void print (const char* what, const std::vector<double>& values)
{
    const auto s = bench::spreadOf (values);
    std::printf ("  %-44s min %8.2f  median %8.2f  max %8.2f\n", what, s.min, s.median, s.max);
}

// A program that ends at once: runTool against posix_spawn and waitpid.
bool startFigures()
{
    static char trueName[] = "/bin/true";
    char* const argv[] = { trueName, nullptr };
    const auto ours = [] { return corvanta::runTool ({ "/bin/true" }, nullptr, 60000); };
    const auto theirs = [&argv]
    {
        const auto pid = spawnBare ("/bin/true", argv);
        return pid > 0 && reap (pid);
    };
    std::vector<double> oursSeconds, theirsSeconds;
    if (! bench::timePairs (startPairs, ours, theirs, {}, oursSeconds, theirsSeconds))
        return false;
    const auto figures = bench::inMilliseconds (oursSeconds, theirsSeconds);
    std::printf ("Starting and reaping /bin/true (ms; %d interleaved pairs; load %.2f)\n", startPairs,
                 bench::loadAverage());
    print ("runTool", figures.ours);
    print ("posix_spawn + waitpid", figures.theirs);
    print ("ratio", figures.ratios);
    std::printf ("\n");
    return true;
}

// A program that would sleep for a minute, stopped after a moment: from the stop to runTool's
// return (the keep-going check turning false) against kill and waitpid of a bare child.
bool stopFigures()
{
    static char sleepName[] = "/bin/sleep";
    static char minute[] = "60";
    char* const argv[] = { sleepName, minute, nullptr };
    std::vector<double> ours, theirs;
    for (int i = 0; i < stopPairs * 2; ++i)
    {
        const bool runOurs = (i % 4 == 0 || i % 4 == 3); // who goes first flips every pair
        if (runOurs)
        {
            std::atomic<bool> keepGoing { true };
            std::atomic<long long> stoppedAt { 0 };
            std::thread stopper ([&]
                                 {
                                     std::this_thread::sleep_for (std::chrono::milliseconds (stopAfterMs));
                                     stoppedAt = std::chrono::steady_clock::now().time_since_epoch().count();
                                     keepGoing = false;
                                 });
            const bool ran = corvanta::runTool ({ "/bin/sleep", "60" }, nullptr, 120000, nullptr,
                                                [&keepGoing] { return keepGoing.load(); });
            const auto endedAt = std::chrono::steady_clock::now().time_since_epoch().count();
            stopper.join();
            if (ran)
                return false;
            ours.push_back ((double) std::chrono::duration_cast<std::chrono::microseconds> (
                                std::chrono::steady_clock::duration (endedAt - stoppedAt.load()))
                                .count()
                            / 1000.0);
        }
        else
        {
            const auto pid = spawnBare ("/bin/sleep", argv);
            if (pid <= 0)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (stopAfterMs));
            const auto start = std::chrono::steady_clock::now();
            ::kill (pid, SIGKILL);
            if (! reap (pid))
                return false;
            theirs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        }
    }
    std::printf ("Stopping a running program (ms from the stop to the end; %d interleaved pairs; load %.2f)\n",
                 stopPairs, bench::loadAverage());
    print ("runTool, keep-going check turned false", ours);
    print ("kill + waitpid", theirs);
    const auto median = bench::spreadOf (ours).median;
    std::printf ("  goal: a stop ends the program within about 100 ms (median %.1f ms): %s\n\n", median,
                 median <= 100.0 ? "met" : "missed");
    return true;
}
} // namespace

int main()
{
    if (! startFigures() || ! stopFigures())
    {
        std::printf ("a run failed\n");
        return 1;
    }
    return 0;
}
