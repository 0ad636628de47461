#pragma once

#include "Engine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using testsupport::writeText;

// A catalog entry under the upper-cased code; `usable` false leaves its fingerprint one short.
inline void offerIn (Catalog& catalog, const juce::String& code, const juce::String& version = "2.0.0", bool usable = true)
{
    CatalogEntry entry;
    entry.code = code.toUpperCase();
    entry.version = version;
    entry.mac.url = "https://dl.invalid/" + code + ".zip";
    entry.mac.sha256 = juce::String::repeatedString ("a", usable ? 64 : 63);
    catalog.products[entry.code] = entry;
}

// The application's own release; `usable` false leaves its address empty.
inline void offerAppIn (Catalog& catalog, const juce::String& version, bool usable = true)
{
    catalog.appVersion = version;
    catalog.appMac.url = usable ? "https://dl.invalid/Corvanta.pkg" : "";
    catalog.appMac.sha256 = juce::String::repeatedString ("b", 64);
}

// An engine started on a throw-away root, not live, with a catalog built in memory.
class ActionsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.paths = Engine::testLayout (temp.root);
        engine.liveSystem = false;
        engine.start();
    }

    void offer (const juce::String& code, const juce::String& version = "2.0.0", bool usable = true)
    {
        offerIn (engine.catalog, code, version, usable);
    }

    void offerApp (const juce::String& version, bool usable = true) { offerAppIn (engine.catalog, version, usable); }

    // A job placed straight into the queue, as the worker would leave it.
    Engine::Job& place (const juce::String& code, const juce::String& status, int progress = 0,
                        const juce::String& message = {})
    {
        Engine::Job job;
        job.id = "job-" + juce::String (engine.nextJobNumber++);
        job.code = code;
        job.name = code;
        job.kind = "install";
        job.status = status;
        job.progress = progress;
        job.message = message;
        engine.queue.add (job);
        return engine.queue.getReference (engine.queue.size() - 1);
    }

    const Engine::Job* findJob (const juce::String& id) const
    {
        for (const auto& job : engine.queue)
            if (job.id == id)
                return &job;
        return nullptr;
    }

    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [key, value] : properties)
            o->setProperty (key, value);
        return o;
    }

    static juce::var array (std::initializer_list<juce::var> items)
    {
        return juce::Array<juce::var> (items);
    }

    testsupport::TempFolder temp;
    Engine engine;
};
