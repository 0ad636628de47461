// The tool runner: starting a program, and ending one on a stop, each against the bare system
// calls that do the same (posix_spawn and waitpid; kill and waitpid), in interleaved pairs.
#include "Figures.h"
#include "SystemTools.h"

#include <atomic>
#include <csignal>
#include <random>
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
// The stop comes at a random moment in this span after the program's start.
constexpr int stopAfterMinMs = 100;
constexpr int stopAfterMaxMs = 300;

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

// A program that would sleep for a minute, stopped at a random moment (the stop check runs on a
// period, so a stop at a fixed offset from the start would always meet it at the same phase): from
// the stop to runTool's return against kill and waitpid of a bare child, each pair with one delay.
bool stopFigures()
{
    static char sleepName[] = "/bin/sleep";
    static char minute[] = "60";
    char* const argv[] = { sleepName, minute, nullptr };
    std::mt19937 random { std::random_device {}() };
    std::uniform_int_distribution<int> delayUs { stopAfterMinMs * 1000, stopAfterMaxMs * 1000 };

    const auto stopOurs = [] (int delay, double& ms)
    {
        std::atomic<bool> keepGoing { true };
        std::chrono::steady_clock::time_point stoppedAt;
        std::thread stopper ([&]
                             {
                                 std::this_thread::sleep_for (std::chrono::microseconds (delay));
                                 stoppedAt = std::chrono::steady_clock::now();
                                 keepGoing = false;
                             });
        const bool ran = corvanta::runTool ({ "/bin/sleep", "60" }, nullptr, 120000, nullptr,
                                            [&keepGoing] { return keepGoing.load(); });
        const auto endedAt = std::chrono::steady_clock::now();
        stopper.join();
        ms = std::chrono::duration<double, std::milli> (endedAt - stoppedAt).count();
        return ! ran;
    };
    const auto stopTheirs = [&argv] (int delay, double& ms)
    {
        const auto pid = spawnBare ("/bin/sleep", argv);
        if (pid <= 0)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (delay));
        const auto start = std::chrono::steady_clock::now();
        ::kill (pid, SIGKILL);
        const bool reaped = reap (pid);
        ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        return reaped;
    };

    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < stopPairs; ++i)
    {
        const int delay = delayUs (random);
        double oursMs = 0, theirsMs = 0;
        const bool oursFirst = i % 2 == 0; // who goes first flips every pair
        const bool ok = oursFirst ? (stopOurs (delay, oursMs) && stopTheirs (delay, theirsMs))
                                  : (stopTheirs (delay, theirsMs) && stopOurs (delay, oursMs));
        if (! ok)
            return false;
        ours.push_back (oursMs);
        theirs.push_back (theirsMs);
        ratios.push_back (oursMs / theirsMs);
    }
    std::printf ("Stopping a running program at a random moment %d-%d ms after its start (ms from the stop to "
                 "the end; %d interleaved pairs; load %.2f)\n",
                 stopAfterMinMs, stopAfterMaxMs, stopPairs, bench::loadAverage());
    print ("runTool, keep-going check turned false", ours);
    print ("kill + waitpid", theirs);
    print ("ratio", ratios);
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
