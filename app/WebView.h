#pragma once

#include "ReloadAfterCrash.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvanta
{
// The system web view as a component: serves pages from a resource provider, offers native
// functions to the page through `window.__JUCE__` and sends it events. The page-side wire format
// lives here; everything that touches the platform's web view sits behind `WebView::Platform`.
class WebView : public juce::Component
{
public:
    // One page file: its bytes and MIME type.
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    // Message thread; the path under the root, query included, beginning with "/".
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    // Message thread; answers by calling the completion at most once, now or later.
    using NativeFunction = std::function<void (const juce::Array<juce::var>& params, NativeFunctionCompletion)>;
    // Message thread; `ok` false when the script threw (`value` then holds its error text) or no
    // value came back (`value` void: the page's process ended, or the value has no JSON form).
    using EvaluationCallback = std::function<void (bool ok, const juce::var& value)>;

    class Options
    {
    public:
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const;
        // No origin other than the root's own is ever allowed.
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider) const;
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;

        bool nativeIntegration() const { return integration; }
        bool keepsPageLoaded() const { return keepLoaded; }
        const ResourceProvider& resourceProvider() const { return provider; }
        const std::map<juce::String, NativeFunction>& nativeFunctions() const { return functions; }

    private:
        bool integration = false, keepLoaded = false;
        ResourceProvider provider;
        std::map<juce::String, NativeFunction> functions;
    };

    // The platform's web view. Every call comes on the message thread.
    class Platform
    {
    public:
        virtual ~Platform() = default;
        virtual void goToURL (const juce::String& url) = 0;
        // Runs a script in the page; the callback may be empty.
        virtual void evaluateJavascript (const juce::String& script, EvaluationCallback callback) = 0;
        // The component that shows the platform's view, added as a child filling the WebView; may be null.
        virtual juce::Component* viewComponent() = 0;
    };

    // Builds the platform's web view for this WebView. Message thread.
    using PlatformFactory = std::function<std::unique_ptr<Platform> (WebView&)>;

    // Message thread. An empty factory builds this system's own web view.
    explicit WebView (const Options& options, const PlatformFactory& factory = {});
    ~WebView() override;

    // The address under which the resource provider answers; "/" is its root path.
    static juce::String getResourceProviderRoot();

    void goToURL (const juce::String& url);

    // Sends one event to the page when this component's own visibility flag is set; dropped otherwise.
    // While a page loads, events are held and handed over, in order, once it has loaded: its
    // script adds its listeners only as it runs.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = {});

    // Message thread: told the address each time a page has finished loading.
    std::function<void (const juce::String& url)> onPageFinishedLoading;

    // Message thread: told that the web view's process ended. When empty, the page is loaded again
    // after a pause that grows with each end, and no longer once it has ended too often.
    std::function<void()> onProcessEnded;

    // The user script that gives the page `window.__JUCE__`, for the named native functions.
    static juce::String bridgeScript (const juce::StringArray& functionNames);
    // The script that hands one event to the page's listeners.
    static juce::String eventScript (const juce::String& eventId, const juce::var& payload);
    // The user script that passes the page's console messages and uncaught errors to the host.
    static juce::String consoleScript();

    const Options& getOptions() const { return options; }
    Platform* getPlatform() const { return platform.get(); }

    // Called by the platform, message thread: the resource for a path under the root.
    std::optional<Resource> serveResource (const juce::String& path) const;
    // Called by the platform, message thread: one message of the page, {eventId, payload} as JSON text.
    void handleMessageFromPage (const juce::String& json);
    // Called by the platform, message thread, also for loads that the page starts itself.
    void pageStartedLoading();
    // Called by the platform, message thread.
    void pageFinishedLoading (const juce::String& url);
    // Called by the platform, message thread: the web view's process ended, for the reason given.
    // Every state lives in the engine: loading the page again loses only what the page showed (ticks, a dialog).
    // Until a page loads again, events wait as during a load.
    void processEnded (const juce::String& reason);
    // Called by the platform, message thread: one console message or uncaught error of the page,
    // written to standard error so that a fault in the page shows in every run.
    void handleConsoleMessageFromPage (const juce::String& text);

    void resized() override;
    void visibilityChanged() override;

private:
    void invoke (const juce::var& payload);
    void send (const juce::String& eventId, const juce::String& script);
    void reloadAfterCrash();

    // Runs the one pending reload after a process end; stopped with the view.
    struct ReloadTimer final : juce::Timer
    {
        std::function<void()> due;
        void timerCallback() override
        {
            stopTimer();
            due();
        }
    };

    Options options;
    std::unique_ptr<Platform> platform;
    juce::String lastUrl;
    bool unloaded = false;
    // Counts the pages loaded: an answer goes only to the page that asked, since each numbers its calls from 1.
    juce::uint64 pageNumber = 0;
    // From a load's start to its end: events wait in `held`, at most `maxHeldEvents` of them.
    bool loading = false;
    std::vector<std::pair<juce::String, juce::String>> held;
    static constexpr size_t maxHeldEvents = 1000;
    // From an end of the web view's process until the next load starts.
    bool processGone = false;
    ReloadAfterCrash reloads { ReloadAfterCrash::windowFromEnvironment() };
    ReloadTimer reloadTimer;

    JUCE_DECLARE_NON_COPYABLE (WebView)
};

// This system's web view (defined in the platform's own unit).
std::unique_ptr<WebView::Platform> createNativeWebView (WebView& owner);
} // namespace corvanta
