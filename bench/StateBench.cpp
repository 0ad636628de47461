// The state document (build + JSON text) against the disk probes it cannot avoid,
// and one catalog refresh (document + signature) from a loopback server.
#include "Engine.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

#include "FileServerProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdlib.h>
#include <vector>

namespace
{
// 18 products, each at 2.0.0 with a usable release.
std::string fullCatalog()
{
    std::string text = "{\"schema\":1,\"notice\":\"\",\"storeUrl\":\"https://store.example.com\",\"products\":[";
    for (size_t i = 0; i < corvanta::order.size(); ++i)
        text += std::string (i == 0 ? "" : ",") + "{\"code\":\"" + corvanta::order[i]
                + "\",\"version\":\"2.0.0\",\"mac\":{\"url\":\"p.zip\",\"sha256\":\"" + std::string (64, 'a')
                + "\",\"bytes\":1000}}";
    return text + "]}";
}

// An engine below a temporary root with all 18 products installed as VST3 bundles; every
// second one has no recorded version, so its Info.plist must be read.
struct InstalledWorld
{
    InstalledWorld()
    {
        engine.paths = Engine::testLayout (root.root);
        engine.liveSystem = false;
        engine.start();
        [[maybe_unused]] const bool parsed = engine.catalog.parse (fullCatalog());
        int n = 0;
        for (const char* code : corvanta::order)
        {
            const auto* info = Engine::product (code);
            const auto bundle = engine.paths.vst3.getChildFile (juce::String (info->name) + ".vst3");
            const auto plist = bundle.getChildFile ("Contents/Info.plist");
            [[maybe_unused]] const bool made = plist.create()
                && plist.replaceWithText ("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                                          "<key>CFBundleIdentifier</key><string>com.example.plugin</string>\n"
                                          "<key>CFBundleShortVersionString</key><string>1.5.0</string>\n"
                                          "</dict></plist>\n");
            if (n++ % 2 == 0)
            {
                juce::var entry (new juce::DynamicObject());
                set (entry, "version", "1.5.0");
                set (entry, "date", "2024-01-01T00:00:00.000+00:00");
                set (engine.installed, info->code, entry);
            }
            else
                unrecorded.add (bundle);
            bundles.add (bundle);
        }
    }

    testsupport::TempFolder root;
    Engine engine;
    juce::Array<juce::File> bundles, unrecorded;
};

InstalledWorld& world()
{
    static InstalledWorld w;
    return w;
}

void stateDocument (benchmark::State& s)
{
    auto& w = world();
    for (auto _ : s)
    {
        const auto text = juce::JSON::toString (w.engine.state());
        benchmark::DoNotOptimize (text.getCharPointer().getAddress());
    }
}

// Only what the document cannot avoid: one folder test per product, one property-list read
// for each product without a recorded version.
void diskProbes (benchmark::State& s)
{
    auto& w = world();
    for (auto _ : s)
    {
        int found = 0;
        for (const auto& bundle : w.bundles)
            found += bundle.isDirectory() ? 1 : 0;
        for (const auto& bundle : w.unrecorded)
        {
            juce::FileInputStream in (bundle.getChildFile ("Contents/Info.plist"));
            found += in.readEntireStreamAsString().length();
        }
        benchmark::DoNotOptimize (found);
    }
}

void loopbackRefresh (benchmark::State& s)
{
    testsupport::TempFolder served, data;
    const auto document = fullCatalog();
    [[maybe_unused]] const bool written =
        served.root.getChildFile ("catalog.json").replaceWithData (document.data(), document.size())
        && served.root.getChildFile ("catalog.sig").replaceWithText (testsupport::signWithDevKey (document));
    testsupport::LoopbackServer server (served.root);
    if (! server.isRunning())
    {
        s.SkipWithError ("the loopback server did not start");
        return;
    }

    Engine engine;
    engine.paths = Engine::testLayout (data.root);
    engine.publicKey = testsupport::devPublicKey();
    engine.liveSystem = false;
    engine.catalogUrl = server.url ("catalog.json");
    engine.start();
    for (auto _ : s)
    {
        if (engine.refreshCatalog() != "Catalog updated.")
        {
            s.SkipWithError ("the refresh failed");
            return;
        }
    }
}

BENCHMARK (stateDocument)->Name ("state document + JSON, 18 installed, 9 plist reads")->Unit (benchmark::kMicrosecond);
BENCHMARK (diskProbes)->Name ("disk probes alone (18 folder tests, 9 plist reads)")->Unit (benchmark::kMicrosecond);
BENCHMARK (loopbackRefresh)->Name ("catalog refresh from loopback (document + signature)")->Unit (benchmark::kMillisecond)
    ->Iterations (20)->UseRealTime();

struct Spread
{
    double min, median, max;
};

Spread spreadOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return {values.front(), n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.back()};
}

// A catalog refresh and `curl` fetching the same two files, turn about, from one loopback server
// in a process of its own that sends them with sendfile.
void refreshAgainstCurl()
{
    constexpr int pairs = 9;
    testsupport::TempFolder served, data;
    const auto document = fullCatalog();
    [[maybe_unused]] const bool written =
        served.root.getChildFile ("catalog.json").replaceWithData (document.data(), document.size()) &&
        served.root.getChildFile ("catalog.sig").replaceWithText (testsupport::signWithDevKey (document));
    bench::FileServerProcess server (served.root);
    Engine engine;
    engine.paths = Engine::testLayout (data.root);
    engine.publicKey = testsupport::devPublicKey();
    engine.liveSystem = false;
    engine.catalogUrl = server.url ("catalog.json");
    engine.start();
    const juce::StringArray curl {"curl", "-s",        "-f",
                                  "-o",   "/dev/null", server.url ("catalog.json"),
                                  "-o",   "/dev/null", server.url ("catalog.sig")};

    using Clock = std::chrono::steady_clock;
    const auto millisecondsOf = [] (const std::function<bool()>& work)
    {
        const auto start = Clock::now();
        const bool ok = work();
        return ok ? std::chrono::duration<double, std::milli> (Clock::now() - start).count() : -1.0;
    };
    std::vector<double> ours, theirs, ratios;
    double load[1] = {0};
    (void) ::getloadavg (load, 1);
    for (int i = 0; i < pairs; ++i)
    {
        const double a = millisecondsOf ([&] { return engine.refreshCatalog() == "Catalog updated."; });
        const double b = millisecondsOf (
            [&]
            {
                juce::ChildProcess child;
                return child.start (curl, 0) && child.waitForProcessToFinish (60000) && child.getExitCode() == 0;
            });
        if (a < 0 || b < 0)
        {
            std::printf ("\ncatalog refresh against curl: a run failed\n");
            return;
        }
        ours.push_back (a);
        theirs.push_back (b);
        ratios.push_back (a / b);
    }
    const auto o = spreadOf (ours), t = spreadOf (theirs), r = spreadOf (ratios);
    std::printf ("\ncatalog refresh against curl fetching the same two files (%d interleaved pairs, ms, load %.2f)\n"
                 "  refresh:   min %6.2f  median %6.2f  max %6.2f\n"
                 "  curl:      min %6.2f  median %6.2f  max %6.2f\n"
                 "  ratio per pair: min %.2f  median %.2f  max %.2f (goal: median <= 2): %s\n",
                 pairs, load[0], o.min, o.median, o.max, t.min, t.median, t.max, r.min, r.median, r.max,
                 r.median <= 2.0 ? "met" : "NOT met");
}

// Keeps each benchmark's real time (the median when repeated) so the summary can compare them.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (single || run.aggregate_name == "median")
            {
                const double unit = benchmark::GetTimeUnitMultiplier (run.time_unit);
                real[run.run_name.function_name] = run.GetAdjustedRealTime() / unit;
                cpu[run.run_name.function_name] = run.GetAdjustedCPUTime() / unit;
            }
        }
    }

    std::map<std::string, double> real, cpu;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    // Seconds of the first benchmark whose name begins with `prefix`, 0 when it did not run.
    const auto find = [] (const std::map<std::string, double>& times, const char* prefix)
    {
        for (const auto& [name, value] : times)
            if (name.rfind (prefix, 0) == 0)
                return value;
        return 0.0;
    };
    const double document = find (reporter.real, "state document"), probes = find (reporter.real, "disk probes");
    const double documentCpu = find (reporter.cpu, "state document"), probesCpu = find (reporter.cpu, "disk probes");
    const double refresh = find (reporter.real, "catalog refresh");
    std::printf ("\nstate document + JSON: %.1f us (CPU %.1f us)\n", document * 1e6, documentCpu * 1e6);
    std::printf ("disk probes alone:     %.1f us (CPU %.1f us)\n", probes * 1e6, probesCpu * 1e6);
    if (probes > 0 && probesCpu > 0)
        std::printf ("ratio:                 %.2fx (CPU %.2fx; goal <= 2x)\n", document / probes, documentCpu / probesCpu);
    if (refresh > 0)
        std::printf ("catalog refresh:       %.1f ms from loopback (document + signature)\n", refresh * 1e3);
    refreshAgainstCurl();
    return 0;
}
