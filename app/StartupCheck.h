#pragma once

#include "Engine.h"

#include <memory>

namespace corvanta
{
// The catalog check at start, on a thread of its own that nothing else waits for. Shut-down
// closes it first (from then on it shows and pushes nothing) and waits for it, within a bound,
// before the engine goes.
class StartupCheck
{
public:
    StartupCheck();
    ~StartupCheck();

    // Message thread: refreshes the catalog once, as soon as this process holds the data folder
    // (the refresh writes the catalog cache); shows the message as a notice unless it reports
    // success or no catalog, then asks for a fresh state, through the engine's callbacks.
    void launch (Engine& engine);

    // Message thread: no notice and no state request after this returns.
    void close();

    // Message thread: whether the check no longer uses the engine, waiting at most `timeoutMs`
    // (-1: for as long as it takes).
    [[nodiscard]] bool waitUntilFinished (int timeoutMs);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE (StartupCheck)
};
} // namespace corvanta
