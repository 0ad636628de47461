#include "StartupCheck.h"

namespace corvanta
{
struct StartupCheck::Shared
{
    juce::CriticalSection lock;
    bool open = true;
    bool launched = false;
    juce::WaitableEvent finished { true };
};

StartupCheck::StartupCheck() : shared (std::make_shared<Shared>()) {}

StartupCheck::~StartupCheck()
{
    close();
    [[maybe_unused]] const bool finished = waitUntilFinished (-1);
}

void StartupCheck::launch (Engine& engine)
{
    shared->launched = true;
    const bool started = juce::Thread::launch ([s = shared, e = &engine]
    {
        // The refresh writes the catalog cache: it waits until this process holds the data folder,
        // or ends unrun once closed.
        while (! e->takeFolders())
        {
            {
                const juce::ScopedLock sl (s->lock);
                if (! s->open)
                {
                    s->finished.signal();
                    return;
                }
            }
            juce::Thread::sleep (Engine::folderRetryMs);
        }
        // Own thread, engine lock not held: the refresh takes it only for short sections.
        const auto message = e->refreshCatalog();
        {
            // Held while calling, so that close() returns only after a call under way is done.
            const juce::ScopedLock sl (s->lock);
            if (s->open)
            {
                if (! message.startsWith ("Catalog updated") && ! message.startsWith ("No catalog") && e->onToast)
                    e->onToast (message, false);
                if (e->onChange)
                    e->onChange();
            }
        }
        s->finished.signal();
    });
    if (! started)
        shared->finished.signal();
}

void StartupCheck::close()
{
    const juce::ScopedLock sl (shared->lock);
    shared->open = false;
}

bool StartupCheck::waitUntilFinished (int timeoutMs)
{
    return ! shared->launched || shared->finished.wait (timeoutMs);
}
} // namespace corvanta
