/*
 * Bridges the web page and the engine. The page calls the native function "kx" with an action name
 * and its arguments. Host actions are answered directly on the message thread; every other action
 * runs one at a time on the single-thread pool, and its answer is posted back to the message
 * thread. State snapshots use the same pool, so each follows the actions queued before it, while
 * toasts skip the pool. Every posted callback checks the page's SafePointer, so a result arriving
 * after the page is gone is dropped.
 */
#include "Page.h"

#include <cstdio>

namespace
{
const juce::Identifier stateEvent { "kxState" };
const juce::Identifier toastEvent { "kxToast" };

// The action is the first parameter as text. With no parameters it is empty and falls through to
// the engine.
juce::String actionOf (const juce::Array<juce::var>& params)
{
    return params.isEmpty() ? juce::String() : params.getReference (0).toString();
}

// The second parameter, or a void var when the page sent fewer than two.
juce::var argumentsOf (const juce::Array<juce::var>& params)
{
    return params.size() < 2 ? juce::var() : params.getReference (1);
}
} // namespace

Page::Page (Engine& e, const corvanta::WebView::PlatformFactory& platform)
    : engine (&e), browser (options(), platform), self (this)
{
    addAndMakeVisible (browser);
    setSize (1500, 1000);
}

Page::~Page()
{
    // Waits up to 30 seconds first. If an action still runs, one line goes to stderr and the wait
    // continues without limit.
    if (drain (pool, 30000))
        return;
    // Still running: wait it out, since the pool's own destructor would kill its thread,
    // possibly while the action holds the engine lock.
    std::fprintf (stderr, "Corvanta: waiting for an engine action to finish before closing.\n");
    [[maybe_unused]] const bool done = drain (pool, -1);
}

bool Page::drain (juce::ThreadPool& jobs, int patienceMs)
{
    // Queued jobs go unrun; a running engine action is asked to stop and waited for.
    return jobs.removeAllJobs (true, patienceMs);
}

void Page::resized()
{
    browser.setBounds (getLocalBounds());
}

corvanta::WebView::Options Page::options()
{
    return corvanta::WebView::Options()
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider (&Page::resourceProvider)
        .withNativeFunction ("kx", [this] (const juce::Array<juce::var>& params,
                                           corvanta::WebView::NativeFunctionCompletion completion)
                             { nativeFunction (params, std::move (completion)); });
}

void Page::nativeFunction (const juce::Array<juce::var>& params, corvanta::WebView::NativeFunctionCompletion completion)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto action = actionOf (params);
    if (action == "report")
        report (argumentsOf (params), completion);
    else if (action == "reveal")
        reveal (completion);
    else if (action == "support")
        support (argumentsOf (params), completion);
    else
        call (params, std::move (completion));
}

void Page::call (const juce::Array<juce::var>& params, corvanta::WebView::NativeFunctionCompletion completion)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pool.addJob ([weak = self, e = engine, action = actionOf (params), args = argumentsOf (params),
                  completion = std::move (completion)]() mutable
                 {
                     // Pool thread, engine lock not held: the handler takes it itself.
                     auto result = e->handle (action, args);
                     juce::MessageManager::callAsync (
                         [weak, result = std::move (result), completion = std::move (completion)]
                         {
                             // When the page is gone, the completion is dropped unanswered.
                             if (weak != nullptr)
                                 completion (result);
                         });
                 });
}

void Page::push()
{
    // Queued behind any pending actions, so the state sent reflects every action queued before it.
    pool.addJob ([weak = self, e = engine]
                 {
                     // Pool thread: the state is built under the engine lock inside state().
                     auto document = e->state();
                     juce::MessageManager::callAsync ([weak, document = std::move (document)]
                                                      {
                                                          if (auto* page = weak.getComponent())
                                                              page->browser.emitEventIfBrowserIsVisible (stateEvent, document);
                                                      });
                 });
}

void Page::toast (const juce::String& message, bool bad)
{
    auto* notice = new juce::DynamicObject();
    notice->setProperty ("message", message);
    notice->setProperty ("bad", bad);
    // Posted straight to the message thread, so a long engine action on the pool never delays a
    // notice.
    juce::MessageManager::callAsync ([weak = self, payload = juce::var (notice)]
                                     {
                                         if (auto* page = weak.getComponent())
                                             page->browser.emitEventIfBrowserIsVisible (toastEvent, payload);
                                     });
}

juce::var Page::reply (bool ok, const juce::String& message)
{
    // Example: reply (true, "") gives {ok: true, message: ""}.
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", ok);
    object->setProperty ("message", message);
    return juce::var (object);
}
