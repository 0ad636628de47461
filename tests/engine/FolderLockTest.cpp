#include "ActionsFixture.h"
#include "Installers.h"
#include "Messages.h"
#include "Runner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace msg = corvanta::messages;

namespace
{
// Another process's hold on a data folder (a window that is still closing): a lock on an open of
// its own, which no engine of this process can share.
struct OtherHolder
{
    explicit OtherHolder (const juce::File& folder)
        : fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        held = fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherHolder() { release(); }
    void release()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }
    int fd;
    bool held = false;
};

juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return o;
}

juce::String statusOf (Engine& engine, int index)
{
    const juce::ScopedLock locked (engine.lock);
    return engine.queue[index].status;
}
} // namespace

// While another process holds the data folder, the engine reads its stores but neither recovers,
// removes nor writes, and its worker starts no job; once the folder is free it recovers, reads the
// stores again (the other process may have changed them) and the queued job starts.
TEST (FolderLock, AnEngineWhoseFolderAnotherProcessHoldsOnlyReadsUntilItIsFree)
{
    testsupport::TempFolder temp;
    const auto paths = Engine::testLayout (temp.root);
    ASSERT_TRUE (writeText (paths.data.getChildFile ("settings.json"), R"({"scale": "110"})"));
    const auto settingsText = paths.data.getChildFile ("settings.json").loadFileAsString();
    // The other process's work folder, which a recovery would remove.
    const auto work = corvanta::workFolder (paths, *Engine::product ("QMer"));
    ASSERT_TRUE (writeText (work.getChildFile ("VST3/unpacked"), "being checked"));
    OtherHolder other (paths.data);
    ASSERT_TRUE (other.held);

    Engine engine;
    engine.paths = paths;
    engine.liveSystem = false;
    engine.start();
    EXPECT_FALSE (engine.foldersTaken());
    EXPECT_FALSE (engine.takeFolders());
    EXPECT_TRUE (work.getChildFile ("VST3/unpacked").existsAsFile()) << "recovered under the other process";
    EXPECT_EQ (engine.settings["scale"].toString(), "110");

    struct Refused
    {
        const char* action;
        juce::var args;
    };
    const Refused refused[] = {
        { "refresh", {} },
        { "uninstall", objectOf ({ { "code", "QMer" } }) },
        { "saveSettings", objectOf ({ { "scale", "125" } }) },
        { "saveProfile", objectOf ({ { "name", "Ann" } }) },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.action);
        const auto answer = engine.handle (r.action, r.args);
        EXPECT_FALSE (static_cast<bool> (answer["ok"]));
        EXPECT_EQ (answer["message"].toString(), msg::folderBusy);
    }
    EXPECT_EQ (paths.data.getChildFile ("settings.json").loadFileAsString(), settingsText);
    EXPECT_FALSE (paths.data.getChildFile ("profile.json").exists());

    // An install is queued, and waits.
    offerIn (engine.catalog, "QMer");
    const auto answer = engine.handle ("install", objectOf ({ { "codes", juce::Array<juce::var> { "QMer" } } }));
    ASSERT_TRUE (static_cast<bool> (answer["ok"])) << answer["message"].toString();
    Runner worker (engine);
    ASSERT_TRUE (worker.startThread());
    juce::Thread::sleep (1000);
    EXPECT_EQ (statusOf (engine, 0), "queued");

    // The other process records its install and ends.
    ASSERT_TRUE (writeText (paths.data.getChildFile ("installed.json"), R"({"QMer": {"version": "1.1.0"}})"));
    other.release();
    for (int waited = 0; waited < 20000 && statusOf (engine, 0) == "queued"; waited += 10)
        juce::Thread::sleep (10);
    EXPECT_TRUE (engine.foldersTaken());
    EXPECT_NE (statusOf (engine, 0), "queued") << "the job did not start once the folder was free";
    EXPECT_FALSE (work.exists()) << "the leftover work folder was not removed";
    {
        const juce::ScopedLock locked (engine.lock);
        EXPECT_EQ (engine.installed["QMer"]["version"].toString(), "1.1.0");
    }
    engine.stopWebTransfers();
    EXPECT_TRUE (worker.stop (20000));
    EXPECT_TRUE (static_cast<bool> (engine.handle ("saveProfile", objectOf ({ { "name", "Ann" } }))["ok"]));
}
