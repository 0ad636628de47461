// `Engine::state` against the plain system calls its disk probes need (stat, open, read, close),
// measured interleaved in one run; then, through Google Benchmark, the document with its JSON text,
// the probes through JUCE's wrappers, and one catalog refresh (document + signature) from a loopback server;
// last the refresh of an unchanged and of a changed catalog, each against libcurl fetching the same
// two files, interleaved.
#include "Engine.h"
#include "Figures.h"
#include "JsonWriter.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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
        // The text the host sends to the page.
        const auto text = corvanta::writeJson (w.engine.state());
        benchmark::DoNotOptimize (text.getCharPointer().getAddress());
    }
}

// What the message thread does per push, of one built document: its JSON text, quoted again as
// the string literal of the event's script; the host's strict writer against JUCE's writer.
void stateTextStrict (benchmark::State& s)
{
    const auto document = world().engine.state();
    for (auto _ : s)
    {
        const auto text = corvanta::quoteJson (corvanta::writeJson (document));
        benchmark::DoNotOptimize (text.getCharPointer().getAddress());
    }
}

void stateTextJuce (benchmark::State& s)
{
    const auto document = world().engine.state();
    for (auto _ : s)
    {
        const auto text = juce::JSON::toString (juce::JSON::toString (document, true));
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

// The plain system calls the document's probes need, with paths made beforehand: one folder test
// per product, and for each product without a recorded version an open, reads to the end and a close.
int plainProbes (const std::vector<std::string>& folders, const std::vector<std::string>& propertyLists)
{
    int found = 0;
    struct stat info;
    for (const auto& folder : folders)
        found += ::stat (folder.c_str(), &info) == 0 && S_ISDIR (info.st_mode) ? 1 : 0;
    char buffer[4096];
    for (const auto& list : propertyLists)
    {
        const int fd = ::open (list.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        for (ssize_t n; (n = ::read (fd, buffer, sizeof (buffer))) > 0;)
            found += (int) n;
        ::close (fd);
    }
    return found;
}

struct Contender
{
    const char* name;
    std::function<void()> run;
    std::vector<double> microseconds; // per call, one figure per round
};

void printSpread (const char* name, const std::vector<double>& values, const char* unit)
{
    const auto s = bench::spreadOf (values);
    std::printf ("  %-34s min %8.2f  median %8.2f  max %8.2f %s\n", name, s.min, s.median, s.max, unit);
}

// Each round times every contender over the same number of calls, in turn (the order flips every
// round), so a change in the machine's load reaches all of them alike.
void interleavedStateRun (int rounds, int callsPerRound)
{
    auto& w = world();
    std::vector<std::string> folders, propertyLists;
    for (const auto& bundle : w.bundles)
        folders.push_back (bundle.getFullPathName().toStdString());
    for (const auto& bundle : w.unrecorded)
        propertyLists.push_back (bundle.getChildFile ("Contents/Info.plist").getFullPathName().toStdString());

    std::vector<Contender> contenders = {
        { "Engine::state", [&w] { benchmark::DoNotOptimize (w.engine.state().getDynamicObject()); }, {} },
        { "plain stat/open/read/close", [&] { benchmark::DoNotOptimize (plainProbes (folders, propertyLists)); }, {} },
        { "Engine::state + JSON text",
          [&w]
          {
              const auto text = juce::JSON::toString (w.engine.state());
              benchmark::DoNotOptimize (text.getCharPointer().getAddress());
          },
          {} },
    };
    for (auto& c : contenders) // warm-up: caches, the product texts made once
        for (int i = 0; i < callsPerRound; ++i)
            c.run();

    using Clock = std::chrono::steady_clock;
    for (int round = 0; round < rounds; ++round)
    {
        for (size_t k = 0; k < contenders.size(); ++k)
        {
            auto& c = contenders[round % 2 == 0 ? k : contenders.size() - 1 - k];
            const auto start = Clock::now();
            for (int i = 0; i < callsPerRound; ++i)
                c.run();
            const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
            c.microseconds.push_back (spent.count() / callsPerRound);
        }
    }

    std::vector<double> ratios, jsonRatios;
    for (int round = 0; round < rounds; ++round)
    {
        ratios.push_back (contenders[0].microseconds[(size_t) round] / contenders[1].microseconds[(size_t) round]);
        jsonRatios.push_back (contenders[2].microseconds[(size_t) round] / contenders[1].microseconds[(size_t) round]);
    }

    double load[3] = {};
    const bool haveLoad = ::getloadavg (load, 3) == 3;
    std::printf ("State document, 18 installed (9 property lists), interleaved: %d rounds of %d calls\n", rounds,
                 callsPerRound);
    if (haveLoad)
        std::printf ("  load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    for (const auto& c : contenders)
        printSpread (c.name, c.microseconds, "us per call");
    printSpread ("ratio Engine::state / plain", ratios, "");
    printSpread ("ratio with JSON text / plain", jsonRatios, "");
    const auto ratio = bench::spreadOf (ratios).median;
    std::printf ("  goal: Engine::state <= 2x the plain calls (median ratio %.2f): %s\n\n", ratio,
                 ratio <= 2.0 ? "met" : "NOT met");
}

// An engine in a throw-away layout that refreshes from `address`, with the development key.
void startRefreshing (Engine& engine, const juce::File& data, const juce::String& address)
{
    engine.paths = Engine::testLayout (data);
    engine.publicKey = testsupport::devPublicKey();
    engine.liveSystem = false;
    engine.catalogUrl = address;
    engine.start();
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
    startRefreshing (engine, data.root, server.url ("catalog.json"));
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
BENCHMARK (stateTextStrict)->Name ("event text of a state: strict writer")->Unit (benchmark::kMicrosecond);
BENCHMARK (stateTextJuce)->Name ("event text of a state: JUCE's JSON::toString (reference)")->Unit (benchmark::kMicrosecond);
BENCHMARK (diskProbes)->Name ("disk probes alone (18 folder tests, 9 plist reads)")->Unit (benchmark::kMicrosecond);
BENCHMARK (loopbackRefresh)->Name ("catalog refresh from loopback (document + signature)")->Unit (benchmark::kMillisecond)
    ->Iterations (20)->UseRealTime();

// libcurl fetching the catalog's two files into memory on one easy handle in this process, as a
// transfer library alone does it (a `curl` child would mostly time its own start-up).
bool fetchWithLibcurl (const juce::String& document, const juce::String& signature)
{
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return false;
    std::string body;
    const auto append = +[] (char* data, size_t size, size_t count, void* target)
    {
        static_cast<std::string*> (target)->append (data, size * count);
        return size * count;
    };
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &body);
    bool ok = true;
    for (const auto& address : {document, signature})
    {
        body.clear();
        curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8());
        ok = ok && curl_easy_perform (easy) == CURLE_OK && !body.empty();
    }
    curl_easy_cleanup (easy);
    return ok;
}

// Serves `document` and its signature as <stem>.json and <stem>.sig in `folder`.
bool serve (const juce::File& folder, const juce::String& stem, const std::string& document)
{
    return folder.getChildFile (stem + ".json").replaceWithData (document.data(), document.size()) &&
           folder.getChildFile (stem + ".sig").replaceWithText (testsupport::signWithDevKey (document));
}

// A catalog refresh (fetch, check, parse, swap and cache write) and libcurl fetching the same two
// files in this process, turn about, from one loopback server in a process of its own that sends
// them with sendfile. `next` gives the catalog address of each turn of the refresh (true) or of
// libcurl (false), so that each side fetches the same files in the same order.
void refreshAgainstLibcurl (const char* title, int pairs, double goal, Engine& engine,
                            const testsupport::LoopbackServer& server, const std::function<juce::String (bool)>& next)
{
    const auto refresh = [&engine, &next]
    {
        engine.catalogUrl = next (true);
        return engine.refreshCatalog() == "Catalog updated.";
    };
    const auto fetch = [&next]
    {
        const auto document = next (false);
        return fetchWithLibcurl (document, Engine::signatureAddressOf (document));
    };
    // One untimed refresh first: the unchanged run then starts with its pair cached.
    if (server.isRunning())
        [[maybe_unused]] const bool warm = refresh();
    const double load = bench::loadAverage();
    std::vector<double> oursSeconds, theirsSeconds;
    if (! server.isRunning() || ! bench::timePairs (pairs, refresh, fetch, {}, oursSeconds, theirsSeconds))
    {
        std::printf ("\n%s: a run failed\n", title);
        return;
    }
    const auto [ours, theirs, ratios] = bench::inMilliseconds (oursSeconds, theirsSeconds);
    const auto o = bench::spreadOf (ours), t = bench::spreadOf (theirs), r = bench::spreadOf (ratios);
    std::printf ("\n%s, against libcurl fetching the same two files in this process "
                 "(%d interleaved pairs, ms, load %.2f)\n"
                 "  refresh:   min %6.2f  median %6.2f  max %6.2f\n"
                 "  libcurl:   min %6.2f  median %6.2f  max %6.2f\n"
                 "  ratio per pair: min %.2f  median %.2f  max %.2f (goal: median <= %.0f): %s\n",
                 title, pairs, load, o.min, o.median, o.max, t.min, t.median, t.max, r.min, r.median, r.max, goal,
                 r.median <= goal ? "met" : "NOT met");
}

// The refresh of an unchanged catalog (the pair already cached: only its meta is written) and of a
// changed one (two catalogs of one size in turn: the whole pair is written and flushed every time).
void refreshesAgainstLibcurl (int pairs)
{
    testsupport::TempFolder served, unchangedData, changedData;
    const auto document = fullCatalog();
    // The same length as the first: only a version differs.
    auto other = document;
    other.replace (other.find ("2.0.0"), 5, "2.0.1");
    [[maybe_unused]] const bool written = serve (served.root, "catalog", document) &&
                                          serve (served.root, "catalog-a", document) &&
                                          serve (served.root, "catalog-b", other);
    testsupport::LoopbackServer server (served.root, { CORVANTA_BENCH_FILE_SERVER });

    Engine unchanged;
    const auto same = server.url ("catalog.json");
    startRefreshing (unchanged, unchangedData.root, same);
    refreshAgainstLibcurl ("catalog refresh, unchanged catalog", pairs, 2.0, unchanged, server, [&same] (bool) { return same; });

    Engine changed;
    startRefreshing (changed, changedData.root, server.url ("catalog-a.json"));
    int turns[2] = {0, 0};
    const auto alternate = [&server, &turns] (bool refreshing)
    { return server.url (turns[refreshing ? 1 : 0]++ % 2 == 0 ? "catalog-a.json" : "catalog-b.json"); };
    refreshAgainstLibcurl ("catalog refresh, changed catalog", pairs, 3.0, changed, server, alternate);
}
} // namespace

int main (int argc, char** argv)
{
    // --rounds N and --calls N set the interleaved state run, --pairs N the refresh pairs; the rest
    // goes to Google Benchmark (the refresh).
    int rounds = 41, calls = 500, pairs = 41;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i)
    {
        const std::string argument (argv[i]);
        int* count = argument == "--rounds"  ? &rounds
                     : argument == "--calls" ? &calls
                     : argument == "--pairs" ? &pairs
                                             : nullptr;
        if (count != nullptr && i + 1 < argc)
            *count = std::max (1, std::atoi (argv[++i]));
        else
            rest.push_back (argv[i]);
    }
    interleavedStateRun (rounds, calls);

    int restCount = (int) rest.size();
    benchmark::Initialize (&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments (restCount, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    refreshesAgainstLibcurl (pairs);
    return 0;
}
