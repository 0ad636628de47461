// Every writer of a store flushes outside the engine lock, and the newest text of a store wins.
#include "FlushWatch.h"
#include "JobFixture.h"

#include <functional>
#include <future>
#include <memory>

using namespace jobtest;

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return o;
}

juce::String bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    return file.loadFileAsData (block) ? block.toString() : juce::String ("<none>");
}

class StoreWrites : public JobFixture
{
protected:
    // What the action answered, or how the writer ended.
    juce::String answerOf (const juce::var& answer)
    {
        return (bool) answer["ok"] ? "ok" : "failed: " + answer["message"].toString();
    }
};
} // namespace

// Flushing to the disk can take long (seconds on a busy disk). Each writer of a store makes its
// text and renames it into place under the lock, but writes and flushes without it: a state document
// is built while the store's new file is being flushed, and the writer answers only once the
// folder, too, is flushed (order of events, not their times).
TEST_F (StoreWrites, NoWriterFlushesUnderTheEngineLock)
{
    // The relocation's catalog, served from a loopback web server (a local catalog never moves).
    testsupport::TempFolder served;
    const std::string moving = "{\"schema\": 1, \"catalogUrl\": \"https://moved.example.com/catalog.json\", "
                               "\"products\": []}";
    ASSERT_TRUE (served.root.getChildFile ("catalog.json").replaceWithText (moving));
    ASSERT_TRUE (served.root.getChildFile ("catalog.sig").replaceWithText (testsupport::signWithDevKey (moving)));
    testsupport::LoopbackServer server (served.root);
    ASSERT_TRUE (server.isRunning());
    engine.publicKey = testsupport::devPublicKey();

    const auto vst3 = bundle (merrin, "VST3");
    struct Case
    {
        const char* name;
        juce::File store;
        std::function<void()> prepare; // untimed, before the flushes are watched
        std::function<juce::String()> write;
    };
    const Case cases[] = {
        { "saveSettings", engine.settingsFile(), {},
          [this] { return answerOf (engine.handle ("saveSettings", object ({ { "scale", "125" } }))); } },
        { "saveProfile", engine.profileFile(), {},
          [this] { return answerOf (engine.handle ("saveProfile", object ({ { "name", "Bea" } }))); } },
        { "installed versions after an install", engine.installedFile(),
          [this] { offer (merrin, productZip (merrin)); },
          [this]
          {
              juce::String reason;
              return runDirect (addJob (merrin.code), reason) ? juce::String ("ok") : "failed: " + reason;
          } },
        { "installed versions after an uninstall", engine.installedFile(),
          [this, vst3]
          {
              ASSERT_TRUE (vst3.getChildFile ("Contents/Info.plist").create());
              const juce::ScopedLock locked (engine.lock);
              set (engine.installed, merrin.code, object ({ { "version", "1.0.0" } }));
          },
          [this] { return answerOf (engine.handle ("uninstall", object ({ { "code", "QMer" } }))); } },
        { "the relocation's settings", engine.settingsFile(),
          [this, &server] { engine.catalogUrl = server.url ("catalog.json"); },
          [this] { return answerOf (engine.handle ("refresh", {})); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.prepare)
            c.prepare();
        const auto before = bytesOf (c.store);
        const auto newName = "new " + c.store.getFileName();
        FlushWatch watch (
            engine.lock, [newName] (const juce::String& flushed) { return flushed == newName; },
            [&c, before] { return bytesOf (c.store) == before ? juce::String ("store old") : "store new"; });

        auto writer = std::async (std::launch::async,
                                  [&c, &watch]
                                  {
                                      const auto ended = c.write();
                                      watch.note ("answered " + ended);
                                  });
        ASSERT_TRUE (watch.held()) << "the store's new file was never flushed";
        auto document = std::async (std::launch::async, [this] { return engine.state(); });
        const bool answered = document.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
        watch.release();
        writer.get();
        document.get();
        EXPECT_TRUE (answered) << "the state document waited for the store's flush";

        const auto events = watch.events();
        EXPECT_EQ (watch.flushesUnderLock(), 0) << events.joinIntoString ("; ");
        // A refresh flushes its cache files first; the store's own write begins with its new file.
        int own = 0;
        while (own < events.size() && ! events[own].startsWith (newName))
            ++own;
        juce::StringArray fromOwn;
        fromOwn.addArray (events, own);
        EXPECT_EQ (fromOwn.joinIntoString ("; ").toStdString(),
                   (newName + ", store old; folder Data, store new; answered ok").toStdString())
            << "the new file is flushed before its rename, the folder after it, and only then is the write done";
        EXPECT_EQ (testsupport::leftovers (engine.paths.data).joinIntoString (", "), "");
    }
}

// Two writes of one store whose renames come in the other order than their texts were made (one
// write's flush is slow): the newer text stays in place, and the older write is dropped.
TEST_F (StoreWrites, TheNewestTextOfAStoreWins)
{
    FlushWatch watch (engine.lock, [] (const juce::String& flushed) { return flushed == "new settings.json"; });
    auto older = std::async (std::launch::async,
                             [this] { return answerOf (engine.handle ("saveSettings", object ({ { "scale", "90" } }))); });
    ASSERT_TRUE (watch.held());
    EXPECT_EQ (answerOf (engine.handle ("saveSettings", object ({ { "scale", "125" } }))), juce::String ("ok"));
    watch.release();
    EXPECT_EQ (older.get(), juce::String ("ok")) << "a write that a newer one carries is no failure";

    EXPECT_EQ (juce::JSON::parse (engine.settingsFile())["scale"].toString(), juce::String ("125"));
    EXPECT_EQ (testsupport::leftovers (engine.paths.data).joinIntoString (", "), "")
        << "the dropped write leaves no temporary file";
    Engine again;
    again.paths = engine.paths;
    again.start();
    EXPECT_EQ (again.settings["scale"].toString(), juce::String ("125"));
}
