#include "SingleInstance.h"
#include "Utf8.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvanta
{
namespace
{
constexpr int answerTimeoutMs = 5000;
constexpr size_t maxCommandLineBytes = 65536;
constexpr char heard = '1';

// An abstract address: nothing on disk to clean up after a crash.
socklen_t makeAddress (sockaddr_un& address, const juce::String& socketName)
{
    address = {};
    address.sun_family = AF_UNIX;
    const auto name = socketName.toStdString();
    const auto length = std::min (name.size(), sizeof (address.sun_path) - 1);
    std::memcpy (address.sun_path + 1, name.data(), length);
    return (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + length);
}

// The folder's full path with its links resolved, so that two spellings of one folder give one
// name; a part that does not exist yet (a first run) is kept as written.
std::string resolvedPath (const juce::File& folder)
{
    auto existing = folder;
    juce::String rest;
    while (! existing.exists() && existing.getParentDirectory() != existing)
    {
        rest = "/" + existing.getFileName() + rest;
        existing = existing.getParentDirectory();
    }
    char* resolved = ::realpath (existing.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return folder.getFullPathName().toStdString();
    std::string path (resolved);
    std::free (resolved);
    if (path == "/")
        path.clear();
    return path + rest.toStdString();
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::send (fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (size_t) written;
    }
    return true;
}

// Sends the command line to a running instance and waits for its word that it was heard.
SingleInstance::Outcome handOver (int fd, const juce::String& commandLine)
{
    const auto text = commandLine.toStdString();
    if (! writeAll (fd, text.data(), text.size()))
        return SingleInstance::Outcome::noAnswer;
    ::shutdown (fd, SHUT_WR);

    pollfd watch { fd, POLLIN, 0 };
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) answerTimeoutMs;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return SingleInstance::Outcome::noAnswer;
        const int ready = ::poll (&watch, 1, (int) (deadline - now));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return SingleInstance::Outcome::noAnswer;
        char answer = 0;
        const auto got = ::recv (fd, &answer, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1 && answer == heard ? SingleInstance::Outcome::handedOver : SingleInstance::Outcome::noAnswer;
    }
}
} // namespace

// Listens on the message thread through the framework's own poll loop.
struct SingleInstance::Listener
{
    Listener (int listeningFd, std::function<void (const juce::String&)> callback)
        : fd (listeningFd), onAnotherInstance (std::move (callback))
    {
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { accept(); });
    }

    ~Listener()
    {
        for (const auto& open : connections)
        {
            juce::LinuxEventLoop::unregisterFdCallback (open.first);
            ::close (open.first);
        }
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        ::close (fd);
    }

    void accept()
    {
        const int connection = ::accept4 (fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0)
            return;
        // Any local user can connect to an abstract name: another user's launch is neither read nor answered.
        if (! peerIsUser (connection, ::getuid()))
        {
            ::close (connection);
            return;
        }
        connections[connection] = {};
        juce::LinuxEventLoop::registerFdCallback (connection, [this] (int c) { read (c); });
    }

    // Reads until the later launch has sent its whole command line, then answers it.
    void read (int connection)
    {
        auto& received = connections[connection];
        char buffer[4096];
        for (;;)
        {
            const auto got = ::recv (connection, buffer, sizeof (buffer), 0);
            if (got > 0)
            {
                received.append (buffer, (size_t) got);
                if (received.size() > maxCommandLineBytes)
                    return close (connection);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            break;
        }
        if (onAnotherInstance)
            onAnotherInstance (utf8::decode (received.data(), received.size()));
        [[maybe_unused]] const bool answered = writeAll (connection, &heard, 1);
        close (connection);
    }

    void close (int connection)
    {
        juce::LinuxEventLoop::unregisterFdCallback (connection);
        ::close (connection);
        connections.erase (connection);
    }

    const int fd;
    std::function<void (const juce::String&)> onAnotherInstance;
    std::map<int, std::string> connections;
};

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() = default;

bool SingleInstance::peerIsUser (int socket, unsigned int userId)
{
    ucred credentials {};
    socklen_t size = sizeof (credentials);
    return ::getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof (credentials)
           && credentials.uid == userId;
}

juce::String SingleInstance::socketName (const juce::File& dataFolder)
{
    // One instance owns one data folder, whatever display it shows on: two would both recover
    // and install into the same folders. The hash keeps any path within the address's length.
    const auto path = resolvedPath (dataFolder);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    juce::String key;
    if (::EVP_Digest (path.data(), path.size(), digest, &digestLength, ::EVP_sha256(), nullptr) == 1)
        key = juce::String::toHexString (digest, (int) digestLength, 0);
    else
        key = juce::String::toHexString (juce::String (juce::CharPointer_UTF8 (path.c_str())).hashCode64());
    return "Corvanta-" + juce::String ((unsigned int) ::getuid()) + "-" + key;
}

void SingleInstance::release()
{
    listener.reset();
}

SingleInstance::Outcome SingleInstance::claim (const juce::File& dataFolder, const juce::String& commandLine,
                                               std::function<void (const juce::String&)> onAnotherInstance)
{
    sockaddr_un address;
    const auto length = makeAddress (address, socketName (dataFolder));

    // Two first launches racing: the loser of bind() finds the winner on its next connect().
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const int client = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0)
            return Outcome::first;
        if (::connect (client, reinterpret_cast<const sockaddr*> (&address), length) == 0)
        {
            // Another user bound the name first: never send it our command line, just run.
            if (! peerIsUser (client, ::getuid()))
            {
                ::close (client);
                return Outcome::first;
            }
            const auto outcome = handOver (client, commandLine);
            ::close (client);
            return outcome;
        }
        ::close (client);

        const int server = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (server < 0)
            return Outcome::first;
        if (::bind (server, reinterpret_cast<const sockaddr*> (&address), length) == 0 && ::listen (server, 8) == 0)
        {
            listener = std::make_unique<Listener> (server, std::move (onAnotherInstance));
            return Outcome::first;
        }
        ::close (server);
        juce::Thread::sleep (50);
    }
    // Neither reachable nor free: run without the hand-over rather than not at all.
    return Outcome::first;
}
} // namespace corvanta
