#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace corvanta
{
// One HTTP or HTTPS GET into a file, connected and read on a thread of its own: the owner polls
// it and can stop it at any moment, however long the server takes to answer.
// A connection must open within 12 s, and a transfer that moves under 100 bytes/s for 12 s ends
// with an error.
class WebTransfer : private juce::Thread
{
public:
    // `onFinished` runs on the transfer's thread once the outcome is known and the file is closed.
    explicit WebTransfer (const juce::String& address, std::function<void()> onFinished = {});
    // Stops the transfer and waits for its thread. Owner's thread.
    ~WebTransfer() override;

    // Empties `target`, opens it for writing and starts the transfer; false when either cannot be
    // done (the target may be left empty). Owner's thread, once.
    [[nodiscard]] bool start (const juce::File& target);

    // Ends the transfer and waits for its thread: the target is closed when this returns.
    // Owner's thread; does nothing once the thread has ended.
    void stop();

    // Any thread.
    bool isFinished() const { return finished.load (std::memory_order_acquire); }
    juce::int64 bytesDone() const { return done.load(); }
    // The announced content length; -1 while unknown or when the server gives none.
    juce::int64 length() const { return contentLength.load(); }
    // The final response's status code; 0 when none arrived.
    int statusCode() const { return status.load(); }
    // Once finished: false when no request could be made at all.
    bool requestMade() const { return madeRequest.load(); }
    // Once finished: whether the whole body is in the file, flushed, with no error on the way.
    bool bodyComplete() const { return complete.load(); }

private:
    // The transfer's own thread; no engine lock.
    void run() override;
    [[nodiscard]] bool copyBody();

    juce::WebInputStream stream;
    std::unique_ptr<juce::FileOutputStream> output;
    std::function<void()> onFinished;
    std::atomic<juce::int64> done { 0 };
    std::atomic<juce::int64> contentLength { -1 };
    std::atomic<int> status { 0 };
    std::atomic<bool> madeRequest { false };
    std::atomic<bool> complete { false };
    std::atomic<bool> finished { false };

    JUCE_DECLARE_NON_COPYABLE (WebTransfer)
};
} // namespace corvanta
