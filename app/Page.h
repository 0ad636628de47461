#pragma once

#include "WebView.h"

#include "Engine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

// The main window's content: the web view, the page bridge and the one-thread pool on which
// every engine action and state snapshot runs, strictly in the order queued.
class Page : public juce::Component
{
public:
    // Message thread. An empty factory builds this system's own web view.
    explicit Page (Engine& engine, const corvanta::WebView::PlatformFactory& platform = {});
    // Message thread: drops queued jobs, waits for a running one (without limit: it is never
    // killed), then goes. An owner that needs a bound drains the pool first.
    ~Page() override;
    void resized() override;

    corvanta::WebView::Options options();

    // Message thread: one page file for a path under the root, or nothing (answered 404).
    static std::optional<corvanta::WebView::Resource> resourceProvider (const juce::String& path);

    // Message thread: the native function "kx". Host actions answer at once; others go to the pool.
    void nativeFunction (const juce::Array<juce::var>& params, corvanta::WebView::NativeFunctionCompletion completion);

    // Message thread: hands one engine action to the pool; its answer comes back on the message thread.
    void call (const juce::Array<juce::var>& params, corvanta::WebView::NativeFunctionCompletion completion);

    // Any thread, engine lock not held: queues one state snapshot, sent as "kxState".
    void push();

    // Any thread, engine lock not held: sends one notice as "kxToast", past the pool.
    void toast (const juce::String& message, bool bad);

    // Message thread: drops the pool's queued jobs, asks a running one to stop and waits at most
    // `patienceMs` (-1: without limit) for it. False when it still runs: it is never killed, and
    // it still uses the engine and the pool.
    [[nodiscard]] static bool drain (juce::ThreadPool& jobs, int patienceMs);

    // The host's reply {ok, message}.
    static juce::var reply (bool ok, const juce::String& message);

    // The desktop services the host actions use; message thread, engine lock not held.
    struct Services
    {
        std::function<void (const juce::File& folder)> reveal;
        // Whether the address went to an application (false when none handles it).
        std::function<bool (const juce::String& address)> openAddress;
        std::function<void (const juce::String& text)> copyToClipboard;
    };
    // This system's services: GIO and the system clipboard, never a shell.
    static Services systemServices();

    // Message thread: receiver of the page's interface-check report; empty unless that check runs.
    std::function<void (const juce::var&)> onReport;
    Engine* const engine;
    juce::ThreadPool pool { 1 };
    corvanta::WebView browser;
    Services services = systemServices();

private:
    // Host actions, message thread, answered through the completion before returning.
    void report (const juce::var& args, const corvanta::WebView::NativeFunctionCompletion& completion);
    void reveal (const corvanta::WebView::NativeFunctionCompletion& completion);
    void support (const juce::var& args, const corvanta::WebView::NativeFunctionCompletion& completion);

    // Created once on the message thread; other threads only copy it.
    const SafePointer<Page> self;

    JUCE_DECLARE_NON_COPYABLE (Page)
};
