#pragma once

#include "Engine.h"

// The worker thread "Corvanta downloads": runs queued jobs one at a time.
class Runner : public juce::Thread
{
public:
    explicit Runner (Engine& engine);
    ~Runner() override;
    void run() override;

private:
    Engine* engine;
};
