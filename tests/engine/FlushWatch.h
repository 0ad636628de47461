#pragma once

#include "DurableFile.h"
#include "JobFixture.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// Stands in for every flush to the disk while it lives and writes down, in order, what was flushed
// and whether the flushing thread held the engine lock meanwhile; the first flush that `hold`
// picks waits until release() unless it was made under the lock. Events of the test go into the
// same list (note).
class FlushWatch
{
public:
    // `look` adds what the test sees at each flush (e.g. what a store file holds then).
    FlushWatch (juce::CriticalSection& engineLock, std::function<bool (const juce::String& flushed)> hold,
                std::function<juce::String()> look = {})
        : lock (engineLock), picks (std::move (hold)), looks (std::move (look)), released (release_.get_future().share())
    {
        corvanta::flushStandIn = [this] (int fd) { return flushed (fd); };
    }

    ~FlushWatch()
    {
        release();
        corvanta::flushStandIn = nullptr;
    }

    FlushWatch (const FlushWatch&) = delete;
    FlushWatch& operator= (const FlushWatch&) = delete;

    // Whether the held flush began within the hang guard's time.
    bool held() { return entered.get_future().wait_for (std::chrono::seconds (20)) == std::future_status::ready; }

    void release()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        if (! releasedOnce)
            release_.set_value();
        releasedOnce = true;
    }

    void note (const juce::String& event)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        list.add (event);
    }

    juce::StringArray events()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return list;
    }

    int flushesUnderLock()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return underLock;
    }

    // What a flush of this file is called in the events: a new file by the name it replaces
    // ("new settings.json"), a folder by its own name ("folder Data").
    static juce::String nameOf (int fd)
    {
        char target[4096];
        const auto length = ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), target, sizeof (target) - 1);
        if (length <= 0)
            return "unknown";
        const auto file = juce::File (juce::String::fromUTF8 (target, (int) length));
        if (file.isDirectory())
            return "folder " + file.getFileName();
        const auto name = file.getFileName();
        // The writers' temporary names: "." + name + "." + writer + ".tmp".
        if (name.startsWithChar ('.') && name.endsWith (".tmp"))
            return "new " + name.substring (1).upToLastOccurrenceOf (".", false, false).upToLastOccurrenceOf (".", false, false);
        return name;
    }

private:
    bool flushed (int fd)
    {
        const auto name = nameOf (fd);
        // Asked from other threads: the lock is recursive, so the flushing thread would get it anyway.
        const bool locked = jobtest::heldByCaller (lock);
        auto event = name + (locked ? " under the lock" : "");
        if (looks)
            event << ", " << looks();
        bool holdThis = false;
        {
            const std::lock_guard<std::mutex> guard (mutex);
            list.add (event);
            underLock += locked ? 1 : 0;
            holdThis = ! holding && picks (name);
            holding = holding || holdThis;
        }
        // One made under the lock is not held: it is a fault already, and would only stall the test.
        if (holdThis)
            entered.set_value();
        if (holdThis && ! locked)
        {
            // Held until the test has done its part, or for the hang guard's time.
            released.wait_for (std::chrono::seconds (30));
        }
        return true;
    }

    juce::CriticalSection& lock;
    std::function<bool (const juce::String&)> picks;
    std::function<juce::String()> looks;
    std::mutex mutex;
    juce::StringArray list;
    int underLock = 0;
    bool holding = false, releasedOnce = false;
    std::promise<void> entered, release_;
    std::shared_future<void> released;
};
