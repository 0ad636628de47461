#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport
{
// A loopback HTTP server (tests/support/loopback_server.py) serving one folder, stopped when the object goes.
// Besides plain files it answers /__404, /__500, /__empty, /__redirect/<n>/<path>, /__endless,
// /__huge/<bytes>, /__slow/<ms>/<path>, /__nolength/<path>, /__status/<code>/<path>, /__stall/<anything>
// (accepted, never answered) and /__trickle/<ms>/<anything> (25 bytes every <ms>, never ending).
class LoopbackServer
{
public:
    explicit LoopbackServer (const juce::File& folder);
    // Serves `folder` with another server program (its command, the folder added as the last
    // argument) that prints its port as its first line; only url() and isRunning() apply then.
    LoopbackServer (const juce::File& folder, const std::vector<std::string>& command);
    ~LoopbackServer();
    LoopbackServer (const LoopbackServer&) = delete;
    LoopbackServer& operator= (const LoopbackServer&) = delete;

    bool isRunning() const { return port > 0; }
    int getPort() const { return port; }
    // "http://127.0.0.1:<port>/<path>" (path without its leading slash is fine too).
    juce::String url (const juce::String& path) const;
    // How many requests reached this path (e.g. "/catalog.json"); -1 when the server does not answer.
    int requestCount (const juce::String& path) const;
    // Forgets all request counts.
    void resetCounts() const;

    // An address on 127.0.0.1 where nothing listens.
    static juce::String closedPortUrl (const juce::String& path);

private:
    std::string get (const std::string& target) const;

    pid_t pid = -1;
    int stdinWrite = -1;
    int port = 0;
};
} // namespace testsupport
