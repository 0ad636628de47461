#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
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
