// Store and catalog-cache writes: the durable replace (write, fsync, close, rename, folder fsync)
// against JUCE's atomic replace without fsync, which the engine used before. Of either write only
// the renames run under the engine lock.
#include "CatalogCache.h"
#include "DurableFile.h"
#include "Engine.h"
#include "Products.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

namespace
{
juce::var settingsStore()
{
    return juce::JSON::parse ("{\"formats\": [\"VST3\", \"AU\"], \"scale\": \"100\", \"preservePresets\": true,"
                              " \"notifications\": true, \"checkOnStart\": true}");
}

std::string fullCatalog()
{
    std::string text = "{\"schema\":1,\"notice\":\"\",\"storeUrl\":\"https://store.example.com\",\"products\":[";
    for (size_t i = 0; i < corvanta::order.size(); ++i)
        text += std::string (i == 0 ? "" : ",") + "{\"code\":\"" + corvanta::order[i] +
                "\",\"version\":\"2.0.0\",\"mac\":{\"url\":\"p.zip\",\"sha256\":\"" + std::string (64, 'a') +
                "\",\"bytes\":1000}}";
    return text + "]}";
}

void storeWriteDurable (benchmark::State& s)
{
    testsupport::TempFolder folder;
    Engine engine;
    engine.paths = Engine::testLayout (folder.root);
    engine.start();
    engine.settings = settingsStore();
    for (auto _ : s)
        benchmark::DoNotOptimize (engine.saveStore (Engine::Store::settings));
}

void storeWriteJuceReplace (benchmark::State& s)
{
    testsupport::TempFolder folder;
    const auto store = settingsStore();
    const auto file = folder.root.getChildFile ("settings.json");
    for (auto _ : s)
        benchmark::DoNotOptimize (file.replaceWithText (juce::JSON::toString (store, false, 15), false, false, "\r\n"));
}

// What one cache write of a refresh brings: the full catalog, its signature and its meta object.
struct CacheWrite
{
    CacheWrite()
    {
        set (meta, "url", "https://dl.example.com/catalog.json");
        set (meta, "checked", "2024-01-01T00:00:00.000+00:00");
    }

    testsupport::TempFolder folder;
    std::string document = fullCatalog();
    juce::MemoryBlock bytes { document.data(), document.size() };
    std::string signature = testsupport::signWithDevKey (document);
    juce::var meta { new juce::DynamicObject() };
};

// The cache write of a refresh whose newest pair is whole: the new pair written and flushed beside
// the cache, then (what the engine lock is held for) kept as the previous pair and renamed in, then
// the folder flushed.
void cacheWriteDurable (benchmark::State& s)
{
    const CacheWrite w;
    const CatalogCache cache (w.folder.root);
    bool whole = false;
    for (auto _ : s)
    {
        CatalogCache::Pending pending;
        benchmark::DoNotOptimize (cache.prepare (w.bytes, w.signature, w.meta, false, whole, pending) && cache.commit (pending, whole) &&
                                  cache.flush());
    }
}

// The part of the cache write that runs under the engine lock: the previous pair's new names and the renames.
void cacheCommitUnderLock (benchmark::State& s)
{
    const CacheWrite w;
    const CatalogCache cache (w.folder.root);
    bool whole = false;
    for (auto _ : s)
    {
        s.PauseTiming();
        CatalogCache::Pending pending;
        const bool prepared = cache.prepare (w.bytes, w.signature, w.meta, false, whole, pending);
        s.ResumeTiming();
        benchmark::DoNotOptimize (prepared && cache.commit (pending, whole));
        s.PauseTiming();
        [[maybe_unused]] const bool flushed = cache.flush();
        s.ResumeTiming();
    }
}

void cacheWriteJuceReplace (benchmark::State& s)
{
    const CacheWrite w;
    const auto& folder = w.folder;
    const auto& document = w.document;
    const auto& signature = w.signature;
    const auto& meta = w.meta;
    for (auto _ : s)
    {
        benchmark::DoNotOptimize (
            folder.root.getChildFile ("catalog.json").replaceWithData (document.data(), document.size()));
        benchmark::DoNotOptimize (
            folder.root.getChildFile ("catalog.sig").replaceWithData (signature.data(), signature.size()));
        benchmark::DoNotOptimize (folder.root.getChildFile ("catalog.meta")
                                      .replaceWithText (juce::JSON::toString (meta, false, 15), false, false, "\r\n"));
    }
}
} // namespace

BENCHMARK (storeWriteDurable)->Name ("store write, durable (settings.json)")->Unit (benchmark::kMicrosecond);
BENCHMARK (storeWriteJuceReplace)
    ->Name ("store write, JUCE replace without fsync (reference)")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (cacheWriteDurable)->Name ("cache write, durable, previous pair kept")->Unit (benchmark::kMicrosecond);
BENCHMARK (cacheCommitUnderLock)
    ->Name ("cache write, the part under the engine lock (names only)")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (cacheWriteJuceReplace)
    ->Name ("cache write, JUCE replace without fsync (reference)")
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
