#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{
// A loopback HTTP server inside the test process: each path answers with a script of its own
// (a trickle, silence, a reset...), and any other path is a file of the served folder, sent with
// sendfile so that the server never sets a download's pace. One thread per connection; the
// destructor ends every connection and joins every thread.
class ScriptedServer
{
public:
    // One accepted connection, handed to a script on the connection's own thread.
    class Connection
    {
    public:
        Connection (ScriptedServer& server, int fd)
            : server (server)
            , fd (fd)
        {
        }

        // Sends the status line and headers (Content-Length only when `length` >= 0).
        bool sendHead (int status, juce::int64 length, const std::string& extraHeaders = {});
        bool send (const std::string& bytes);
        // Sends `total` bytes (endless when below 0) in pieces of `piece` bytes every `everyMs`.
        bool trickle (juce::int64 total, int piece, int everyMs);
        // Waits, unless the server is closing; false then.
        bool pause (int ms);
        // Ends the connection with a TCP reset instead of an orderly close.
        void reset();
        // Waits up to `ms` for the client to close the connection: true when it did, false when it
        // did not or the server is closing.
        bool waitForClose (int ms);
        // Records that the client closed the connection before this answer's body was all sent.
        void noteCutShort();

        ScriptedServer& server;
        const int fd;
        std::string path;
    };

    using Script = std::function<void (Connection&)>;

    // Serves `folder` (may be empty: no files) on 127.0.0.1 at a free port.
    explicit ScriptedServer (const juce::File& folder = {});
    ~ScriptedServer();
    ScriptedServer (const ScriptedServer&) = delete;
    ScriptedServer& operator= (const ScriptedServer&) = delete;

    // The script for one path (without query); set before requests reach it.
    void on (const std::string& path, Script script);

    bool isRunning() const { return port > 0; }
    int getPort() const { return port; }
    // "http://127.0.0.1:<port>/<path>".
    juce::String url (const juce::String& path) const;
    // Connections whose request named `path`.
    int requestCount (const std::string& path) const;
    // Answers to `path` whose script recorded that the client cut their body short.
    int cutShortCount (const std::string& path) const;
    // Waits up to `ms` until every answer to `path` begun so far has ended; true when they have.
    bool awaitAnswers (const std::string& path, int ms) const;
    // Connections accepted so far, requests or not.
    int connectionCount() const { return connections.load(); }
    bool closing() const { return stopping.load(); }

private:
    void acceptLoop();
    void serve (int fd);
    void sendFile (Connection& connection);

    juce::File folder;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping {false};
    std::atomic<int> connections {0};
    mutable std::mutex lock;
    std::condition_variable closed;
    mutable std::condition_variable answered;
    std::map<std::string, Script> scripts;
    std::map<std::string, int> counts;
    std::map<std::string, int> endedCounts;
    std::map<std::string, int> cutShortCounts;
    std::vector<int> openFds;
    std::vector<std::thread> threads;
    std::thread acceptor;
};

// A listener on 127.0.0.1 that never accepts and whose queue is full: a connection to it waits.
class FullListener
{
public:
    FullListener();
    ~FullListener();
    FullListener (const FullListener&) = delete;
    FullListener& operator= (const FullListener&) = delete;
    juce::String url (const juce::String& path) const;

private:
    int listener = -1;
    int port = 0;
    std::vector<int> fillers;
};
} // namespace testsupport
