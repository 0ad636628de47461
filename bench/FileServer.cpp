// A loopback HTTP server in a process of its own that sends the files of one folder with
// sendfile: the benchmarks' clients, ours and curl alike, then share a server that never sets
// their pace. Prints its port on the first line and serves until its standard input closes.
#include "ScriptedServer.h"

#include <cstdio>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const juce::File folder (argv[1]);
    testsupport::ScriptedServer server (folder);
    if (!server.isRunning())
        return 1;
    std::printf ("%d\n", server.getPort());
    std::fflush (stdout);
    char byte = 0;
    while (::read (0, &byte, 1) > 0)
    {
    }
    return 0;
}
