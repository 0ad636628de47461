#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>

namespace corvanta
{
// One windowed instance per user and data folder: the first launch listens, a later one hands
// its command line over and the first brings its window to the front.
class SingleInstance
{
public:
    enum class Outcome
    {
        first,      // this process is the instance; it now listens
        handedOver, // the running instance took the command line
        noAnswer    // an instance listens but did not confirm in time
    };

    SingleInstance();
    ~SingleInstance();

    // Message thread. Claims the name of `dataFolder`. `onAnotherInstance` runs on the message
    // thread for each later launch, before that launch is told it was heard.
    Outcome claim (const juce::File& dataFolder, const juce::String& commandLine,
                   std::function<void (const juce::String&)> onAnotherInstance);

    // Message thread. Gives the name up, so that a new launch opens at once even while this
    // process still ends; nothing when it was never claimed.
    void release();

    // The abstract socket's name: the program, the user id and the SHA-256 (hex) of the data
    // folder's full path with its links resolved. Any thread.
    static juce::String socketName (const juce::File& dataFolder);

    // Whether the process at the other end of a connected local socket runs as `userId`;
    // false when that cannot be told. Both ends trust only their own user.
    static bool peerIsUser (int socket, unsigned int userId);

private:
    struct Listener;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};
} // namespace corvanta
