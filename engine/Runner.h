#pragma once

#include "Engine.h"

// The worker thread "Corvanta downloads": runs queued jobs one at a time, once this process holds
// the data folder.
class Runner : public juce::Thread
{
public:
    explicit Runner (Engine& engine);
    // Waits for the thread to end for as long as it takes: it is never killed, since JUCE's forced
    // kill can abort the whole process. Owners that need a bound call stop() first.
    ~Runner() override;
    void run() override;

    // Asks the thread to exit, wakes it, and waits at most `patienceMs` for it to end. False when
    // it still runs (stuck in a read that does not return, say): it then still uses the engine,
    // so the caller keeps everything alive and ends the process instead. Any thread but its own
    // (the message thread at shut-down and in the command-line modes).
    [[nodiscard]] bool stop (int patienceMs);

private:
    Engine* engine;
};
