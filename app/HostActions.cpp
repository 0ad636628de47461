/*
 * Host actions answered on the message thread without going to the pool, plus the default desktop
 * services they call. Each action reads engine state and answers through the completion before
 * returning. Profile, catalog and clipboard text are only read or written under the engine lock,
 * which guards them against the pool thread's engine actions.
 */
#include "Page.h"

#include "AppMessages.h"
#include "Folders.h"
#include "SupportMessage.h"
#include "SystemTools.h"

Page::Services Page::systemServices()
{
    Services s;
    // Whether the folder actually opened is dropped; the reveal action answers success either way.
    s.reveal = [] (const juce::File& folder) { [[maybe_unused]] const bool shown = corvanta::openWithDefaultApp (folder); };
    s.openAddress = [] (const juce::String& address) { return corvanta::openUri (address); };
    s.copyToClipboard = [] (const juce::String& text) { juce::SystemClipboard::copyTextToClipboard (text); };
    return s;
}

void Page::report (const juce::var& args, const corvanta::WebView::NativeFunctionCompletion& completion)
{
    if (onReport)
        onReport (args);
    // Answers with an empty var whether or not a receiver is installed, so the page's call never
    // waits on it.
    completion (juce::var());
}

void Page::reveal (const corvanta::WebView::NativeFunctionCompletion& completion)
{
    // The folders are set before the Page exists and never change afterwards.
    const auto folder = engine->paths.data;
    // Created first so there is a folder to show. A failure to create it is ignored and the reply
    // is still ok.
    [[maybe_unused]] const auto created = corvanta::createFolder (folder);
    // Outside a live system, as in the sandbox, nothing is opened, but the action still succeeds.
    if (engine->liveSystem && services.reveal)
        services.reveal (folder);
    completion (reply (true, {}));
}

void Page::support (const juce::var& args, const corvanta::WebView::NativeFunctionCompletion& completion)
{
    namespace support = corvanta::support;
    const auto subjectLine = support::subject (args["subject"].toString());

    juce::String body;
    {
        const juce::ScopedLock sl (engine->lock);
        body = support::body (args["message"].toString(), engine->profile["name"].toString(),
                              engine->profile["email"].toString(), subjectLine,
                              juce::SystemStats::getOperatingSystemName(), juce::SystemStats::getNumCpus());
    }
    // The recipient is read in its own lock scope, separately from the body.
    juce::String recipient;
    {
        const juce::ScopedLock sl (engine->lock);
        recipient = engine->catalog.supportEmail;
    }

    if (support::isUsableRecipient (recipient))
    {
        // A live run whose mail address opens nothing copies the message instead of losing it.
        const bool mailed = ! engine->liveSystem
                            || (services.openAddress
                                && services.openAddress (support::mailtoAddress (recipient, subjectLine, body)));
        if (mailed)
        {
            completion (reply (true, corvanta::appMessages::mailOpensPrefix + recipient + "."));
            return;
        }
    }

    // Reached when the recipient is unusable or mailing failed. Live runs put subject and body on
    // the system clipboard. Other runs keep only the body, in engine->clipboardText.
    if (engine->liveSystem)
    {
        if (services.copyToClipboard)
            services.copyToClipboard (subjectLine + "\n\n" + body);
    }
    else
    {
        const juce::ScopedLock sl (engine->lock);
        engine->clipboardText = body;
    }
    // Still answered ok: the message is copied instead of mailed, not lost.
    completion (reply (true, corvanta::appMessages::messageCopied));
}
