#include "SystemTools.h"
#include "Utf8.h"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace corvanta
{
namespace
{
// The tool table of this platform: the only place that names a program.
constexpr const char* archiveProgram = "/usr/bin/bsdtar";
constexpr const char* copyProgram = "/bin/cp";
constexpr const char* shellProgram = "/bin/sh"; // only to send a tool's output to a file
// A package's owners, modes, extended attributes (file capabilities), ACLs and file flags are never
// restored: as root the archive tool would otherwise install them as the package says.
constexpr const char* unpackPlainly[] = { "--no-same-owner", "--no-same-permissions", "--no-xattrs", "--no-acls",
                                          "--no-fflags" };

// Enough for any tool's report; the tail is kept because failures are named at the end.
constexpr size_t outputCap = 4u * 1024u * 1024u;
// Longest single wait while a stop may come, so that it is seen promptly.
constexpr int pollSliceMs = 50;
// How often the caller's keep-going check is asked at most: once a slice, however much output wakes the wait.
constexpr int keepGoingIntervalMs = pollSliceMs;
// How long output is still drained once the program's run has ended but a process outside it (one
// handed the pipe, or one that could not be ended) holds the pipe.
constexpr int drainAfterExitMs = 1000;
constexpr int readChunksPerWake = 16;

using Clock = std::chrono::steady_clock;

juce::String archiveTool()
{
    return tools::archiveStandIn.isNotEmpty() ? tools::archiveStandIn : juce::String (archiveProgram);
}

// The wait until `deadline`, cut to one slice when something else must be looked at in between.
int waitFor (Clock::time_point deadline, bool sliced)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return (int) std::min<long long> (left, sliced ? pollSliceMs : std::numeric_limits<int>::max());
}

// Bytes to text, decoded strictly: every invalid part (and NUL) is replaced, valid text stays.
juce::String bytesToText (const std::string& bytes)
{
    size_t start = 0;
    // A tail cut may begin inside a character: at most three continuation bytes.
    if (bytes.size() >= outputCap)
        while (start < 3 && start < bytes.size() && (static_cast<unsigned char> (bytes[start]) & 0xC0) == 0x80)
            ++start;
    return utf8::decode (bytes.data() + start, bytes.size() - start);
}

// How long a stopped run waits for its supervisor, which ends the program and its descendants at
// once; past this the supervisor is killed and the program dies with it.
constexpr int supervisorGraceMs = 5000;

// Owns a spawned run: the supervisor process (this process's child) and the lifeline that keeps it
// waiting. The program and its descendants end with the supervisor; see spawn.
class Child
{
public:
    // A pidfd lets the wait end the moment the child does; without one (old kernels) waits are sliced.
    Child (pid_t p, int lifelineEnd)
        : pid (p)
        , pidFd ((int) ::syscall (SYS_pidfd_open, p, 0))
        , lifeline (lifelineEnd)
    {
    }
    ~Child()
    {
        kill();
        if (pidFd >= 0)
            ::close (pidFd);
    }

    // Waits up to `ms` for the child to end, returning as soon as it has.
    void awaitEnd (int ms) const
    {
        if (pidFd < 0)
        {
            ::poll (nullptr, 0, ms);
            return;
        }
        pollfd p { pidFd, POLLIN, 0 };
        ::poll (&p, 1, ms);
    }

    // Readable once the child has ended; -1 where the kernel offers no such descriptor.
    int endFd() const { return pidFd; }

    // Non-blocking look at the child; true once it has ended.
    bool poll()
    {
        if (reaped)
            return true;
        int status = 0;
        pid_t r;
        do
            r = ::waitpid (pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == pid || (r < 0 && errno == ECHILD))
        {
            reaped = true;
            exitedCleanly = r == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
            closeLifeline();
        }
        return reaped;
    }

    // Ends the program and its descendants: the supervisor does that once its lifeline is cut.
    void kill()
    {
        if (reaped)
            return;
        closeLifeline();
        const auto until = Clock::now() + std::chrono::milliseconds (supervisorGraceMs);
        while (! poll() && Clock::now() < until)
            awaitEnd (pollSliceMs);
        if (! reaped)
        {
            ::kill (pid, SIGKILL); // the program still dies with it (its parent-death signal)
            int status = 0;
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            reaped = true;
        }
        exitedCleanly = false;
    }

    bool ended() const { return reaped; }
    bool succeeded() const { return reaped && exitedCleanly; }

private:
    void closeLifeline()
    {
        if (lifeline >= 0)
            ::close (lifeline);
        lifeline = -1;
    }

    pid_t pid;
    int pidFd;
    int lifeline;
    bool reaped = false;
    bool exitedCleanly = false;
};

struct Fd
{
    int fd = -1;
    ~Fd() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }
};

// closeRange, closeAllBut, execProgram, signalChildren, reapOthers, awaitChildEnd and supervise run
// in processes forked from a multithreaded program: system calls only, no allocation, no lock,
// nothing that a signal handler could not call.

void closeRange (int first, unsigned last)
{
    if (::syscall (SYS_close_range, (unsigned) first, last, 0u) == 0)
        return;
    for (unsigned fd = (unsigned) first; fd <= last && fd < 65536u; ++fd)
        ::close ((int) fd);
}

// Closes every descriptor above standard error but the three kept.
void closeAllBut (int a, int b, int c)
{
    int kept[] = { a, b, c };
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (kept[j] < kept[i])
                std::swap (kept[i], kept[j]);
    int from = 3;
    for (const int fd : kept)
    {
        if (fd < from)
            continue;
        if (fd > from)
            closeRange (from, (unsigned) fd - 1u);
        from = fd + 1;
    }
    closeRange (from, ~0u);
}

// The program's process: its own group, stdout and stderr on `out`, stdin on /dev/null, umask 022,
// killed when its supervisor dies. Never returns.
[[noreturn]] void execProgram (char* const* argv, int out, int report, int lifeline, pid_t supervisor)
{
    ::setpgid (0, 0);
    // The supervisor may have died before the request took hold: then nobody would ever send it.
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != supervisor)
        ::_exit (127);
    ::close (lifeline);
    // Whatever this process's own umask, nothing a tool or installer creates is open to other users.
    ::umask (022);
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        (void) ::sigaction (s, &reset, nullptr); // ignored signals (SIGPIPE) would otherwise be inherited
    // A write past the file-size limit then fails with EFBIG and is reported, not a silent death.
    reset.sa_handler = SIG_IGN;
    (void) ::sigaction (SIGXFSZ, &reset, nullptr);

    // The pipe's write end may not take the place of standard input.
    const int output = out > 2 ? out : ::fcntl (out, F_DUPFD, 3);
    const int input = ::open ("/dev/null", O_RDONLY);
    bool ready = output >= 0 && input >= 0 && ::dup2 (input, 0) == 0 && ::dup2 (output, 1) == 1
              && ::dup2 (output, 2) == 2;
    // Nothing else of this process reaches the program.
    if (ready && ::syscall (SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < 65536; ++fd)
            if (fd != report)
                ::close (fd);
    sigset_t none;
    sigemptyset (&none);
    ::sigprocmask (SIG_SETMASK, &none, nullptr);
    if (ready)
        ::execve (argv[0], argv, environ);
    const int error = ready ? errno : EBADF;
    [[maybe_unused]] const auto written = ::write (report, &error, sizeof (error));
    ::_exit (127);
}

// The parent named in one /proc/<pid>/stat (`name` is the pid's folder), or -1. The command name in
// brackets may itself hold spaces and brackets: the fields after it start past the last ')'.
long parentOf (int proc, const char* name)
{
    char path[48];
    char* at = path;
    while (*name != '\0' && at < path + 32)
        *at++ = *name++;
    for (const char* tail = "/stat"; *tail != '\0'; ++tail)
        *at++ = *tail;
    *at = '\0';
    const int fd = ::openat (proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[512];
    ssize_t got;
    do
        got = ::read (fd, text, sizeof (text) - 1);
    while (got < 0 && errno == EINTR);
    ::close (fd);
    if (got <= 0)
        return -1;
    const char* close = nullptr;
    for (ssize_t i = 0; i < got; ++i)
        if (text[i] == ')')
            close = text + i;
    // ") S 1234 ": the state, then the parent.
    if (close == nullptr || close + 4 >= text + got)
        return -1;
    const char* digit = close + 4;
    long parent = 0;
    for (; digit < text + got && *digit >= '0' && *digit <= '9'; ++digit)
        parent = parent * 10 + (*digit - '0');
    return digit < text + got && *digit == ' ' ? parent : -1;
}

// Sends SIGKILL to every child of this process (`self`), found by each process's parent in /proc:
// whatever group or session a descendant moved to, once its parent is gone it is a child here. A
// child cannot be reaped by anyone else, so its pid cannot pass to another process meanwhile.
void signalChildren (pid_t self)
{
    const int proc = ::open ("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    alignas (8) char entries[4096];
    for (;;)
    {
        const long got = ::syscall (SYS_getdents64, proc, entries, sizeof (entries));
        if (got <= 0)
            break;
        for (long at = 0; at < got;)
        {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short length = 0;
            std::memcpy (&length, entries + at + 16, sizeof (length));
            const char* name = entries + at + 19;
            at += length;
            long pid = 0;
            const char* c = name;
            for (; *c >= '0' && *c <= '9'; ++c)
                pid = pid * 10 + (*c - '0');
            if (c == name || *c != '\0' || pid == self || c - name > 10)
                continue;
            if (parentOf (proc, name) == self)
                ::kill ((pid_t) pid, SIGKILL);
        }
    }
    ::close (proc);
}

// Reaps every child that has ended but the program, which is left unreaped so that its group id
// stays its own; true once the program has ended.
bool reapOthers (pid_t program)
{
    for (;;)
    {
        siginfo_t info {};
        if (::waitid (P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR; // no child at all: the program is gone too
        if (info.si_pid == 0)
            return false;
        if (info.si_pid == program)
            return true;
        int status = 0;
        (void) ::waitpid (info.si_pid, &status, WNOHANG);
    }
}

// Waits up to `ms` for a child's end (`childEnds` is a signalfd for SIGCHLD, or -1), then clears it.
void awaitChildEnd (int childEnds, int ms)
{
    pollfd p { childEnds, POLLIN, 0 };
    ::poll (&p, childEnds >= 0 ? 1 : 0, ms);
    signalfd_siginfo info[8];
    if (childEnds >= 0)
        while (::read (childEnds, info, sizeof (info)) > 0) {}
}

// The supervisor: starts the program, then waits for the program's end or for the lifeline's (a
// stop, or this process's death of any kind closes it). Either way it ends every descendant the
// program left: the program's group first, then, one round after another, every child of its own,
// since as a child subreaper it adopts each descendant whose parent ended, in whatever group or
// session; it reaps them all and exits 0 exactly when the program ended by itself with exit code 0.
// Its signals stay blocked, so only SIGKILL ends it early. Never returns.
[[noreturn]] void supervise (char* const* argv, int out, int report, int lifeline, int lifelineEnd)
{
    ::close (lifelineEnd);
    ::setpgid (0, 0); // out of this process's group: a signal to that group leaves it to its work
    // Another run's lifeline held here would keep that run's supervisor from seeing this process die.
    closeAllBut (out, report, lifeline);
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);
    // Children are kept until reaped here (their pids stay theirs), whatever this process ignored.
    struct sigaction waitable {};
    waitable.sa_handler = SIG_DFL;
    (void) ::sigaction (SIGCHLD, &waitable, nullptr);
    sigset_t childSignal;
    sigemptyset (&childSignal);
    sigaddset (&childSignal, SIGCHLD);
    const int childEnds = ::signalfd (-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
    const pid_t self = ::getpid();
    // The program borrows this process's memory until its exec instead of copying a large
    // process's page tables once more; it only makes system calls and never returns.
    const pid_t program = ::vfork();
    if (program == 0)
        execProgram (argv, out, report, lifeline, self);
    if (program < 0)
    {
        const int error = errno;
        [[maybe_unused]] const auto written = ::write (report, &error, sizeof (error));
        ::_exit (127);
    }
    ::setpgid (program, program); // also here, so that a kill of the group right away reaches it
    ::close (report);
    ::close (out);

    // Adopted descendants that end meanwhile are reaped as they go.
    bool stopped = false;
    for (;;)
    {
        pollfd p[2] = { { lifeline, POLLIN, 0 }, { childEnds, POLLIN, 0 } };
        const int ready = ::poll (p, childEnds >= 0 ? 2 : 1, childEnds >= 0 ? -1 : pollSliceMs);
        if (ready > 0 && p[0].revents != 0)
        {
            stopped = true;
            break;
        }
        if (ready > 0 && p[1].revents != 0)
            awaitChildEnd (childEnds, 0);
        if (reapOthers (program))
            break;
    }
    // The program is not reaped yet, so its group id cannot have passed to anyone else.
    ::kill (-program, SIGKILL);
    ::kill (program, SIGKILL);
    bool succeeded = false;
    for (;;)
    {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid (-1, &status, WNOHANG)) > 0 || (ended < 0 && errno == EINTR))
            if (ended == program)
                succeeded = ! stopped && WIFEXITED (status) && WEXITSTATUS (status) == 0;
        if (ended < 0)
            break; // no child left
        // Each child killed here hands its own children on to this process for the next round.
        signalChildren (self);
        awaitChildEnd (childEnds, pollSliceMs);
    }
    ::_exit (succeeded ? 0 : 1);
}

// Starts the program under a supervisor (this process's child, `pid`) that ends the program and
// every process it started when the program ends, when `lifeline` (this end of a pipe, held here)
// is closed, or when this process dies, SIGKILL included. The program's stdout and stderr go to
// `writeEnd`.
bool spawn (const juce::StringArray& arguments, int writeEnd, pid_t& pid, int& lifeline)
{
    // Everything the child needs is made before the fork: after it only system calls are safe.
    std::vector<std::string> storage;
    for (const auto& a : arguments)
        storage.emplace_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    // The program writes its exec error here; a successful exec closes the pipe without a word.
    int report[2];
    if (::pipe2 (report, O_CLOEXEC) != 0)
        return false;
    // Nothing is ever written into the lifeline: its end, when the last holder closes it, is the message.
    int life[2];
    if (::pipe2 (life, O_CLOEXEC) != 0)
    {
        ::close (report[0]);
        ::close (report[1]);
        return false;
    }

    // No signal handler of this process may run in the child before its exec.
    sigset_t all, previous;
    sigfillset (&all);
    ::pthread_sigmask (SIG_SETMASK, &all, &previous);
    pid = ::fork();
    if (pid == 0)
        supervise (argv.data(), writeEnd, report[1], life[0], life[1]);
    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    ::close (report[1]);
    ::close (life[0]);
    if (pid < 0)
    {
        ::close (report[0]);
        ::close (life[1]);
        return false;
    }

    // A program that cannot be executed (missing, not executable) has not started.
    int error = 0;
    ssize_t got;
    do
        got = ::read (report[0], &error, sizeof (error));
    while (got < 0 && errno == EINTR);
    ::close (report[0]);
    if (got == 0)
    {
        lifeline = life[1];
        return true;
    }
    ::close (life[1]);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return false;
}

// Reads what is available, in a bounded number of chunks so that a program writing faster than
// we read still lets the caller look at its deadline; false once the pipe has ended or failed.
bool readAvailable (int fd, std::string& output)
{
    char buffer[65536];
    for (int chunks = 0; chunks < readChunksPerWake; ++chunks)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n > 0)
        {
            output.append (buffer, (size_t) n);
            if (output.size() > 2 * outputCap)
                output.erase (0, output.size() - outputCap);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
    return true;
}

bool stopRequested (juce::Thread* stopper)
{
    return stopper != nullptr && stopper->threadShouldExit();
}

// The caller's checks, each asked at most every keepGoingIntervalMs; false once one says stop.
class StopChecks
{
public:
    StopChecks (juce::Thread* s, const std::function<bool()>& k)
        : stopper (s)
        , keepGoing (k)
    {
    }

    bool any() const { return stopper != nullptr || keepGoing != nullptr; }

    bool stopNow()
    {
        if (stopRequested (stopper))
            return true;
        if (keepGoing == nullptr || Clock::now() < nextAsk)
            return false;
        nextAsk = Clock::now() + std::chrono::milliseconds (keepGoingIntervalMs);
        return ! keepGoing();
    }

private:
    juce::Thread* stopper;
    const std::function<bool()>& keepGoing;
    Clock::time_point nextAsk = Clock::now();
};
} // namespace

bool runTool (const juce::StringArray& arguments, juce::String* output, int timeoutMs, juce::Thread* stopper,
              const std::function<bool()>& keepGoing)
{
    if (output != nullptr)
        output->clear();
    StopChecks checks (stopper, keepGoing);
    if (arguments.isEmpty() || ! juce::File::isAbsolutePath (arguments[0]) || checks.stopNow())
        return false;

    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));

    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return false;
    Fd readEnd { ends[0] }, writeEnd { ends[1] };

    pid_t pid = -1;
    int lifeline = -1;
    if (! spawn (arguments, writeEnd.fd, pid, lifeline))
        return false;
    writeEnd.close();
    ::fcntl (readEnd.fd, F_SETFL, ::fcntl (readEnd.fd, F_GETFL) | O_NONBLOCK);

    Child child (pid, lifeline);
    std::string collected;
    auto drainUntil = Clock::time_point::max();

    while (readEnd.fd >= 0 || ! child.poll())
    {
        // On a stop or at the deadline the program and its descendants are killed: a failure,
        // unless the run had already ended and only a holder of the pipe outside it remains.
        const bool stop = checks.stopNow() || Clock::now() >= deadline;
        if (stop && ! child.ended())
        {
            child.kill();
            break;
        }
        if (stop)
            break;

        // Without a way to see the child's end, waits are sliced so that the end is noticed.
        const bool sliced = checks.any() || child.endFd() < 0;
        if (readEnd.fd < 0)
        {
            child.awaitEnd (waitFor (deadline, sliced));
            continue;
        }

        // Woken by output, by the pipe's end or by the child's end, whichever comes first.
        pollfd p[2] = { { readEnd.fd, POLLIN, 0 }, { child.endFd(), POLLIN, 0 } };
        const auto ready =
            ::poll (p, child.ended() || child.endFd() < 0 ? 1 : 2, waitFor (std::min (deadline, drainUntil), sliced));
        if (ready > 0 && p[0].revents != 0 && ! readAvailable (readEnd.fd, collected))
            readEnd.close();
        else if (ready < 0 && errno != EINTR)
            readEnd.close();

        // The program's descendants end with it, but a process outside the run may hold the pipe
        // open: drain briefly, then stop.
        if (readEnd.fd >= 0 && child.poll())
        {
            if (drainUntil == Clock::time_point::max())
                drainUntil = Clock::now() + std::chrono::milliseconds (drainAfterExitMs);
            else if (Clock::now() >= drainUntil)
                readEnd.close();
        }
    }

    if (output != nullptr)
    {
        if (collected.size() > outputCap)
            collected.erase (0, collected.size() - outputCap);
        *output = bytesToText (collected);
    }
    return child.succeeded();
}

namespace tools
{
juce::StringArray unzip (const juce::File& archive, const juce::File& folder)
{
    return { archiveTool(), "-xf", archive.getFullPathName(), "-C", folder.getFullPathName(), unpackPlainly[0],
             unpackPlainly[1], unpackPlainly[2], unpackPlainly[3], unpackPlainly[4] };
}

juce::StringArray copyBundle (const juce::File& source, const juce::File& destination)
{
    return { copyProgram, "-a", "-T", source.getFullPathName(), destination.getFullPathName() };
}

juce::StringArray attachImage (const juce::File& image, const juce::File& mountPoint)
{
    return { archiveTool(), "-xf", image.getFullPathName(), "-C", mountPoint.getFullPathName(), unpackPlainly[0],
             unpackPlainly[1], unpackPlainly[2], unpackPlainly[3], unpackPlainly[4] };
}

bool saysDiskFull (const juce::String& output)
{
    // The tool names the failed write's error (ENOSPC, EDQUOT, EFBIG) in the C library's words.
    for (const auto* words : { "No space left on device", "Disk quota exceeded", "File too large" })
        if (output.contains (words))
            return true;
    return false;
}

juce::StringArray restartAudioRegistrar()
{
    return {}; // no Audio Unit registrar here
}
} // namespace tools

// bsdtar writes control characters and backslashes as C escapes and bytes it cannot print as
// three octal digits.
std::string unescapeListed (const std::string& line)
{
    const auto octal = [&line] (size_t at) { return at < line.size() && line[at] >= '0' && line[at] <= '7'; };
    std::string name;
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] != '\\' || i + 1 == line.size())
        {
            name += line[i];
            continue;
        }
        // The escapes of control characters and of the backslash itself, then three octal digits.
        static constexpr std::string_view letters = "abfnrtv\\", bytes = "\a\b\f\n\r\t\v\\";
        const char c = line[++i];
        if (const auto at = letters.find (c); at != std::string_view::npos)
        {
            name += bytes[at];
        }
        else if (c >= '0' && c <= '3' && octal (i + 1) && octal (i + 2))
        {
            // Only a complete escape of one byte (up to \377); anything shorter stays as written.
            name += (char) (((c - '0') << 6) | ((line[i + 1] - '0') << 3) | (line[i + 2] - '0'));
            i += 2;
        }
        else
        {
            name += '\\';
            name += c;
        }
    }
    return name;
}

bool listArchive (const juce::File& archive, const juce::File& folder, std::vector<std::string>& names,
                  juce::Thread* stopper, const std::function<bool()>& keepGoing)
{
    names.clear();
    if (folder == juce::File())
        return false;

    // The listing goes to a file of its own (made here, so nobody else's file is written through):
    // no bound on tool output cuts it short, and warnings on the error stream stay out of it.
    auto pattern = folder.getChildFile (".listing-XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return false;
    ::close (fd);
    const juce::File listing (pattern);

    std::string text;
    const bool listed = runTool ({ shellProgram, "-c", "exec \"$0\" -tf \"$1\" > \"$2\"", archiveTool(),
                                   archive.getFullPathName(), listing.getFullPathName() },
                                 nullptr, toolTimeoutMs, stopper, keepGoing);
    if (listed)
    {
        juce::MemoryBlock data;
        if (listing.loadFileAsData (data))
            text.assign (static_cast<const char*> (data.getData()), data.getSize());
    }
    (void) listing.deleteFile();
    if (! listed)
        return false;

    // One name a line; a name's own line breaks are escaped, so every line is one entry.
    size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        names.push_back (unescapeListed (text.substr (start, end - start)));
        start = end + 1;
    }
    return true;
}

void detachImage (const juce::File& mountPoint)
{
    // The "mounted" image is an unpacked folder; links inside it are removed, never followed.
    [[maybe_unused]] const bool removed = mountPoint.deleteRecursively (false);
}

bool moveToTrash (const juce::File& file)
{
    GFile* target = g_file_new_for_path (file.getFullPathName().toRawUTF8());
    GError* error = nullptr;
    // No fallback: where there is no Trash the item stays and the caller hears of it.
    const bool moved = g_file_trash (target, nullptr, &error) != FALSE;
    if (error != nullptr)
        g_error_free (error);
    g_object_unref (target);
    return moved;
}

bool openUri (const juce::String& uri)
{
    if (uri.isEmpty())
        return false;
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri (uri.toRawUTF8(), nullptr, &error) != FALSE;
    if (error != nullptr)
        g_error_free (error);
    return launched;
}

bool openWithDefaultApp (const juce::File& file)
{
    if (! file.exists())
        return false;
    GFile* target = g_file_new_for_path (file.getFullPathName().toRawUTF8());
    gchar* uri = g_file_get_uri (target);
    const bool launched = openUri (utf8::decode (uri));
    g_free (uri);
    g_object_unref (target);
    return launched;
}
} // namespace corvanta
