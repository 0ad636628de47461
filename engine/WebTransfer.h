#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace corvanta
{
// What every web transfer of an engine may take; tests shorten them.
struct WebLimits
{
    int connectMs = 12000;
    // A transfer that moves fewer than `lowSpeedBytes` a second for `lowSpeedSeconds` fails.
    int lowSpeedBytes = 100;
    int lowSpeedSeconds = 12;
    // The longest one catalog fetch (the document or its signature) may take in all.
    int catalogDeadlineMs = 30000;
};

// One web GET: the address, its limits, an overall deadline (0: none) and a ceiling on the
// body (below 0: none; a body announced or arriving beyond it ends the transfer).
struct WebRequest
{
    juce::String address;
    WebLimits limits;
    int deadlineMs = 0;
    juce::int64 ceiling = -1;
};

struct WebOutcome
{
    enum class Ending
    {
        complete,   // the whole body arrived with a status below 400
        refused,    // the final answer's status is 400 or more; ended with its headers, no byte passed on
        failed,     // no usable answer: no connection, a redirect not followed (no usable Location,
                    // another scheme, a ninth redirect; its status stands), a broken or too slow
                    // body, header and trailer lines beyond 256 KiB in all
        stopped,    // the poll asked to stop
        tooLarge,   // the body went beyond the ceiling
        timedOut,   // the deadline passed
        notStarted, // no transfer could be set up
    };

    Ending ending = Ending::notStarted;
    int status = 0;           // the final answer's status code; 0 when the last address sent none
    juce::int64 received = 0; // body bytes passed to the sink
    juce::int64 length = -1;  // the announced length of a wanted body; -1 when none, or for an error answer
};

// Receives each piece of the body as it arrives; false ends the transfer as failed.
// Runs on the transfer's (the caller's) thread.
using WebSink = std::function<bool (const char* data, size_t size)>;

// Asked when the transfer begins and then about every 100 ms, whatever the server does, with the
// bytes received so far and the announced length (-1 when none); true stops the transfer.
// Runs on the transfer's (the caller's) thread.
using WebPoll = std::function<bool (juce::int64 received, juce::int64 length)>;

// Sets libcurl up for the process (later calls leave it); the engine's constructor calls it.
void initialiseWebTransfers();

// Runs one HTTP or HTTPS GET on the calling thread (a libcurl easy handle), following at most 8
// redirects to http or https addresses only, each with a GET of its own once the redirect's headers
// are in (its body is never read). The deadline, the poll and the bound on header lines hold for the
// whole transfer, redirects included. True when it ends complete; `outcome` says how it
// ended either way. No engine lock may be held: it blocks for the whole transfer. Only an engine
// calls it, so libcurl is set up already (by the engine's constructor).
[[nodiscard]] bool webTransfer (const WebRequest& request, const WebSink& sink, const WebPoll& poll,
                                WebOutcome& outcome);
} // namespace corvanta
