#include "WebTransfer.h"

#include "Engine.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace
{
constexpr long maxRedirects = 8;
constexpr const char* webSchemes = "http,https";
constexpr int pollMs = 100;
// Large reads keep a fast line's cost per byte low; a slow one still hands over what it has.
constexpr long receiveBuffer = 512 * 1024;
// Header and trailer lines of all answers together: this libcurl keeps every one of them in memory.
constexpr juce::int64 headerLimit = 256 * 1024;

using Clock = std::chrono::steady_clock;
using Ending = corvanta::WebOutcome::Ending;

struct EasyDeleter
{
    void operator() (CURL* handle) const { curl_easy_cleanup (handle); }
};
struct MultiDeleter
{
    void operator() (CURLM* handle) const { curl_multi_cleanup (handle); }
};
struct UrlDeleter
{
    void operator() (CURLU* handle) const { curl_url_cleanup (handle); }
};

// What the callbacks share with the loop; all of it lives on the transfer's thread. A transfer
// makes one request per address: the first, then one for each redirect it follows.
struct Transfer
{
    Transfer (const corvanta::WebRequest& r, const corvanta::WebSink& s, const corvanta::WebPoll& p)
        : request (r)
        , sink (s)
        , poll (p)
        , deadline (Clock::now() + std::chrono::milliseconds (r.deadlineMs))
    {
    }

    const corvanta::WebRequest& request;
    const corvanta::WebSink& sink;
    const corvanta::WebPoll& poll;
    Clock::time_point deadline;
    Clock::time_point nextPoll = Clock::now();
    Ending abortedAs = Ending::failed; // why a callback ended the transfer
    juce::int64 received = 0;
    juce::int64 headerBytes = 0; // of every request's answers together

    // The current request's.
    CURL* easy = nullptr;
    juce::int64 announced = -1;
    bool checkedStatus = false;
    bool finalAnswer = false; // a status line of 200 or more came
    bool redirected = false;  // a 3xx answer's headers ended the request
    std::string location;     // the first non-empty Location of the latest answer, as sent

    void beginRequest()
    {
        easy = nullptr;
        announced = -1;
        checkedStatus = finalAnswer = redirected = false;
        location.clear();
    }
};

juce::int64 announcedLength (CURL* easy)
{
    curl_off_t length = -1;
    if (curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return length >= 0 ? static_cast<juce::int64> (length) : -1;
}

bool beyondCeiling (const Transfer& t, juce::int64 bytes)
{
    return t.request.ceiling >= 0 && bytes > t.request.ceiling;
}

// Whether the answer whose headers came last is the one whose body is passed on: neither a
// redirect nor an error answer, whose own length says nothing about what was asked for.
bool bodyWanted (const Transfer& t)
{
    long status = 0;
    (void) curl_easy_getinfo (t.easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

// libcurl's write callback, on the transfer's thread: hands the body on as it arrives.
size_t receive (char* data, size_t size, size_t count, void* context)
{
    auto& t = *static_cast<Transfer*> (context);
    const size_t bytes = size * count;
    if (!t.checkedStatus)
    {
        t.checkedStatus = true;
        long status = 0;
        (void) curl_easy_getinfo (t.easy, CURLINFO_RESPONSE_CODE, &status);
        // An error page is never what was asked for: not worth passing on.
        if (status >= 400)
        {
            t.abortedAs = Ending::refused;
            return 0;
        }
        t.announced = announcedLength (t.easy);
        if (beyondCeiling (t, t.announced))
        {
            t.abortedAs = Ending::tooLarge;
            return 0;
        }
    }
    if (beyondCeiling (t, t.received + static_cast<juce::int64> (bytes)))
    {
        t.abortedAs = Ending::tooLarge;
        return 0;
    }
    if (!t.sink (data, bytes))
    {
        t.abortedAs = Ending::failed;
        return 0;
    }
    t.received += static_cast<juce::int64> (bytes);
    return bytes;
}

// True once the overall deadline has passed.
bool pastDeadline (Transfer& t)
{
    if (t.request.deadlineMs > 0 && Clock::now() >= t.deadline)
    {
        t.abortedAs = Ending::timedOut;
        return true;
    }
    return false;
}

// Asks the owner's poll when its interval has passed; true when the owner stops the transfer.
bool ownerStops (Transfer& t)
{
    const auto now = Clock::now();
    if (now < t.nextPoll)
        return false;
    t.nextPoll = now + std::chrono::milliseconds (pollMs);
    if (t.poll && t.poll (t.received, t.announced))
    {
        t.abortedAs = Ending::stopped;
        return true;
    }
    return false;
}

// The code of an answer's status line ("HTTP/1.1 200 OK"); 0 for any other line.
int statusOfLine (std::string_view line)
{
    if (line.substr (0, 5) != "HTTP/")
        return 0;
    const auto space = line.find (' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    int code = 0;
    for (const char digit : line.substr (space + 1, 3))
    {
        if (digit < '0' || digit > '9')
            return 0;
        code = code * 10 + (digit - '0');
    }
    return code;
}

// The empty line that ends an answer's headers (or its trailers).
bool isBlankLine (std::string_view line)
{
    return line == "\r\n" || line == "\n";
}

// The value of a "Location:" header line (any case), without surrounding white space; empty for
// any other line.
std::string_view locationOfLine (std::string_view line)
{
    constexpr std::string_view name = "location:";
    if (line.size() < name.size())
        return {};
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower (static_cast<unsigned char> (line[i])) != name[i])
            return {};
    line.remove_prefix (name.size());
    const auto blank = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && blank (line.front()))
        line.remove_prefix (1);
    while (!line.empty() && blank (line.back()))
        line.remove_suffix (1);
    return line;
}

// libcurl's header callback, on the transfer's thread, for every header and trailer line of every
// answer: bounds their total, notes whether the address gave a final answer and where it redirects,
// and lets a stop through while lines stream.
size_t receiveHeader (char* data, size_t size, size_t count, void* context)
{
    auto& t = *static_cast<Transfer*> (context);
    const size_t bytes = size * count;
    const std::string_view line {data, bytes};
    t.headerBytes += static_cast<juce::int64> (bytes);
    if (t.headerBytes > headerLimit)
    {
        t.abortedAs = Ending::failed;
        return 0;
    }
    if (const int code = statusOfLine (line); code > 0)
    {
        // A 1xx answer is not final: its address may still send nothing usable.
        t.finalAnswer = t.finalAnswer || code >= 200;
        t.location.clear();
    }
    else if (t.location.empty())
        t.location = locationOfLine (line);
    // An error answer or a redirect ends its request once its headers are in: its body, however
    // long it says it is or however slowly it comes, is never read (the blank line also ends
    // trailers, whose answer was a 2xx one). The caller follows a redirect with a request of its own.
    if (isBlankLine (line))
    {
        long status = 0;
        (void) curl_easy_getinfo (t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400)
        {
            t.abortedAs = Ending::refused;
            return 0;
        }
        if (status >= 300)
        {
            t.redirected = true;
            t.abortedAs = Ending::failed;
            return 0;
        }
    }
    return pastDeadline (t) || ownerStops (t) ? 0 : bytes;
}

// libcurl's progress callback, on the transfer's thread, called on every turn of the loop below
// whatever the connection's state: the deadline, the ceiling and the owner's poll.
int progress (void* context, curl_off_t total, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*> (context);
    if (pastDeadline (t))
        return 1;
    // Until the final answer's headers are in, `total` may be a followed redirect's own length.
    if (total > 0 && bodyWanted (t))
        t.announced = static_cast<juce::int64> (total);
    if (beyondCeiling (t, t.announced))
    {
        t.abortedAs = Ending::tooLarge;
        return 1;
    }
    return ownerStops (t) ? 1 : 0;
}

// The address a redirect's Location names, resolved against the address that answered, as libcurl
// itself resolves one it follows; empty when there is none to follow: no Location, one that does
// not parse, or a scheme other than http and https.
std::string redirectTarget (const std::string& from, const std::string& location)
{
    if (location.empty())
        return {};
    const std::unique_ptr<CURLU, UrlDeleter> url (curl_url());
    if (url == nullptr ||
        curl_url_set (url.get(), CURLUPART_URL, from.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set (url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return {};
    char* scheme = nullptr;
    if (curl_url_get (url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return {};
    const std::string_view schemeText (scheme);
    const bool web = schemeText == "http" || schemeText == "https";
    curl_free (scheme);
    char* resolved = nullptr;
    if (!web || curl_url_get (url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK)
        return {};
    std::string target (resolved);
    curl_free (resolved);
    return target;
}

bool configure (CURL* easy, Transfer& t, const std::string& address)
{
    const auto& limits = t.request.limits;
    static const std::string userAgent = std::string ("Corvanta/") + appVersion;
    // libcurl follows no redirect itself: it would read each redirect's whole body first.
    return curl_easy_setopt (easy, CURLOPT_URL, address.c_str()) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, webSchemes) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (limits.connectMs)) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long> (limits.lowSpeedBytes)) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, static_cast<long> (limits.lowSpeedSeconds)) == CURLE_OK
           // Signals cannot interrupt name look-ups on other threads of this process.
           && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           // Otherwise ending a transfer waits for its name look-up's thread to finish.
           curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, receiveBuffer) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, receive) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, receiveHeader) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_XFERINFOFUNCTION, progress) == CURLE_OK &&
           curl_easy_setopt (easy, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
}

// How one request ended.
struct RequestEnd
{
    CURLcode result = CURLE_OK;
    long status = 0;            // its final answer's status; 0 when none came (no answer, or only 1xx ones)
    std::string redirectTarget; // where a redirect that ended it leads; empty when there is none to follow
};

// Makes one request of the transfer, to `address`, on a handle of its own, and fills `end`. False
// when no request could be set up.
bool makeRequest (Transfer& t, const std::string& address, RequestEnd& end)
{
    t.beginRequest();
    end = {};
    const std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());
    const std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());
    if (easy == nullptr || multi == nullptr)
        return false;
    t.easy = easy.get();
    if (!configure (easy.get(), t, address) || curl_multi_add_handle (multi.get(), easy.get()) != CURLM_OK)
        return false;

    // The multi loop wakes at least every poll interval, so the progress callback runs even
    // while a connection or a server is silent, and a stop is seen within about 100 ms.
    for (;;)
    {
        int running = 0;
        if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
        {
            end.result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0)
        {
            int left = 0;
            const auto* message = curl_multi_info_read (multi.get(), &left);
            end.result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
            break;
        }
        const auto untilPoll = std::chrono::duration_cast<std::chrono::milliseconds> (t.nextPoll - Clock::now());
        const int waitMs = static_cast<int> (juce::jlimit<juce::int64> (1, pollMs, untilPoll.count()));
        if (curl_multi_poll (multi.get(), nullptr, 0, waitMs, nullptr) != CURLM_OK)
        {
            end.result = CURLE_FAILED_INIT;
            break;
        }
    }

    if (t.finalAnswer)
        (void) curl_easy_getinfo (easy.get(), CURLINFO_RESPONSE_CODE, &end.status);
    if (t.announced < 0 && bodyWanted (t))
        t.announced = announcedLength (easy.get());
    if (t.redirected)
    {
        const char* answered = nullptr;
        (void) curl_easy_getinfo (easy.get(), CURLINFO_EFFECTIVE_URL, &answered);
        end.redirectTarget = redirectTarget (answered != nullptr ? answered : address, t.location);
    }
    (void) curl_multi_remove_handle (multi.get(), easy.get());
    t.easy = nullptr;
    return true;
}
} // namespace

namespace corvanta
{
void initialiseWebTransfers()
{
    [[maybe_unused]] static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

bool webTransfer (const WebRequest& request, const WebSink& sink, const WebPoll& poll, WebOutcome& outcome)
{
    outcome = {};
    Transfer t (request, sink, poll);

    // A redirect ends its request once its headers are in; a request of its own follows it, up to
    // 8 times and to http or https only. One not followed ends the transfer with its own status.
    std::string address = request.address.toStdString();
    RequestEnd end;
    for (long followed = 0;; ++followed)
    {
        if (!makeRequest (t, address, end))
            return false;
        if (!t.redirected || end.redirectTarget.empty() || followed == maxRedirects)
            break;
        address = end.redirectTarget;
    }

    outcome.status = static_cast<int> (end.status);
    outcome.received = t.received;
    outcome.length = t.announced;
    if (end.result == CURLE_OK)
        outcome.ending = end.status >= 400 ? Ending::refused : Ending::complete;
    else if (end.result == CURLE_ABORTED_BY_CALLBACK || end.result == CURLE_WRITE_ERROR)
        outcome.ending = t.abortedAs;
    else
        outcome.ending = Ending::failed;
    return outcome.ending == Ending::complete;
}
} // namespace corvanta
