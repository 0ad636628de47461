/*
 * Runs a small HTTP server script as a child process on loopback and talks to it over raw sockets.
 * The constructor spawns the script with a pipe on its stdin and one on its stdout, reads the port
 * from the first stdout line and keeps the stdin end open. The destructor closes that end, sends
 * SIGTERM and reaps the child. get sends one request and returns the body, and requestCount and
 * resetCounts use it to query and clear the server's per-path counters.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Passed to posix_spawnp so that the child inherits this process's environment.
extern char** environ;

namespace testsupport
{
namespace
{
juce::String serverScript()
{
    return juce::String (CORVANTA_SOURCE_DIR) + "/tests/support/loopback_server.py";
}

int connectLoopback (int port)
{
    // SOCK_CLOEXEC keeps the socket out of any child spawned later.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A server that stops answering fails the test instead of hanging it.
    const timeval limit { 30, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}
} // namespace

// Uses the default command; the folder path is appended as the last argument in either case.
LoopbackServer::LoopbackServer (const juce::File& folder)
    : LoopbackServer (folder, { "python3", serverScript().toStdString() })
{
}

LoopbackServer::LoopbackServer (const juce::File& folder, const std::vector<std::string>& command)
{
    int toChild[2] = { -1, -1 }, fromChild[2] = { -1, -1 };
    // O_CLOEXEC keeps the parent's ends out of the child; the dup2 copies on 0 and 1 lose the
    // flag, so only those survive exec, and closing the write end later gives the child end of
    // file.
    if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
    {
        // Closes whichever descriptors were made; pid and port keep their initial values.
        for (const int fd : { toChild[0], toChild[1], fromChild[0], fromChild[1] })
            if (fd >= 0)
                ::close (fd);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);

    const std::string root = folder.getFullPathName().toStdString();
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back (const_cast<char*> (word.c_str()));
    argv.push_back (const_cast<char*> (root.c_str()));
    argv.push_back (nullptr);
    // posix_spawnp searches PATH for argv[0], such as python3.
    const int spawned = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (toChild[0]);
    ::close (fromChild[1]);
    // Closes the parent's ends as well; pid -1 makes the destructor skip the kill.
    if (spawned != 0)
    {
        pid = -1;
        ::close (toChild[1]);
        ::close (fromChild[0]);
        return;
    }
    // Kept open for the server's lifetime; the destructor closes it.
    stdinWrite = toChild[1];

    // The first line the server prints is its port.
    std::string line;
    char c = 0;
    // Reads one byte at a time up to the first newline, so nothing past the port line is consumed;
    // blocks until that line arrives or the child's stdout closes.
    while (::read (fromChild[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close (fromChild[0]);
    // atoi gives 0 for empty or non-numeric text, for example when the server exited before
    // printing.
    port = std::atoi (line.c_str());
}

LoopbackServer::~LoopbackServer()
{
    if (stdinWrite >= 0)
        ::close (stdinWrite);
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        // waitpid reaps the child so it does not linger as a zombie.
        int status = 0;
        ::waitpid (pid, &status, 0);
    }
}

juce::String LoopbackServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + "/" + (path.startsWith ("/") ? path.substring (1) : path);
}

std::string LoopbackServer::get (const std::string& target) const
{
    const int fd = connectLoopback (port);
    if (fd < 0)
        return {};
    // Connection: close makes the server close after its reply, which ends the recv loop.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    if (::send (fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t> (request.size()))
    {
        ::close (fd);
        return {};
    }
    std::string response;
    char buffer[4096];
    ssize_t got = 0;
    // Reads until the peer closes, an error occurs or the 30 s receive limit passes.
    while ((got = ::recv (fd, buffer, sizeof (buffer), 0)) > 0)
        response.append (buffer, static_cast<size_t> (got));
    ::close (fd);
    const auto bodyStart = response.find ("\r\n\r\n");
    // Drops the headers at the first blank line; a reply without one gives empty text, the same as
    // a failed connection.
    return bodyStart == std::string::npos ? std::string() : response.substr (bodyStart + 4);
}

int LoopbackServer::requestCount (const juce::String& path) const
{
    const juce::String absolute = path.startsWith ("/") ? path : "/" + path;
    const std::string body = get ("/__count?path=" + juce::URL::addEscapeChars (absolute, true).toStdString());
    // Returns -1 when there is no body, so a failed query differs from a count of 0.
    return body.empty() ? -1 : std::atoi (body.c_str());
}

void LoopbackServer::resetCounts() const
{
    [[maybe_unused]] const std::string body = get ("/__reset");
}

juce::String LoopbackServer::closedPortUrl (const juce::String& path)
{
    // Bind a free port, then close it: nothing listens there afterwards.
    int freePort = 0;
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        // Binding port 0 lets the kernel pick a free port, and getsockname reads it back; if any
        // step fails, freePort stays 0.
        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            freePort = ntohs (address.sin_port);
        ::close (fd);
    }
    return "http://127.0.0.1:" + juce::String (freePort) + "/" + (path.startsWith ("/") ? path.substring (1) : path);
}
} // namespace testsupport
