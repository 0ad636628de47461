// Catalog fetches and package downloads against loopback servers that misbehave: each row says
// how the transfer must end, and checks that it ended in bounded time, left no package file and
// kept memory bounded.
#include "JobFixture.h"
#include "ScriptedServer.h"

#include <juce_cryptography/juce_cryptography.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <future>
#include <memory>
#include <netdb.h>
#include <thread>
#include <unistd.h>

using namespace jobtest;
using testsupport::ScriptedServer;

namespace
{
// A host whose name look-up takes 5 s before it fails, as with a slow name server.
constexpr const char* slowHost = "slow-lookup.invalid";
} // namespace

// Takes the place of the C library's function for this test program (libcurl's resolver thread
// calls it too), so that one reserved name has a slow look-up; any other name is looked up as usual.
extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (node != nullptr && std::strcmp (node, slowHost) == 0)
    {
        std::this_thread::sleep_for (std::chrono::seconds (5));
        return EAI_NONAME;
    }
    using Lookup = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Lookup> (::dlsym (RTLD_NEXT, "getaddrinfo"));
    return next != nullptr ? next (node, service, hints, result) : EAI_SYSTEM;
}

namespace
{
using Clock = std::chrono::steady_clock;

// The limit a row ends by. Only that limit is short; every other one is far beyond what any row
// needs on a loaded machine, so which limit ends a row never depends on the machine's speed.
enum class Limit
{
    ownRule,  // none: the row ends by a rule of its own (a size, a status, header lines, a redirect)
    lowSpeed, // fewer than 100 bytes a second for 2 s
    connect,  // 1 s to connect (and to finish a TLS handshake)
    deadline, // 2 s for a whole catalog fetch
};

corvanta::WebLimits limitsFor (Limit limit)
{
    corvanta::WebLimits limits;
    limits.connectMs = limit == Limit::connect ? 1000 : 60000;
    limits.lowSpeedBytes = 100;
    limits.lowSpeedSeconds = limit == Limit::lowSpeed ? 2 : 60;
    limits.catalogDeadlineMs = limit == Limit::deadline ? 2000 : 120000;
    return limits;
}

// Bounds that a loaded machine still meets (a 16 MiB body took 16 s at load 45 under
// AddressSanitizer); a row that ran on to a limit it does not test (60 s or more) breaks it.
constexpr double endedWithinSeconds = 45.0;
constexpr long memoryGrowthLimit = 64L * 1024 * 1024;
// How long a server waits for the client to end an answer it must end at its headers, and how long
// a row waits for the server's account of its answers: far beyond what a loaded machine needs.
constexpr int answerEndedWithinMs = 20000;

// The process's peak resident memory since the last `resetPeakMemory`; 0 under AddressSanitizer,
// whose quarantine keeps freed memory resident (up to 256 MiB), so that growth says nothing there.
long peakResidentBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#endif
    long kib = 0;
    if (FILE* status = std::fopen ("/proc/self/status", "r"))
    {
        char line[256];
        while (std::fgets (line, sizeof (line), status) != nullptr)
            if (std::sscanf (line, "VmHWM: %ld", &kib) == 1)
                break;
        std::fclose (status);
    }
    return kib * 1024;
}

// Starts the peak over from the memory resident now, so that a row's peak is its own.
long resetPeakMemory()
{
    if (FILE* refs = std::fopen ("/proc/self/clear_refs", "w"))
    {
        std::fputs ("5", refs);
        std::fclose (refs);
    }
    return peakResidentBytes();
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

juce::String sha256Of (const std::string& bytes)
{
    return juce::SHA256 (bytes.data(), bytes.size()).toHexString();
}

// The misbehaving answers both tables share. `other` stands for a host of another scheme: a
// redirect must never reach it.
void script (ScriptedServer& server, const ScriptedServer& other)
{
    using Connection = ScriptedServer::Connection;
    constexpr juce::int64 gib = (juce::int64) 1 << 30;
    // 20 bytes every 500 ms: 40 bytes a second, below the low-speed limit.
    server.on ("/trickle-below",
               [] (Connection& c) { (void) (c.sendHead (200, 100000) && c.trickle (100000, 20, 500)); });
    // 300 bytes every 100 ms: 3000 bytes a second, never ending.
    server.on ("/trickle-above", [] (Connection& c) { (void) (c.sendHead (200, -1) && c.trickle (-1, 300, 100)); });
    // 3000 bytes at 3000 bytes a second: a whole package on a slow line.
    server.on ("/trickle-package",
               [] (Connection& c) { (void) (c.sendHead (200, 3000) && c.trickle (3000, 300, 100)); });
    server.on ("/headers-then-silence", [] (Connection& c) { (void) (c.sendHead (200, 1000) && c.pause (600000)); });
    server.on ("/never-answered", [] (Connection& c) { (void) c.pause (600000); });
    server.on ("/endless", [] (Connection& c) { (void) (c.sendHead (200, -1) && c.trickle (-1, 65536, 0)); });
    server.on ("/announced-longer",
               [] (Connection& c) { (void) (c.sendHead (200, 1500) && c.trickle (1500, 500, 0)); });
    server.on ("/unannounced-longer",
               [] (Connection& c) { (void) (c.sendHead (200, -1) && c.trickle (1500, 500, 0)); });
    server.on ("/announced-too-large",
               [] (Connection& c) { (void) (c.sendHead (200, 17 * 1024 * 1024) && c.pause (600000)); });
    server.on ("/to-file", [] (Connection& c) { (void) c.sendHead (302, 0, "Location: file:///etc/hostname\r\n"); });
    const auto ftp = "Location: ftp://127.0.0.1:" +
                     std::to_string (other.url ("").fromLastOccurrenceOf (":", false, false).getIntValue()) +
                     "/package.zip\r\n";
    server.on ("/to-ftp", [ftp] (Connection& c) { (void) c.sendHead (302, 0, ftp); });
    server.on ("/loop", [] (Connection& c) { (void) c.sendHead (302, 0, "Location: /loop\r\n"); });
    // A redirect page longer than the package it points at.
    server.on ("/long-redirect", [] (Connection& c)
               { (void) (c.sendHead (302, 5000, "Location: /package\r\n") && c.send (std::string (5000, 'r'))); });
    server.on ("/package", [] (Connection& c) { (void) (c.sendHead (200, 3000) && c.send (std::string (3000, 'x'))); });
    server.on (
        "/long-redirect-unannounced", [] (Connection& c)
        { (void) (c.sendHead (302, 5000, "Location: /package-unannounced\r\n") && c.send (std::string (5000, 'r'))); });
    server.on ("/package-unannounced",
               [] (Connection& c) { (void) (c.sendHead (200, -1) && c.send (std::string (3000, 'x'))); });
    // A chunked body of five bytes whose trailer lines never end.
    server.on ("/endless-trailers",
               [] (Connection& c)
               {
                   std::string batch;
                   for (int i = 0; i < 1000; ++i)
                       batch += "X-Trailer: " + std::string (50, 't') + "\r\n";
                   if (c.sendHead (200, -1, "Transfer-Encoding: chunked\r\n") && c.send ("5\r\nhello\r\n0\r\n"))
                       while (c.send (batch))
                       {
                       }
               });
    // The same, one short trailer line every 10 ms: the transfer goes on for minutes.
    server.on ("/slow-trailers",
               [] (Connection& c)
               {
                   if (c.sendHead (200, -1, "Transfer-Encoding: chunked\r\n") && c.send ("5\r\nhello\r\n0\r\n"))
                       while (c.send ("X-Trailer: " + std::string (20, 't') + "\r\n") && c.pause (10))
                       {
                       }
               });
    server.on ("/huge-trailer-line",
               [] (Connection& c)
               {
                   (void) (c.sendHead (200, -1, "Transfer-Encoding: chunked\r\n") &&
                           c.send ("5\r\nhello\r\n0\r\nX-Huge: " + std::string (1024 * 1024, 'h') + "\r\n\r\n"));
               });
    // Made once here, so that the answer starts at once whatever the machine's load.
    const auto manyLines = [] (const std::string& prefix)
    {
        auto lines = std::make_shared<std::string>();
        for (int i = 0; i < 100000; ++i)
            *lines += prefix + std::to_string (i) + ": v\r\n";
        return lines;
    };
    server.on ("/many-trailers",
               [trailers = manyLines ("X-Trailer-")] (Connection& c)
               {
                   (void) (c.sendHead (200, -1, "Transfer-Encoding: chunked\r\n") &&
                           c.send ("5\r\nhello\r\n0\r\n" + *trailers + "\r\n"));
               });
    server.on (
        "/huge-header-line", [] (Connection& c)
        { (void) (c.sendHead (200, 5, "X-Huge: " + std::string (1024 * 1024, 'h') + "\r\n") && c.send ("hello")); });
    server.on ("/many-headers", [headers = manyLines ("X-Header-")] (Connection& c)
               { (void) (c.sendHead (200, 5, *headers) && c.send ("hello")); });
    // Error answers that announce a body of 1 GiB, one of them with headers whose end comes late
    // (the announced length is known before it). The client ends each at its headers, so the page
    // is sent only if the connection is still open long after them.
    const auto pageIfStillOpen = [] (Connection& c)
    {
        if (c.waitForClose (answerEndedWithinMs))
            c.noteCutShort();
        else
            (void) (c.send (std::string (4096, 'e')) && c.waitForClose (600000));
    };
    server.on ("/error-404-announcing-1gib",
               [pageIfStillOpen] (Connection& c)
               {
                   if (c.sendHead (404, gib))
                       pageIfStillOpen (c);
               });
    server.on (
        "/error-500-announcing-1gib",
        [pageIfStillOpen] (Connection& c)
        {
            if (c.send ("HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string (gib) + "\r\n") &&
                c.pause (500) && c.send ("\r\n"))
                pageIfStillOpen (c);
        });
    // Redirects whose own bodies never end, or take long: none is read. Each notes when the client
    // closes the connection before its body is all sent. Their connections may stay open for a next
    // request (no "Connection: close"), which is when a client reads a redirect's body to its end.
    const auto redirectHead = [] (int status, const std::string& headers)
    { return "HTTP/1.1 " + std::to_string (status) + " Redirect\r\nContent-Type: text/html\r\n" + headers + "\r\n"; };
    const auto chunkedFor = [redirectHead] (int status, const std::string& headers)
    {
        return [redirectHead, status, headers] (Connection& c)
        {
            // "Endless": 1 GiB, then the connection ends with no last chunk.
            const std::string chunk = "10000\r\n" + std::string (65536, 'r') + "\r\n";
            if (!c.send (redirectHead (status, headers + "Transfer-Encoding: chunked\r\n")))
                return;
            for (juce::int64 sent = 0; sent < gib; sent += 65536)
                if (!c.send (chunk))
                {
                    c.noteCutShort();
                    return;
                }
        };
    };
    server.on ("/redirect-301-endless-chunked", chunkedFor (301, "Location: /package\r\n"));
    server.on ("/redirect-302-large-fast",
               [redirectHead] (Connection& c)
               {
                   const auto head =
                       redirectHead (302, "Location: /package\r\nContent-Length: " + std::to_string (gib) + "\r\n");
                   if (c.send (head) && !c.trickle (gib, 65536, 0))
                       c.noteCutShort();
               });
    // 100 bytes every 50 ms: 20 s in all.
    server.on ("/redirect-307-slow",
               [redirectHead] (Connection& c)
               {
                   if (c.send (redirectHead (307, "Location: /package\r\nContent-Length: 40000\r\n")) &&
                       !c.trickle (40000, 100, 50))
                       c.noteCutShort();
               });
    server.on ("/redirect-to-ftp-endless-chunked", chunkedFor (302, ftp));
    server.on ("/redirect-without-location-endless-chunked", chunkedFor (302, ""));
    server.on ("/continue-flood",
               [] (Connection& c)
               {
                   std::string batch;
                   for (int i = 0; i < 1000; ++i)
                       batch += "HTTP/1.1 100 Continue\r\n\r\n";
                   while (c.send (batch))
                   {
                   }
               });
    const auto closed = "Location: " + testsupport::LoopbackServer::closedPortUrl ("QMer.zip").toStdString() + "\r\n";
    server.on ("/to-closed-port", [closed] (Connection& c) { (void) c.sendHead (301, 0, closed); });
    // This server speaks no TLS: the handshake with it fails.
    const auto tls = "Location: https://127.0.0.1:" + std::to_string (server.getPort()) + "/package\r\n";
    server.on ("/to-failed-handshake", [tls] (Connection& c) { (void) c.sendHead (301, 0, tls); });
    server.on ("/reset-mid-body",
               [] (Connection& c)
               {
                   if (c.sendHead (200, 100000) && c.send (std::string (5000, 'x')) && c.pause (100))
                       c.reset();
               });
}

class WebTransfers : public JobFixture
{
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        ASSERT_TRUE (server.isRunning());
        ASSERT_TRUE (other.isRunning());
        script (server, other);
        engine.webLimits = limitsFor (Limit::ownRule);
        (void) downloads().createDirectory();
    }

    // Every answer to `path` (when given) ended with the client closing the connection before
    // the answer's body was all sent: the client never read it.
    void expectCutShort (const std::string& path, const char* name) const
    {
        if (path.empty())
            return;
        EXPECT_TRUE (server.awaitAnswers (path, answerEndedWithinMs)) << name << ": its answer still goes on";
        EXPECT_GT (server.requestCount (path), 0) << name;
        EXPECT_EQ (server.cutShortCount (path), server.requestCount (path)) << name << ": its body was read";
    }

    ScriptedServer server;
    ScriptedServer other;
    testsupport::FullListener full;
};
} // namespace

TEST_F (WebTransfers, CatalogFetchEndsAsEachServerBehaviourRequires)
{
    struct Case
    {
        const char* name;
        juce::String address;
        Limit limit;
        juce::String reason;       // empty: the fetch brings the package the redirect leads to
        std::string cutShort = {}; // the row's path when the client must end its answer before its body
    };
    const std::string package (3000, 'x');
    const auto own = Limit::ownRule;
    const Case cases[] = {
        {"trickle below the low-speed limit", server.url ("trickle-below"), Limit::lowSpeed, "offline"},
        {"trickle above the low-speed limit: the deadline", server.url ("trickle-above"), Limit::deadline, "offline"},
        {"headers then silence", server.url ("headers-then-silence"), Limit::lowSpeed, "offline"},
        {"request never answered", server.url ("never-answered"), Limit::lowSpeed, "offline"},
        {"connection never accepted", full.url ("catalog.json"), Limit::connect, "offline"},
        {"endless body", server.url ("endless"), own, "too large"},
        {"announced beyond the cap", server.url ("announced-too-large"), own, "too large"},
        {"404 announcing 1 GiB", server.url ("error-404-announcing-1gib"), own, "HTTP 404",
         "/error-404-announcing-1gib"},
        {"500 announcing 1 GiB", server.url ("error-500-announcing-1gib"), own, "HTTP 500",
         "/error-500-announcing-1gib"},
        {"301 with an endless chunked body",
         server.url ("redirect-301-endless-chunked"),
         own,
         {},
         "/redirect-301-endless-chunked"},
        {"302 announcing 1 GiB, sent fast",
         server.url ("redirect-302-large-fast"),
         own,
         {},
         "/redirect-302-large-fast"},
        {"307 with a slow body", server.url ("redirect-307-slow"), own, {}, "/redirect-307-slow"},
        {"redirect to another scheme, with an endless body", server.url ("redirect-to-ftp-endless-chunked"), own,
         "HTTP 302", "/redirect-to-ftp-endless-chunked"},
        {"302 without a Location, with an endless body", server.url ("redirect-without-location-endless-chunked"), own,
         "HTTP 302", "/redirect-without-location-endless-chunked"},
        {"redirect to file:", server.url ("to-file"), own, "HTTP 302"},
        {"redirect to another scheme", server.url ("to-ftp"), own, "HTTP 302"},
        {"redirect loop", server.url ("loop"), own, "HTTP 302"},
        {"closed port", testsupport::LoopbackServer::closedPortUrl ("catalog.json"), own, "offline"},
        {"reset mid-body", server.url ("reset-mid-body"), own, "offline"},
        {"endless trailers", server.url ("endless-trailers"), own, "offline"},
        {"one huge header line", server.url ("huge-header-line"), own, "offline"},
        {"one huge trailer line", server.url ("huge-trailer-line"), own, "offline"},
        {"many trailers", server.url ("many-trailers"), own, "offline"},
        {"many headers", server.url ("many-headers"), own, "offline"},
        {"a flood of 1xx answers", server.url ("continue-flood"), own, "offline"},
        {"redirect to a closed port", server.url ("to-closed-port"), own, "offline"},
        {"redirect to a failed handshake", server.url ("to-failed-handshake"), Limit::connect, "offline"},
    };
    for (const auto& c : cases)
    {
        engine.webLimits = limitsFor (c.limit);
        const auto memoryBefore = resetPeakMemory();
        const auto start = Clock::now();
        juce::MemoryBlock out ("stale", 5);
        juce::String error;
        EXPECT_EQ (engine.fetch (c.address, out, error), c.reason.isEmpty()) << c.name;
        EXPECT_LT (secondsSince (start), endedWithinSeconds) << c.name;
        EXPECT_EQ (error, c.reason) << c.name;
        const auto expected = c.reason.isEmpty() ? package : std::string();
        // An empty block has no data pointer at all: compared as text, not with memcmp.
        const std::string got = out.isEmpty() ? std::string() : std::string (static_cast<const char*> (out.getData()), out.getSize());
        EXPECT_TRUE (got == expected) << c.name << ": " << out.getSize() << " bytes";
        EXPECT_LT (peakResidentBytes() - memoryBefore, memoryGrowthLimit) << c.name;
        expectCutShort (c.cutShort, c.name);
    }
    EXPECT_EQ (other.connectionCount(), 0) << "a redirect reached a host of another scheme";
}

TEST_F (WebTransfers, DownloadEndsAsEachServerBehaviourRequires)
{
    const std::string trickled (3000, 'x'), unannounced (1500, 'x');
    struct Case
    {
        const char* name;
        juce::String address;
        Limit limit;
        juce::int64 bytes;
        juce::String sha256;
        juce::String reason;       // empty: the download succeeds
        std::string cutShort = {}; // the row's path when the client must end its answer before its body
    };
    const auto failed = [] (int status) { return msg::downloadFailedPrefix + juce::String (status) + ")"; };
    const auto own = Limit::ownRule;
    // Each failing row's fingerprint is left empty: the download step does not check it.
    const Case cases[] = {
        {"trickle below the low-speed limit", server.url ("trickle-below"), Limit::lowSpeed, 100000, {}, failed (200)},
        {"trickle above the low-speed limit", server.url ("trickle-package"), Limit::lowSpeed, 3000, sha256Of (trickled), {}},
        {"redirect page longer than the package", server.url ("long-redirect"), own, 3000, sha256Of (trickled), {}},
        {"redirect page longer than an unannounced package",
         server.url ("long-redirect-unannounced"),
         own,
         3000,
         sha256Of (trickled),
         {}},
        {"headers then silence", server.url ("headers-then-silence"), Limit::lowSpeed, 1000, {}, failed (200)},
        {"request never answered", server.url ("never-answered"), Limit::lowSpeed, 1000, {}, failed (0)},
        {"connection never accepted", full.url ("QMer.zip"), Limit::connect, 1000, {}, failed (0)},
        {"endless body", server.url ("endless"), own, 1000, {}, msg::damaged},
        {"announced longer than the catalog's size", server.url ("announced-longer"), own, 1000, {}, msg::damaged},
        {"arriving longer than the catalog's size", server.url ("unannounced-longer"), own, 1000, {}, msg::damaged},
        {"no catalog size: no ceiling", server.url ("unannounced-longer"), own, 0, sha256Of (unannounced), {}},
        {"catalog size 1: no ceiling", server.url ("unannounced-longer"), own, 1, sha256Of (unannounced), {}},
        {"404 announcing 1 GiB",
         server.url ("error-404-announcing-1gib"),
         own,
         1000,
         {},
         failed (404),
         "/error-404-announcing-1gib"},
        {"500 announcing 1 GiB",
         server.url ("error-500-announcing-1gib"),
         own,
         1000,
         {},
         failed (500),
         "/error-500-announcing-1gib"},
        {"301 with an endless chunked body",
         server.url ("redirect-301-endless-chunked"),
         own,
         3000,
         sha256Of (trickled),
         {},
         "/redirect-301-endless-chunked"},
        {"302 announcing 1 GiB, sent fast",
         server.url ("redirect-302-large-fast"),
         own,
         3000,
         sha256Of (trickled),
         {},
         "/redirect-302-large-fast"},
        {"307 with a slow body",
         server.url ("redirect-307-slow"),
         own,
         3000,
         sha256Of (trickled),
         {},
         "/redirect-307-slow"},
        {"redirect to another scheme, with an endless body",
         server.url ("redirect-to-ftp-endless-chunked"),
         own,
         1000,
         {},
         failed (302),
         "/redirect-to-ftp-endless-chunked"},
        {"302 without a Location, with an endless body",
         server.url ("redirect-without-location-endless-chunked"),
         own,
         1000,
         {},
         failed (302),
         "/redirect-without-location-endless-chunked"},
        {"redirect to file:", server.url ("to-file"), own, 1000, {}, failed (302)},
        {"redirect to another scheme", server.url ("to-ftp"), own, 1000, {}, failed (302)},
        {"redirect loop", server.url ("loop"), own, 1000, {}, failed (302)},
        {"closed port", testsupport::LoopbackServer::closedPortUrl ("QMer.zip"), own, 1000, {}, failed (0)},
        {"reset mid-body", server.url ("reset-mid-body"), own, 100000, {}, failed (200)},
        {"endless trailers", server.url ("endless-trailers"), own, 0, {}, failed (200)},
        {"one huge header line", server.url ("huge-header-line"), own, 0, {}, failed (200)},
        {"one huge trailer line", server.url ("huge-trailer-line"), own, 0, {}, failed (200)},
        {"many trailers", server.url ("many-trailers"), own, 0, {}, failed (200)},
        {"many headers", server.url ("many-headers"), own, 0, {}, failed (200)},
        {"a flood of 1xx answers", server.url ("continue-flood"), own, 0, {}, failed (0)},
        {"redirect to a closed port", server.url ("to-closed-port"), own, 1000, {}, failed (0)},
        {"redirect to a failed handshake", server.url ("to-failed-handshake"), Limit::connect, 1000, {}, failed (0)},
    };
    for (const auto& c : cases)
    {
        engine.webLimits = limitsFor (c.limit);
        Release release;
        release.url = c.address;
        release.bytes = c.bytes;
        release.sha256 = c.sha256;
        const auto package = downloads().getChildFile ("QMer.zip");
        writeFile (package, "an old partial file");
        const auto job = addJob ("QMer");

        const auto memoryBefore = resetPeakMemory();
        const auto start = Clock::now();
        IdleThread worker;
        juce::String reason;
        const bool ok = engine.download (job, release, package, worker, reason);
        EXPECT_LT (secondsSince (start), endedWithinSeconds) << c.name;
        EXPECT_LT (peakResidentBytes() - memoryBefore, memoryGrowthLimit) << c.name;
        EXPECT_EQ (ok, c.reason.isEmpty()) << c.name;
        EXPECT_EQ (reason, c.reason) << c.name;
        if (ok)
            EXPECT_EQ (sha256Of (package), c.sha256) << c.name;
        else
            EXPECT_FALSE (package.exists()) << c.name << ": no package file is left";
        (void) package.deleteFile();
        expectCutShort (c.cutShort, c.name);
    }
    EXPECT_EQ (other.connectionCount(), 0) << "a redirect reached a host of another scheme";
}

// Progress moves while a slow package arrives: bytes count as they come, not in large reads.
TEST_F (WebTransfers, ProgressMovesOnASlowLine)
{
    Release release;
    release.url = server.url ("trickle-package");
    release.bytes = 3000;
    const auto job = addJob ("QMer");
    Recorder recorder;
    recorder.connect (engine, job.id);
    engine.lastPush = 0;

    IdleThread worker;
    juce::String reason;
    EXPECT_TRUE (engine.download (job, release, downloads().getChildFile ("QMer.zip"), worker, reason)) << reason;
    int partial = 0;
    for (const auto& push : recorder.pushesSoFar())
        partial += push.progress > 0 && push.progress < 90 ? 1 : 0;
    // About five pushes over the second the package takes; reads of 64 KiB would give none.
    EXPECT_GE (partial, 2);
}

// A stop request ends a transfer within about 100 ms, whatever the server does meanwhile; with
// the engine's own limits none of these would end by itself for 12 s or more.
TEST_F (WebTransfers, AStopEndsATransferWhateverTheServerDoes)
{
    engine.webLimits = {};
    const juce::String slowLookUp = "http://" + juce::String (slowHost) + "/QMer.zip";
    const juce::String addresses[] = {server.url ("never-answered"),       full.url ("QMer.zip"),
                                      server.url ("headers-then-silence"), server.url ("trickle-above"),
                                      server.url ("trickle-below"),        slowLookUp,
                                      server.url ("slow-trailers")};
    struct Stop
    {
        const char* name;
        std::function<void (const juce::String& id, juce::Thread& worker)> apply;
    };
    const Stop stops[] = {
        {"cancel", [this] (const juce::String& id, juce::Thread&) { setStatus (id, "cancelled", 0, {}); }},
        {"worker exiting", [] (const juce::String&, juce::Thread& worker) { worker.signalThreadShouldExit(); }},
        {"shut-down", [this] (const juce::String&, juce::Thread&) { engine.stopWebTransfers(); }},
    };
    for (const auto& stop : stops)
        for (const auto& address : addresses)
        {
            SCOPED_TRACE (juce::String (stop.name) + " during " + address);
            engine.webTransfersStopped = false;
            Release release;
            release.url = address;
            release.bytes = 1 << 30;
            release.sha256 = juce::String::repeatedString ("a", 64);
            offerRelease (merrin, release);
            const auto job = addJob ("QMer");
            IdleThread worker;
            juce::String reason;
            auto run = std::async (std::launch::async, [&] { return engine.runJob (job, worker, reason); });
            ASSERT_EQ (run.wait_for (std::chrono::milliseconds (250)), std::future_status::timeout);

            const auto start = Clock::now();
            stop.apply (job.id, worker);
            ASSERT_EQ (run.wait_for (std::chrono::seconds (30)), std::future_status::ready);
            EXPECT_LT (secondsSince (start), 2.0);
            EXPECT_FALSE (run.get());
            EXPECT_EQ (reason, msg::stopped);
            EXPECT_FALSE (downloads().getChildFile ("QMer.zip").exists());
        }
}

// A refresh against a server that never answers: shut-down ends it at once, and meanwhile the
// engine lock stays free, so state documents (and every action) go on.
TEST_F (WebTransfers, AStalledRefreshHoldsNoLockAndEndsAtShutDown)
{
    engine.webLimits = {};
    engine.catalogUrl = server.url ("never-answered");
    auto refresh = std::async (std::launch::async, [this] { return engine.refreshCatalog(); });
    ASSERT_TRUE (waitUntil ([this] { return server.requestCount ("/never-answered") == 1; }));

    for (int i = 0; i < 3; ++i)
    {
        auto state = std::async (std::launch::async, [this] { return engine.state(); });
        EXPECT_EQ (state.wait_for (std::chrono::seconds (1)), std::future_status::ready)
            << "state waits for the refresh";
        if (state.wait_for (std::chrono::seconds (30)) == std::future_status::ready)
            EXPECT_TRUE (state.get().getDynamicObject() != nullptr);
    }
    EXPECT_EQ (refresh.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout);

    const auto start = Clock::now();
    engine.stopWebTransfers();
    ASSERT_EQ (refresh.wait_for (std::chrono::seconds (30)), std::future_status::ready);
    EXPECT_LT (secondsSince (start), 2.0);
    EXPECT_EQ (refresh.get(), msg::cannotReachPrefix + juce::String ("offline") + msg::cannotReachSuffix);
}

// A refresh whose name look-up is slow ends at shut-down without waiting for the look-up.
TEST_F (WebTransfers, ARefreshEndsAtShutDownDuringASlowNameLookUp)
{
    engine.webLimits = {};
    engine.catalogUrl = "http://" + juce::String (slowHost) + "/catalog.json";
    auto refresh = std::async (std::launch::async, [this] { return engine.refreshCatalog(); });
    ASSERT_EQ (refresh.wait_for (std::chrono::milliseconds (200)), std::future_status::timeout);

    const auto start = Clock::now();
    engine.stopWebTransfers();
    ASSERT_EQ (refresh.wait_for (std::chrono::seconds (30)), std::future_status::ready);
    EXPECT_LT (secondsSince (start), 2.0) << "the stop waited for the look-up";
    EXPECT_EQ (refresh.get(), msg::cannotReachPrefix + juce::String ("offline") + msg::cannotReachSuffix);
}

// The page's pool asks its running job to stop when the window goes: a refresh there ends too.
TEST_F (WebTransfers, ARefreshOnAPoolEndsWhenItsJobIsAskedToStop)
{
    engine.webLimits = {};
    engine.catalogUrl = server.url ("never-answered");
    juce::ThreadPool pool (1);
    std::promise<juce::String> message;
    pool.addJob ([this, &message] { message.set_value (engine.refreshCatalog()); });
    ASSERT_TRUE (waitUntil ([this] { return server.requestCount ("/never-answered") == 1; }));

    const auto start = Clock::now();
    EXPECT_TRUE (pool.removeAllJobs (true, 10000));
    EXPECT_LT (secondsSince (start), 2.0);
    auto result = message.get_future();
    ASSERT_EQ (result.wait_for (std::chrono::seconds (0)), std::future_status::ready);
    EXPECT_EQ (result.get(), msg::cannotReachPrefix + juce::String ("offline") + msg::cannotReachSuffix);
}
