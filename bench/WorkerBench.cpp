// The worker's three heavy steps, each side by side with the command-line tools doing the same
// work on the same files: hashing a package, a whole local product job, a loopback download.
// Prints each figure and its ratio; everything lives in a temporary folder removed at the end.
#include "Download.h"
#include "Engine.h"
#include "Figures.h"
#include "LoopbackServer.h"
#include "Sha256.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdlib.h>
#include <vector>

namespace
{
// Sizes below are counted in it: 512 * mebibyte is 536,870,912 bytes.
constexpr juce::int64 mebibyte = 1024 * 1024;

using Clock = std::chrono::steady_clock;

// Runs the arguments as the program and its argv, with no shell in between. The output is read to
// the end so a child writing to the pipe is not held up, and the wait is capped at 600000 ms. The
// result is true only when the child finished in that time with exit code 0.
bool runProgram (const juce::StringArray& arguments)
{
    juce::ChildProcess child;
    if (! child.start (arguments, juce::ChildProcess::wantStdOut))
        return false;
    child.readAllProcessOutput();
    return child.waitForProcessToFinish (600000) && child.getExitCode() == 0;
}

// /bin/sh runs the text so that &&, redirection and quoting work. The result is the script's exit
// code, so with && chains the first failing step makes it false.
bool shell (const juce::String& script)
{
    return runProgram ({ "/bin/sh", "-c", script });
}

// Wraps the path in single quotes and turns each embedded ' into '\'' (close, escaped quote,
// reopen), so the shell sees one word with no expansion; /tmp/a'b becomes '/tmp/a'\''b'.
juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName().replace ("'", "'\\''") + "'";
}

// A file of incompressible bytes.
void writeNoise (const juce::File& file, juce::int64 size)
{
    (void) file.getParentDirectory().createDirectory();
    // The parent folder is made first so nested bundle paths can be opened. The position and
    // truncate calls drop earlier contents, since a juce::FileOutputStream on an existing file
    // appends.
    juce::FileOutputStream out (file);
    (void) out.setPosition (0);
    (void) out.truncate();
    // One 8 MiB block is refilled and reused, and the last write is clipped to what remains. For
    // 100 MiB that is 12 full blocks, then 4 MiB of the 13th.
    juce::MemoryBlock block ((size_t) (8 * mebibyte));
    // The fixed seed gives the same bytes on every run, so each run works on like files.
    juce::Random random (7);
    for (juce::int64 written = 0; written < size; written += (juce::int64) block.getSize())
    {
        random.fillBitsRandomly (block.getData(), block.getSize());
        (void) out.write (block.getData(), (size_t) std::min<juce::int64> ((juce::int64) block.getSize(), size - written));
    }
}

// Its run does nothing and it is not started here; it only serves as the juce::Thread that runJob
// and download take.
struct IdleThread : juce::Thread
{
    IdleThread() : juce::Thread ("bench idle") {}
    void run() override {}
};

// Prints min, median and max as bench::spreadOf gives them, with the label left-aligned in 38
// columns.
void printSpread (const char* what, const std::vector<double>& values)
{
    const auto s = bench::spreadOf (values);
    std::printf ("  %-38s min %8.2f  median %8.2f  max %8.2f\n", what, s.min, s.median, s.max);
}

void hashing (const juce::File& folder)
{
    constexpr int pairs = 7;
    const auto file = folder.getChildFile ("hash.bin");
    // The file is written just before the pairs, so the reads come from a warm cache, as the
    // heading states.
    writeNoise (file, 512 * mebibyte);
    // Matches the size written, and turns seconds into MiB/s: 0.25 s gives 2048 MiB/s.
    const double mib = 512.0;

    juce::String hex;
    // The digest goes into hex but is not compared with openssl's; each timed run counts only as
    // success or failure.
    const auto ours = [&] { return corvanta::sha256OfFile (file, hex); };
    // Each timed openssl run includes starting the process and printing the digest.
    const auto theirs = [&] { return runProgram ({ "openssl", "dgst", "-sha256", file.getFullPathName() }); };
    std::vector<double> oursSeconds, theirsSeconds;
    // No clean-up step is passed because hashing leaves nothing behind between pairs.
    if (! bench::timePairs (pairs, ours, theirs, {}, oursSeconds, theirsSeconds))
    {
        std::printf ("  a run failed\n");
        return;
    }
    // The size is the same on both sides, so the speed ratio equals theirs seconds over ours
    // seconds. Engine 2000 MiB/s against openssl 1800 MiB/s gives 1.11, and above 1 means the
    // engine was faster.
    std::vector<double> oursRate, theirsRate, ratios;
    for (size_t i = 0; i < oursSeconds.size(); ++i)
    {
        oursRate.push_back (mib / oursSeconds[i]);
        theirsRate.push_back (mib / theirsSeconds[i]);
        ratios.push_back (oursRate.back() / theirsRate.back());
    }
    std::printf ("SHA-256 of a 512 MiB file (MiB/s, warm cache; %d interleaved pairs; load %.2f)\n", pairs,
                 bench::loadAverage());
    printSpread ("engine (OpenSSL EVP)", oursRate);
    printSpread ("openssl dgst -sha256", theirsRate);
    printSpread ("ratio engine / openssl (speed)", ratios);
    const auto ratio = bench::spreadOf (ratios).median;
    std::printf ("  goal: >= 0.90 (median ratio %.2f): %s\n\n", ratio, ratio >= 0.9 ? "met" : "NOT met");
    (void) file.deleteFile();
}

constexpr int jobRounds = 7;

void localJob (const juce::File& folder)
{
    const auto* product = Engine::product ("QMer");
    const juce::String name (product->name);

    // 100 MiB of noise in each bundle, stored without compression: a 200 MiB zip.
    const auto staging = folder.getChildFile ("staging");
    // Each bundle gets its binary at its usual inner path, so extracting the zip yields whole
    // .vst3 and .component folders.
    writeNoise (staging.getChildFile ("VST3/" + name + ".vst3/Contents/MacOS/plugin"), 100 * mebibyte);
    writeNoise (staging.getChildFile ("AU/" + name + ".component/Contents/MacOS/plugin"), 100 * mebibyte);
    const auto packages = folder.getChildFile ("packages");
    (void) packages.createDirectory();
    const auto package = packages.getChildFile ("QMer.zip");
    // -a picks the zip format from the .zip suffix, and store keeps the 200 MiB of noise at full
    // size. -C makes VST3 and AU the top-level entries.
    if (! runProgram ({ "bsdtar", "-a", "-cf", package.getFullPathName(), "--options", "zip:compression=store", "-C",
                        staging.getFullPathName(), "VST3", "AU" }))
    {
        std::printf ("cannot make the package\n");
        return;
    }
    (void) staging.deleteRecursively();

    Engine engine;
    engine.paths = Engine::testLayout (folder.getChildFile ("root"));
    engine.liveSystem = false;
    engine.start();
    // The entry carries the package's own digest and size.
    juce::String sha;
    (void) corvanta::sha256OfFile (package, sha);
    {
        // The engine has been started, so its catalog and settings are written under its lock, as
        // the engine's own actions do.
        const juce::ScopedLock locked (engine.lock);
        engine.catalog.source = "local";
        engine.catalog.base = packages.getFullPathName();
        CatalogEntry entry;
        // Stored under the upper-case code, because Catalog::find looks codes up upper-cased. The
        // url is only the file name, with base giving the packages folder.
        entry.code = "QMER";
        entry.version = "2.0.0";
        entry.mac.url = package.getFileName();
        entry.mac.sha256 = sha;
        entry.mac.bytes = package.getSize();
        engine.catalog.products[entry.code] = entry;
        // Both formats are asked for, matching the two bundles inside the zip.
        set (engine.settings, "formats", juce::Array<juce::var> { "VST3", "AU" });
    }
    const auto downloads = corvanta::downloadsFolder (engine.paths);
    // Removes the download folder and both installed bundles so the next run starts from nothing.
    // It goes to timePairs, and runs once more at the end.
    auto clean = [&]
    {
        (void) downloads.deleteRecursively();
        (void) engine.paths.vst3.deleteRecursively();
        (void) engine.paths.au.deleteRecursively();
    };

    IdleThread thread;
    const auto ourJob = [&]
    {
        // A fresh job is queued each run: clearQuick first leaves this job as the only one in the
        // queue.
        Engine::Job job;
        job.id = "job-bench";
        job.code = product->code;
        job.name = name;
        job.kind = "install";
        job.status = "downloading";
        {
            const juce::ScopedLock locked (engine.lock);
            engine.queue.clearQuick();
            engine.queue.add (job);
        }
        juce::String reason;
        const bool ok = engine.runJob (job, thread, reason);
        if (! ok)
            std::printf ("  job failed: %s\n", reason.toRawUTF8());
        return ok;
    };

    // The same steps in the shell; openssl's SHA-256 uses the processor's SHA instructions as ours does,
    // and the bundles are renamed into place as the engine's are on one file system.
    const auto work = downloads.getChildFile ("work-QMer");
    // The steps mirror the engine's job: copy the zip into the download folder, hash it, extract
    // it into a work folder, rename each bundle onto its target, then remove the work folder. mv
    // -T treats the target as the name to take, not as a folder to move into. The && chain stops
    // at the first failing step.
    const auto script = "mkdir -p " + quoted (downloads) + " " + quoted (engine.paths.vst3) + " " + quoted (engine.paths.au)
                      + " && cp " + quoted (package) + " " + quoted (downloads.getChildFile ("QMer.zip"))
                      + " && openssl dgst -sha256 " + quoted (downloads.getChildFile ("QMer.zip")) + " > /dev/null"
                      + " && mkdir " + quoted (work) + " && bsdtar -xf " + quoted (downloads.getChildFile ("QMer.zip"))
                      + " -C " + quoted (work)
                      + " && mv -T " + quoted (work.getChildFile ("VST3/" + name + ".vst3")) + " "
                      + quoted (engine.paths.vst3.getChildFile (name + ".vst3"))
                      + " && mv -T " + quoted (work.getChildFile ("AU/" + name + ".component")) + " "
                      + quoted (engine.paths.au.getChildFile (name + ".component")) + " && rm -rf " + quoted (work);
    const auto shellSteps = [&] { return shell (script); };

    std::vector<double> oursSeconds, theirsSeconds;
    if (! bench::timePairs (jobRounds, ourJob, shellSteps, clean, oursSeconds, theirsSeconds))
    {
        std::printf ("  a run failed\n");
        return;
    }
    // The seconds come back in milliseconds together with ratio figures, unpacked by name.
    const auto [ours, theirs, ratios] = bench::inMilliseconds (oursSeconds, theirsSeconds);

    double load[3] = {};
    std::printf ("Local product job, 200 MiB zip, interleaved: %d rounds\n", jobRounds);
    // The 1, 5 and 15 minute averages are printed only when getloadavg returned all three.
    if (::getloadavg (load, 3) == 3)
        std::printf ("  load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    printSpread ("engine job (ms)", ours);
    printSpread ("cp, openssl dgst, bsdtar, mv (ms)", theirs);
    printSpread ("ratio engine / shell", ratios);
    const auto ratio = bench::spreadOf (ratios).median;
    // The ratio is engine time over shell time, so at most 1.00 means the job took no longer than
    // the shell steps.
    std::printf ("  goal: the job <= 1.00x the shell steps (median ratio %.2f): %s\n\n", ratio,
                 ratio <= 1.0 ? "met" : "NOT met");
    clean();
}

// The engine's web transfer and `curl -o`, turn about, from one loopback server that sends the
// file with sendfile, so that neither client waits for the server.
void loopbackDownload (const juce::File& folder)
{
    constexpr int pairs = 9;
    const juce::int64 size = 512 * mebibyte;
    const auto served = folder.getChildFile ("served");
    writeNoise (served.getChildFile ("package.bin"), size);
    testsupport::LoopbackServer server (served, { CORVANTA_BENCH_FILE_SERVER });
    if (! server.isRunning())
    {
        std::printf ("cannot start the loopback server\n");
        return;
    }
    const auto address = server.url ("package.bin");
    const auto target = folder.getChildFile ("download.bin");

    // Unlike the local job, this engine is not started; download is called on it directly with a
    // queued job.
    Engine engine;
    engine.paths = Engine::testLayout (folder.getChildFile ("root-download"));
    engine.liveSystem = false;
    Engine::Job job;
    job.id = "job-bench";
    job.code = "QMer";
    job.status = "downloading";
    engine.queue.add (job);
    Release release;
    // Only the address and size are set on the release.
    release.url = address;
    release.bytes = size;

    IdleThread thread;
    const std::function<bool()> ours = [&]
    {
        juce::String reason;
        // Both sides count a run as good only when the file on disk has the full 536,870,912
        // bytes.
        const bool ok = engine.download (job, release, target, thread, reason) && target.getSize() == size;
        if (!ok)
            std::printf ("  download failed: %s\n", reason.toRawUTF8());
        return ok;
    };
    const std::function<bool()> theirs = [&] {
        // -f makes curl exit non-zero on an HTTP error status, so runProgram reports the failure,
        // and -s keeps progress output out of the pipe.
        return runProgram ({"curl", "-s", "-f", "-o", target.getFullPathName(), address}) && target.getSize() == size;
    };
    // Deleting the target between runs keeps either side from writing over the other's file.
    const auto clear = [&] { (void) target.deleteFile(); };

    // One untimed run of each first, and the file written out, so that no pair pays for the set-up;
    // the pairs then alternate who goes first.
    (void) bench::timeOnce (ours, clear);
    (void) bench::timeOnce (theirs, clear);
    clear();
    (void) runProgram ({"sync"});
    std::vector<double> oursSeconds, theirsSeconds, oursRates, theirsRates, ratios;
    // The load is taken before and after the pairs, so a busy machine during the run shows in the
    // heading.
    const double loadBefore = bench::loadAverage();
    if (! bench::timePairs (pairs, ours, theirs, clear, oursSeconds, theirsSeconds))
    {
        std::printf ("  a run failed\n");
        return;
    }
    for (size_t i = 0; i < oursSeconds.size(); ++i)
    {
        oursRates.push_back (512.0 / oursSeconds[i]);
        theirsRates.push_back (512.0 / theirsSeconds[i]);
        // This is seconds inverted, which equals engine rate over curl rate. Curl 0.45 s against
        // the engine's 0.50 s gives 0.90, the goal's edge.
        ratios.push_back (theirsSeconds[i] / oursSeconds[i]);
    }
    const auto o = bench::spreadOf (oursRates), t = bench::spreadOf (theirsRates), r = bench::spreadOf (ratios);
    std::printf ("Loopback download of 512 MiB (MiB/s; %d interleaved pairs; sendfile server; load %.2f -> %.2f)\n"
                 "  %-34s min %7.1f  median %7.1f  max %7.1f\n"
                 "  %-34s min %7.1f  median %7.1f  max %7.1f\n"
                 "  ratio to curl per pair: min %.2f  median %.2f  max %.2f (goal: median >= 0.90): %s\n\n",
                 pairs, loadBefore, bench::loadAverage(), "engine (libcurl web transfer)", o.min, o.median, o.max, "curl -o",
                 t.min, t.median, t.max, r.min, r.median, r.max, r.median >= 0.9 ? "met" : "NOT met");
    clear();
    (void) served.deleteRecursively();
}
} // namespace

// With no arguments every part runs; otherwise only those named: "hash", "job", "download".
int main (int argc, char** argv)
{
    juce::StringArray parts;
    for (int i = 1; i < argc; ++i)
        parts.add (argv[i]);
    // An empty list means every part. Names other than the three are ignored.
    const auto wanted = [&parts] (const char* part) { return parts.isEmpty() || parts.contains (part); };

    // Every part works under this one root, each in its own file or subfolder names.
    testsupport::TempFolder temp;
    if (wanted ("hash"))
        hashing (temp.root);
    if (wanted ("job"))
        localJob (temp.root);
    if (wanted ("download"))
        loopbackDownload (temp.root);
    return 0;
}
