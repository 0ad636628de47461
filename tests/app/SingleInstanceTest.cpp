#include "AppTestSupport.h"
#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The check both ends make before trusting each other. Another user's real peer is tested
// with the program itself (app_process tests, run as root).
TEST (SingleInstance, TrustsOnlyAPeerOfTheGivenUser)
{
    int pair[2] = { -1, -1 };
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto self = (unsigned int) ::getuid();
    EXPECT_TRUE (corvanta::SingleInstance::peerIsUser (pair[0], self)) << "own user";
    EXPECT_TRUE (corvanta::SingleInstance::peerIsUser (pair[1], self)) << "own user, other end";
    EXPECT_FALSE (corvanta::SingleInstance::peerIsUser (pair[0], self + 1)) << "another user";
    EXPECT_FALSE (corvanta::SingleInstance::peerIsUser (pair[0], 0u == self ? 65534u : 0u)) << "root or nobody";
    ::close (pair[0]);
    ::close (pair[1]);

    // Whatever cannot tell its peer is not trusted.
    int pipeEnds[2] = { -1, -1 };
    ASSERT_EQ (::pipe (pipeEnds), 0);
    EXPECT_FALSE (corvanta::SingleInstance::peerIsUser (pipeEnds[0], self)) << "a pipe";
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    EXPECT_FALSE (corvanta::SingleInstance::peerIsUser (-1, self)) << "no descriptor";
}

namespace
{
// Sets an environment variable for one scope, then puts back what was there.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* variableName, const char* value) : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        ::setenv (name, value, 1);
    }
    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }
    const char* name;
    std::optional<std::string> previous;
};

// Whether a launch would find a listener on the name.
bool someoneListens (const juce::String& name)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto text = name.toStdString();
    std::memcpy (address.sun_path + 1, text.data(), std::min (text.size(), sizeof (address.sun_path) - 2));
    const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + std::min (text.size(), sizeof (address.sun_path) - 2));
    const int client = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect (client, reinterpret_cast<const sockaddr*> (&address), length) == 0;
    ::close (client);
    return connected;
}
} // namespace

// One instance per data folder: the name follows the folder, however it is spelt, and not the display.
TEST (SingleInstance, NameFollowsTheDataFolderNotTheDisplay)
{
    apptest::TempFolder temp;
    const auto real = temp.root.getChildFile ("home");
    ASSERT_TRUE (real.getChildFile ("Data").createDirectory().wasOk());
    const auto link = temp.root.getChildFile ("link");
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    using corvanta::SingleInstance;
    const auto name = SingleInstance::socketName (real.getChildFile ("Data"));

    {
        const ScopedEnvironment display ("DISPLAY", ":1");
        EXPECT_EQ (SingleInstance::socketName (real.getChildFile ("Data")), name) << "display :1";
    }
    {
        const ScopedEnvironment display ("DISPLAY", ":1.0");
        EXPECT_EQ (SingleInstance::socketName (real.getChildFile ("Data")), name) << "display :1.0";
    }

    struct Case
    {
        const char* what;
        juce::File folder;
        bool same;
    };
    const Case cases[] = {
        { "the folder through a link to its parent", link.getChildFile ("Data"), true },
        { "a folder not made yet, through a link", link.getChildFile ("Data/Later"), false },
        { "another folder", real.getChildFile ("Other"), false },
        { "the parent folder", real, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SingleInstance::socketName (c.folder) == name, c.same) << c.what;

    // A folder not made yet is the same folder once it exists.
    const auto later = SingleInstance::socketName (link.getChildFile ("Data/Later"));
    EXPECT_EQ (later, SingleInstance::socketName (real.getChildFile ("Data/Later"))) << "a folder not made yet";
    ASSERT_TRUE (real.getChildFile ("Data/Later").createDirectory().wasOk());
    EXPECT_EQ (later, SingleInstance::socketName (link.getChildFile ("Data/Later"))) << "the same folder, made";

    // However long the path, the name fits an abstract address (107 bytes) whole.
    const auto deep = real.getChildFile (juce::String::repeatedString ("a-long-folder-name/", 20));
    EXPECT_LT (SingleInstance::socketName (deep).getNumBytesAsUTF8(), (size_t) 100) << "a long path";
    EXPECT_NE (SingleInstance::socketName (deep), SingleInstance::socketName (deep.getChildFile ("x"))) << "two long paths";

    EXPECT_TRUE (name.startsWith ("Corvanta-" + juce::String ((unsigned int) ::getuid()) + "-")) << name;
}

// Giving the name up lets a new launch take it at once, while this process goes on.
TEST (SingleInstance, ReleaseGivesTheNameUp)
{
    apptest::TempFolder temp;
    const auto folder = temp.root.getChildFile ("Data");
    const auto name = corvanta::SingleInstance::socketName (folder);

    corvanta::SingleInstance first;
    ASSERT_EQ (first.claim (folder, "first", nullptr), corvanta::SingleInstance::Outcome::first);
    EXPECT_TRUE (someoneListens (name)) << "claimed";

    // Another data folder is another instance.
    corvanta::SingleInstance elsewhere;
    EXPECT_EQ (elsewhere.claim (temp.root.getChildFile ("Other"), "elsewhere", nullptr),
               corvanta::SingleInstance::Outcome::first);

    first.release();
    EXPECT_FALSE (someoneListens (name)) << "released";
    first.release();

    corvanta::SingleInstance next;
    EXPECT_EQ (next.claim (folder, "next", nullptr), corvanta::SingleInstance::Outcome::first);
    EXPECT_TRUE (someoneListens (name)) << "claimed by the next launch";
}
