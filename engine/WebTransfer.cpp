#include "WebTransfer.h"

namespace
{
constexpr int timeoutMs = 12000;
constexpr int maxRedirects = 8;
constexpr int smallestRead = 64 * 1024;
// More than one step of the network back end gathers, so a read takes its buffer whole.
constexpr int largestRead = 4 * 1024 * 1024;
constexpr double quickReadMs = 50.0;
constexpr double slowReadMs = 200.0;
constexpr size_t outputBuffer = 16384;
} // namespace

namespace corvanta
{
WebTransfer::WebTransfer (const juce::String& address, std::function<void()> whenFinished)
    : juce::Thread ("web transfer"),
      stream (juce::URL (address), false),
      onFinished (std::move (whenFinished))
{
    stream.withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (maxRedirects);
}

WebTransfer::~WebTransfer()
{
    stop();
}

bool WebTransfer::start (const juce::File& target)
{
    output = std::make_unique<juce::FileOutputStream> (target, outputBuffer);
    // An existing file is opened at its end: start it again from nothing.
    if (! output->openedOk() || ! output->setPosition (0) || output->truncate().failed() || ! startThread())
    {
        output.reset();
        return false;
    }
    return true;
}

void WebTransfer::stop()
{
    signalThreadShouldExit();
    // Ends a connect or read in progress: both give up once the handle is gone.
    stream.cancel();
    (void) waitForThreadToExit (-1);
}

void WebTransfer::run()
{
    // Also false when stop() came first.
    if (stream.connect (nullptr) && ! threadShouldExit())
    {
        madeRequest = true;
        status = juce::jmax (0, stream.getStatusCode());
        contentLength = stream.getTotalLength();
        complete = copyBody();
    }
    output.reset();
    finished.store (true, std::memory_order_release);
    if (onFinished)
        onFinished();
}

bool WebTransfer::copyBody()
{
    // An error page is never the package: not worth reading.
    const int code = status.load();
    if (stream.isError() || code <= 0 || code >= 400)
        return false;

    // A read returns only once it is full: sized to about one poll's worth of bytes, it keeps the
    // progress moving on a slow line and moves a fast one in large pieces.
    juce::HeapBlock<char> buffer (largestRead);
    int size = smallestRead;
    while (! threadShouldExit())
    {
        const auto before = juce::Time::getMillisecondCounterHiRes();
        const int got = stream.read (buffer.get(), size);
        if (got <= 0)
            break;
        if (! output->write (buffer.get(), (size_t) got))
            return false;
        done += got;

        const auto took = juce::Time::getMillisecondCounterHiRes() - before;
        if (took < quickReadMs)
            size = juce::jmin (size * 2, largestRead);
        else if (took > slowReadMs)
            size = juce::jmax (size / 2, smallestRead);
    }
    output->flush();

    // A connection that broke early leaves fewer bytes than announced.
    const auto announced = contentLength.load();
    return ! threadShouldExit() && ! stream.isError() && output->getStatus().wasOk()
        && (announced < 0 || done.load() >= announced);
}
} // namespace corvanta
