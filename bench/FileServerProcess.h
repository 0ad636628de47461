/*
 * Runs the benchmarks' file server as a child process with pipes on its standard input and output,
 * reads the port it prints on its first line, and builds loopback addresses from that port. The
 * destructor closes the child's input, which ends the server's read loop, then waits for it to
 * exit. A port of zero marks every failure.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench
{
// The benchmarks' file server (FileServer.cpp) serving `folder`, run as a child process and
// stopped when this object goes.
class FileServerProcess
{
public:
    explicit FileServerProcess (const juce::File& folder)
    {
        int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
        // O_CLOEXEC keeps these ends out of the child except where dup2 puts them on 0 and 1; a
        // stray write end of toChild would keep the server's input from ever closing.
        if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);
        const std::string program = CORVANTA_BENCH_FILE_SERVER, root = folder.getFullPathName().toStdString();
        std::vector<char*> argv {const_cast<char*> (program.c_str()), const_cast<char*> (root.c_str()), nullptr};
        if (::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (toChild[0]);
        ::close (fromChild[1]);
        input = toChild[1];
        std::string line;
        char c = 0;
        // Stops at newline, end of file or read error; pid -1 after a failed spawn skips reading
        // entirely.
        while (pid > 0 && ::read (fromChild[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close (fromChild[0]);
        // atoi gives 0 for an empty or non-numeric line, so isRunning turns false; "43117\n" gives
        // 43117.
        port = std::atoi (line.c_str());
    }

    ~FileServerProcess()
    {
        // Closing input must come before waitpid: the server reads standard input until it closes,
        // so waiting first would block forever.
        if (input >= 0)
            ::close (input);
        if (pid > 0)
        {
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }

    // A copy would close the same descriptor and wait on the same child twice.
    FileServerProcess (const FileServerProcess&) = delete;
    FileServerProcess& operator= (const FileServerProcess&) = delete;

    bool isRunning() const { return port > 0; }
    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (port) + "/" + path; }

private:
    pid_t pid = -1;
    int input = -1;
    int port = 0;
};
} // namespace bench
