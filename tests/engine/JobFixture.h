#pragma once

#include "Download.h"
#include "Engine.h"
#include "Installers.h"
#include "LoopbackServer.h"
#include "Messages.h"
#include "Sha256.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace jobtest
{
namespace msg = corvanta::messages;

// Runs a program found on the PATH; its exit code, or -1 when it cannot start.
inline int runProgram (const juce::StringArray& arguments, juce::String* output = nullptr)
{
    juce::ChildProcess child;
    if (! child.start (arguments))
        return -1;
    const auto text = child.readAllProcessOutput();
    (void) child.waitForProcessToFinish (120000);
    if (output != nullptr)
        *output = text;
    return (int) child.getExitCode();
}

inline void writeFile (const juce::File& file, const juce::String& text)
{
    (void) file.getParentDirectory().createDirectory();
    (void) file.replaceWithText (text, false, false, "\n");
}

// Removes a folder with everything in it, names made only of dots included.
inline void removeAll (const juce::File& file)
{
    std::error_code error;
    std::filesystem::remove_all (file.getFullPathName().toStdString(), error);
}

inline juce::String sha256Of (const juce::File& file)
{
    juce::String hex;
    (void) corvanta::sha256OfFile (file, hex);
    return hex;
}

// A zip of `names` (relative to `staging`); `extra` goes before them (e.g. "-P", "-s", rule).
inline void makeZip (const juce::File& staging, const juce::File& archive, const juce::StringArray& names,
                     const juce::StringArray& extra = {})
{
    juce::StringArray arguments { "bsdtar", "-a", "-cf", archive.getFullPathName() };
    arguments.addArray (extra);
    arguments.addArray ({ "-C", staging.getFullPathName() });
    arguments.addArray (names);
    juce::String output;
    ASSERT_EQ (runProgram (arguments, &output), 0) << output;
}

// A disk image of the staging folder's contents (ISO 9660 with Rock Ridge, so modes survive).
inline void makeImage (const juce::File& staging, const juce::File& image)
{
    juce::String output;
    ASSERT_EQ (runProgram ({ "xorriso", "-as", "mkisofs", "-R", "-quiet", "-o", image.getFullPathName(),
                             staging.getFullPathName() },
                           &output),
               0)
        << output;
}

// An installer application whose program is a shell script.
inline void makeInstallerApp (const juce::File& staging, const juce::String& appName, const juce::String& script)
{
    const auto program = staging.getChildFile (appName).getChildFile ("Contents/MacOS/install");
    writeFile (program, "#!/bin/sh\n" + script + "\n");
    (void) program.setExecutePermission (true);
}

// A thread that is never started: runJob's stop checks and waits work on it all the same.
struct IdleThread : juce::Thread
{
    IdleThread() : juce::Thread ("test idle") {}
    void run() override {}
};

// Whether the calling thread holds the lock: then no other thread can take it while the caller
// waits here. Retried for a second, since other threads hold it only briefly.
inline bool heldByCaller (juce::CriticalSection& lock)
{
    const auto end = juce::Time::getMillisecondCounter() + 1000;
    while (juce::Time::getMillisecondCounter() < end)
    {
        auto taken = std::async (std::launch::async, [&lock]
                                 {
                                     if (! lock.tryEnter())
                                         return false;
                                     lock.exit();
                                     return true;
                                 });
        if (taken.get())
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

// What the engine told its host, recorded from the worker thread.
struct Recorder
{
    struct Push
    {
        juce::String status;
        int progress;
        juce::int64 lastPush;
    };

    void connect (Engine& engine, const juce::String& watchedId = {})
    {
        engine.onChange = [this, &engine, watchedId]
        {
            if (heldByCaller (engine.lock))
                ++callsUnderLock;
            Push push { {}, -1, engine.lastPush.load() };
            {
                const juce::ScopedLock locked (engine.lock);
                for (const auto& job : engine.queue)
                    if (job.id == watchedId || (watchedId.isEmpty() && job.status == "downloading"))
                    {
                        push.status = job.status;
                        push.progress = job.progress;
                        if (watchedId.isEmpty())
                            push.status = job.id; // which job the worker holds
                        break;
                    }
            }
            const std::lock_guard<std::mutex> guard (mutex);
            pushes.push_back (push);
        };
        engine.onToast = [this, &engine] (const juce::String& message, bool bad)
        {
            if (heldByCaller (engine.lock))
                ++callsUnderLock;
            const std::lock_guard<std::mutex> guard (mutex);
            toasts.emplace_back (message, bad);
        };
    }

    std::vector<Push> pushesSoFar()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return pushes;
    }

    std::vector<std::pair<juce::String, bool>> toastsSoFar()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return toasts;
    }

    std::atomic<int> callsUnderLock { 0 }; // callbacks made while the engine lock was held
    std::mutex mutex;
    std::vector<Push> pushes;
    std::vector<std::pair<juce::String, bool>> toasts;
};

// Polls until the condition holds or the time is up.
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

// An engine on a throw-away root (not live) with a folder of packages and a catalog made in memory.
class JobFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.paths = Engine::testLayout (temp.root.getChildFile ("root"));
        engine.liveSystem = false;
        engine.start();
        (void) packages.createDirectory();
        (void) outside.createDirectory();
        setFormats ({ "VST3", "AU" });
        useLocalCatalog();
    }

    void TearDown() override
    {
        engine.onChange = nullptr;
        engine.onToast = nullptr;
    }

    void setFormats (const juce::StringArray& formats)
    {
        juce::Array<juce::var> list;
        for (const auto& f : formats)
            list.add (f);
        const juce::ScopedLock locked (engine.lock);
        if (engine.settings.getDynamicObject() == nullptr)
            engine.settings = juce::var (new juce::DynamicObject());
        set (engine.settings, "formats", list);
    }

    void useLocalCatalog()
    {
        const juce::ScopedLock locked (engine.lock);
        engine.catalog.source = "local";
        engine.catalog.base = packages.getFullPathName();
    }

    void useWebCatalog (const testsupport::LoopbackServer& server)
    {
        const juce::ScopedLock locked (engine.lock);
        engine.catalog.source = "web";
        engine.catalog.base = server.url ("");
    }

    // The product's bundles for `formats`, staged under `staging` (VST3/<name>.vst3, AU/<name>.component).
    void stageBundles (const juce::File& staging, const ProductInfo& p, const juce::StringArray& formats,
                       const juce::String& content = "new")
    {
        for (const auto& format : formats)
        {
            const auto bundle = staging.getChildFile (format).getChildFile (
                juce::String (p.name) + (format == "VST3" ? ".vst3" : ".component"));
            writeFile (bundle.getChildFile ("Contents/MacOS/plugin"), content + " " + format);
            (void) bundle.getChildFile ("Contents/MacOS/plugin").setExecutePermission (true);
            // A link inside the bundle, as framework bundles have.
            (void) juce::File::createSymbolicLink (bundle.getChildFile ("Contents/Current"), "MacOS", true);
        }
    }

    // A zip package of the product's bundles in the packages folder; `padding` adds that many
    // incompressible bytes to the VST3 bundle.
    juce::File productZip (const ProductInfo& p, const juce::StringArray& formats = { "VST3", "AU" },
                           const juce::String& fileName = {}, const juce::String& content = "new", int padding = 0)
    {
        const auto staging = temp.root.getChildFile ("staging-" + juce::String (p.code));
        removeAll (staging);
        stageBundles (staging, p, formats, content);
        if (padding > 0)
        {
            juce::MemoryBlock noise ((size_t) padding);
            juce::Random random (42);
            random.fillBitsRandomly (noise.getData(), noise.getSize());
            const auto file = staging.getChildFile ("VST3").getChildFile (juce::String (p.name) + ".vst3/Contents/noise");
            EXPECT_TRUE (file.replaceWithData (noise.getData(), noise.getSize()));
        }
        // Made under a ".zip" name: the archiver picks its format by the name's ending.
        const auto made = temp.root.getChildFile ("made.zip");
        (void) made.deleteFile();
        makeZip (staging, made, formats);
        const auto archive = packages.getChildFile (fileName.isEmpty() ? juce::String (p.code) + ".zip" : fileName);
        (void) archive.deleteFile();
        EXPECT_TRUE (made.moveFileTo (archive));
        return archive;
    }

    // Offers the package in the catalog under the product's code, by its name relative to the catalog.
    void offer (const ProductInfo& p, const juce::File& package, const juce::String& url = {},
                const juce::String& version = "2.0.0")
    {
        Release release;
        release.url = url.isEmpty() ? package.getFileName() : url;
        release.sha256 = sha256Of (package);
        release.bytes = package.getSize();
        offerRelease (p, release, version);
    }

    void offerRelease (const ProductInfo& p, const Release& release, const juce::String& version = "2.0.0")
    {
        CatalogEntry entry;
        entry.code = juce::String (p.code).toUpperCase();
        entry.version = version;
        entry.mac = release;
        const juce::ScopedLock locked (engine.lock);
        engine.catalog.products[entry.code] = entry;
    }

    // A job as the worker holds it; "downloading" for direct runs, "queued" for the worker to pick.
    Engine::Job addJob (const juce::String& code, const juce::String& status = "downloading",
                        const juce::String& kind = "install")
    {
        Engine::Job job;
        const auto* row = Engine::product (code);
        const juce::ScopedLock locked (engine.lock);
        job.id = "job-" + juce::String (engine.nextJobNumber++);
        job.code = row != nullptr ? juce::String (row->code) : code;
        job.name = row != nullptr ? juce::String (row->name) : juce::String ("Tavimere Corvanta");
        job.kind = kind;
        job.status = status;
        engine.queue.add (job);
        return job;
    }

    bool runDirect (const Engine::Job& job, juce::String& reason)
    {
        IdleThread thread;
        return engine.runJob (job, thread, reason);
    }

    Engine::Job jobNow (const juce::String& id)
    {
        const juce::ScopedLock locked (engine.lock);
        for (const auto& job : engine.queue)
            if (job.id == id)
                return job;
        return {};
    }

    void setStatus (const juce::String& id, const juce::String& status, int progress, const juce::String& message)
    {
        const juce::ScopedLock locked (engine.lock);
        for (auto& job : engine.queue)
            if (job.id == id)
            {
                job.status = status;
                job.progress = progress;
                job.message = message;
            }
    }

    juce::File bundle (const ProductInfo& p, const juce::String& format) const
    {
        return format == "VST3" ? engine.paths.vst3.getChildFile (juce::String (p.name) + ".vst3")
                                : engine.paths.au.getChildFile (juce::String (p.name) + ".component");
    }

    juce::var installedEntry (const ProductInfo& p)
    {
        const juce::ScopedLock locked (engine.lock);
        return engine.installed[juce::Identifier (p.code)];
    }

    juce::var installedOnDisk (const ProductInfo& p) const
    {
        return juce::JSON::parse (engine.installedFile())[juce::Identifier (p.code)];
    }

    juce::File downloads() const { return corvanta::downloadsFolder (engine.paths); }

    // Every file below a folder, links included, as relative paths.
    static juce::StringArray contentsOf (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::no))
            names.add (entry.getFile().getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }

    const ProductInfo& merrin = *Engine::product ("QMer");  // "Q-Merrin Channel"
    const ProductInfo& carrow = *Engine::product ("Qcrw");  // "Q-Carrow Tube Compressor"

    testsupport::TempFolder temp;
    Engine engine;
    const juce::File packages = temp.root.getChildFile ("packages");
    const juce::File outside = temp.root.getChildFile ("outside");
};
} // namespace jobtest
