#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace testsupport
{
namespace
{
// A listening socket on 127.0.0.1 at a free port; -1 on failure.
int listenLoopback (int backlog, int& port)
{
    // SOCK_CLOEXEC keeps the descriptor from leaking into any child process the test starts.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    // The port stays 0, so bind lets the kernel pick a free one, which getsockname reads back into
    // address.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    // If any of the three steps fails, the socket is closed and -1 is returned, so the caller
    // never holds a half-set-up listener.
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, backlog) != 0 ||
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (fd);
        return -1;
    }
    port = ntohs (address.sin_port);
    return fd;
}

// The request's path (without query), or "" when no request line arrived.
std::string readRequestPath (int fd)
{
    std::string request;
    char buffer[4096];
    // Reads until the end of the headers, or until 64 KiB have arrived; any body is left unread.
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 65536)
    {
        const ssize_t got = ::recv (fd, buffer, sizeof (buffer), 0);
        // If the peer closes or fails before the headers end, the path is "", which serve neither
        // counts nor answers.
        if (got <= 0)
            return {};
        request.append (buffer, static_cast<size_t> (got));
    }
    // For example, "GET /a.json?x=1 HTTP/1.1" gives "/a.json?x=1" between the first two spaces,
    // and then "/a.json".
    const auto first = request.find (' ');
    const auto second = request.find (' ', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return {};
    auto path = request.substr (first + 1, second - first - 1);
    return path.substr (0, path.find ('?'));
}

const char* reasonOf (int status)
{
    // Statuses not listed get the phrase "Status", as in "HTTP/1.1 500 Status".
    switch (status)
    {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}
} // namespace

bool ScriptedServer::Connection::sendHead (int status, juce::int64 length, const std::string& extraHeaders)
{
    std::string head = "HTTP/1.1 " + std::to_string (status) + " " + reasonOf (status) + "\r\n";
    // With a negative length there is no Content-Length header, so the body ends when the
    // connection closes (Connection: close).
    if (length >= 0)
        head += "Content-Length: " + std::to_string (length) + "\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    return send (head);
}

bool ScriptedServer::Connection::send (const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. The loop
        // resends whatever a partial send left over.
        const ssize_t n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t> (n);
    }
    return true;
}

bool ScriptedServer::Connection::trickle (juce::int64 total, int piece, int everyMs)
{
    // With total 10 and piece 4, it sends 4, 4 and 2 bytes, with a pause after each, the last
    // included. A negative total ends only when a send fails or the server closes.
    for (juce::int64 sent = 0; total < 0 || sent < total; sent += piece)
    {
        const auto size = total < 0 ? piece : static_cast<int> (std::min<juce::int64> (piece, total - sent));
        if (!send (std::string (static_cast<size_t> (size), 'x')) || !pause (everyMs))
            return false;
    }
    return true;
}

bool ScriptedServer::Connection::pause (int ms)
{
    std::unique_lock<std::mutex> held (server.lock);
    // Waits on server.lock. The predicate is true when the server is closing, so the negation
    // gives false on shutdown and true after a full wait.
    return !server.closed.wait_for (held, std::chrono::milliseconds (ms), [this] { return server.closing(); });
}

void ScriptedServer::Connection::reset()
{
    // Linger on with a zero timeout makes the close() in serve send an RST instead of a FIN.
    const linger abort {1, 0};
    ::setsockopt (fd, SOL_SOCKET, SO_LINGER, &abort, sizeof (abort));
}

bool ScriptedServer::Connection::waitForClose (int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    char buffer[4096];
    while (!server.closing())
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        // Short waits, so that a closing server is not held.
        pollfd watched {fd, POLLIN | POLLRDHUP, 0};
        // Each poll lasts at most 100 ms, so closing() is checked often, even within a long wait.
        const int ready = ::poll (&watched, 1, static_cast<int> (std::min<long long> (left, 100)));
        if (ready <= 0)
            continue;
        // Data from the client is discarded. Only end-of-stream or a real error counts as closed,
        // and MSG_DONTWAIT keeps a spurious readiness from blocking.
        const ssize_t got = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
    }
    return false;
}

void ScriptedServer::Connection::noteCutShort()
{
    const std::lock_guard<std::mutex> held (server.lock);
    ++server.cutShortCounts[path];
}

ScriptedServer::ScriptedServer (const juce::File& served)
    : folder (served)
{
    listener = listenLoopback (64, port);
    if (listener < 0)
    {
        // A port of 0 makes isRunning() false. No acceptor is started, so the destructor's join is
        // skipped.
        port = 0;
        return;
    }
    acceptor = std::thread ([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer()
{
    {
        // Done under the lock so that no connection registers after this pass. The shutdowns wake
        // connection threads that are blocked in recv or send.
        const std::lock_guard<std::mutex> held (lock);
        stopping = true;
        for (const int fd : openFds)
            ::shutdown (fd, SHUT_RDWR);
    }
    closed.notify_all();
    // Shutting down the listener makes the blocked accept4 fail, and acceptLoop then returns
    // because stopping is set.
    if (listener >= 0)
        ::shutdown (listener, SHUT_RDWR);
    if (acceptor.joinable())
        acceptor.join();
    // The listener is closed only after the acceptor has joined, so its descriptor number cannot
    // be reused while accept4 may still use it.
    if (listener >= 0)
        ::close (listener);
    // Once the acceptor has joined, nothing else touches threads, so it is read without the lock.
    for (auto& thread : threads)
        thread.join();
}

void ScriptedServer::on (const std::string& path, Script script)
{
    const std::lock_guard<std::mutex> held (lock);
    scripts[path] = std::move (script);
}

juce::String ScriptedServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + "/" + (path.startsWith ("/") ? path.substring (1) : path);
}

int ScriptedServer::requestCount (const std::string& path) const
{
    const std::lock_guard<std::mutex> held (lock);
    const auto found = counts.find (path);
    return found == counts.end() ? 0 : found->second;
}

int ScriptedServer::cutShortCount (const std::string& path) const
{
    const std::lock_guard<std::mutex> held (lock);
    const auto found = cutShortCounts.find (path);
    return found == cutShortCounts.end() ? 0 : found->second;
}

bool ScriptedServer::awaitAnswers (const std::string& path, int ms) const
{
    std::unique_lock<std::mutex> held (lock);
    const auto countOf = [] (const std::map<std::string, int>& map, const std::string& key)
    {
        const auto found = map.find (key);
        return found == map.end() ? 0 : found->second;
    };
    // True as soon as ended equals begun for the path, so it is true at once when no request has
    // come. serve notifies after each increment.
    return answered.wait_for (held, std::chrono::milliseconds (ms),
                              [&] { return countOf (endedCounts, path) == countOf (counts, path); });
}

void ScriptedServer::acceptLoop()
{
    while (!stopping)
    {
        const int fd = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (stopping || (errno != EINTR && errno != ECONNABORTED))
                return;
            continue;
        }
        // Counted before any request is read, so a connection that sends nothing still counts.
        ++connections;
        const std::lock_guard<std::mutex> held (lock);
        // Checked again under the lock: a descriptor added after the destructor's shutdown pass
        // would never be shut down, and its thread could block the final join.
        if (stopping)
        {
            ::close (fd);
            return;
        }
        openFds.push_back (fd);
        threads.emplace_back ([this, fd] { serve (fd); });
    }
}

void ScriptedServer::serve (int fd)
{
    Connection connection (*this, fd);
    // Blocks until the headers arrive, the peer gives up, or the destructor shuts the socket down.
    connection.path = readRequestPath (fd);
    Script script;
    if (!connection.path.empty())
    {
        const std::lock_guard<std::mutex> held (lock);
        ++counts[connection.path];
        const auto found = scripts.find (connection.path);
        if (found != scripts.end())
            script = found->second;
    }
    // With an empty path nothing is sent; the connection is just closed.
    if (script)
        script (connection);
    else if (!connection.path.empty())
        sendFile (connection);

    {
        const std::lock_guard<std::mutex> held (lock);
        ::close (fd);
        openFds.erase (std::remove (openFds.begin(), openFds.end(), fd), openFds.end());
        if (!connection.path.empty())
            ++endedCounts[connection.path];
    }
    answered.notify_all();
}

void ScriptedServer::sendFile (Connection& connection)
{
    // A default File means no folder, so every path gives a 404. substr(1) drops the path's
    // leading slash.
    const auto file = folder == juce::File() ? juce::File() : folder.getChildFile (connection.path.substr (1));
    const int in = file.existsAsFile() ? ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat info
    {
    };
    // isAChildOf rejects a file that resolves outside the folder, such as one named by a path with
    // "..".
    if (in < 0 || ::fstat (in, &info) != 0 || !file.isAChildOf (folder))
    {
        if (in >= 0)
            ::close (in);
        (void) (connection.sendHead (404, 9) && connection.send ("not found"));
        return;
    }
    if (connection.sendHead (200, info.st_size))
    {
        off_t offset = 0;
        // sendfile advances offset itself. The loop stops at the end or on the first failure, such
        // as a client that has gone, leaving the body short.
        while (offset<info.st_size&& ::sendfile (connection.fd, in, &offset,
                                                 static_cast<size_t> (info.st_size - offset))> 0)
        {
        }
    }
    ::close (in);
}

FullListener::FullListener()
{
    // Backlog 0 keeps the queue as small as the kernel allows, so a few connections fill it.
    listener = listenLoopback (0, port);
    if (listener < 0)
        return;
    // Connections that nobody accepts fill the queue; the kernel then drops new ones' first packets.
    for (int i = 0; i < 8; ++i)
    {
        // The sockets are non-blocking, so connect returns at once even when the queue is already
        // full; its result is ignored.
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons (static_cast<uint16_t> (port));
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        (void) ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        fillers.push_back (fd);
    }
}

FullListener::~FullListener()
{
    // Closing the fillers frees their places in the queue before the listener itself closes.
    for (const int fd : fillers)
        ::close (fd);
    if (listener >= 0)
        ::close (listener);
}

juce::String FullListener::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + "/" + (path.startsWith ("/") ? path.substring (1) : path);
}
} // namespace testsupport
