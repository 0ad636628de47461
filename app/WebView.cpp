#include "WebView.h"

#include "JsonReader.h"

namespace corvanta
{
namespace
{
const juce::Identifier invokeEvent { "__juce__invoke" };
const juce::Identifier completeEvent { "__juce__complete" };

// The page side of the bridge. Host to page: emitByBackend with the payload as JSON text;
// page to host: one JSON text {eventId, payload} posted to the "__juce__" message handler.
constexpr const char* bridgeTemplate = R"JS((function () {
  if (window.__JUCE__) return;
  var listeners = new Map();
  function post(text) { window.webkit.messageHandlers.__juce__.postMessage(text); }
  window.__JUCE__ = {
    initialisationData: { __juce__functions: %FUNCTIONS% },
    backend: {
      addEventListener: function (eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Set());
        listeners.get(eventId).add(fn);
        return [eventId, fn];
      },
      removeEventListener: function (token) {
        var set = listeners.get(token[0]);
        if (set) set.delete(token[1]);
      },
      emitEvent: function (eventId, payload) {
        post(JSON.stringify({ eventId: eventId, payload: payload }));
      },
      emitByBackend: function (eventId, text) {
        var payload = JSON.parse(text);
        var set = listeners.get(eventId);
        if (!set) return;
        Array.from(set).forEach(function (fn) {
          try { fn(payload); } catch (e) { console.error(e); }
        });
      }
    }
  };
})();)JS";
} // namespace

WebView::Options WebView::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.integration = enabled;
    return copy;
}

WebView::Options WebView::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepLoaded = true;
    return copy;
}

WebView::Options WebView::Options::withResourceProvider (ResourceProvider p) const
{
    auto copy = *this;
    copy.provider = std::move (p);
    return copy;
}

WebView::Options WebView::Options::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    // Registering one name twice is a programming error.
    jassert (functions.count (name.toString()) == 0);
    auto copy = *this;
    copy.functions[name.toString()] = std::move (function);
    return copy;
}

WebView::WebView (const Options& o, const PlatformFactory& factory) : options (o)
{
    platform = factory ? factory (*this) : createNativeWebView (*this);
    if (platform != nullptr)
        if (auto* view = platform->viewComponent())
            addAndMakeVisible (view);
}

WebView::~WebView()
{
    platform.reset();
}

juce::String WebView::getResourceProviderRoot()
{
    return "corvanta://app/";
}

void WebView::goToURL (const juce::String& url)
{
    lastUrl = url;
    unloaded = false;
    if (platform != nullptr)
        platform->goToURL (url);
}

void WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (isVisible() && platform != nullptr)
        platform->evaluateJavascript (eventScript (eventId.toString(), payload), {});
}

void WebView::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    if (platform != nullptr)
        platform->evaluateJavascript (script, std::move (callback));
    else if (callback)
        callback (false, {});
}

juce::String WebView::bridgeScript (const juce::StringArray& functionNames)
{
    juce::Array<juce::var> names;
    for (const auto& name : functionNames)
        names.add (name);
    return juce::String (bridgeTemplate).replace ("%FUNCTIONS%", juce::JSON::toString (names, true));
}

juce::String WebView::eventScript (const juce::String& eventId, const juce::var& payload)
{
    // The payload goes over as JSON text inside a string literal: one escaping path for every value.
    const auto text = juce::JSON::toString (payload, true);
    return "window.__JUCE__.backend.emitByBackend(" + juce::JSON::toString (eventId) + ", "
           + juce::JSON::toString (text) + ");";
}

std::optional<WebView::Resource> WebView::serveResource (const juce::String& path) const
{
    if (! options.resourceProvider())
        return std::nullopt;
    return options.resourceProvider() (path);
}

void WebView::handleMessageFromPage (const juce::String& json)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto message = corvanta::json::parse (json);
    if (message.getDynamicObject() == nullptr)
        return;
    if (message["eventId"].toString() == invokeEvent.toString())
        invoke (message["payload"]);
}

void WebView::invoke (const juce::var& payload)
{
    if (payload.getDynamicObject() == nullptr)
        return;
    const auto& functions = options.nativeFunctions();
    const auto found = functions.find (payload["name"].toString());
    if (found == functions.end())
        return;

    juce::Array<juce::var> params;
    if (const auto* array = payload["params"].getArray())
        params = *array;

    const juce::var resultId = payload["resultId"];
    auto answered = std::make_shared<bool> (false);
    NativeFunctionCompletion completion = [safe = SafePointer<WebView> (this), resultId, answered] (juce::var result)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        // A call is answered at most once, and never by a view that is gone.
        if (*answered || safe == nullptr)
            return;
        *answered = true;
        auto* object = new juce::DynamicObject();
        object->setProperty ("promiseId", resultId);
        object->setProperty ("result", result);
        safe->emitEventIfBrowserIsVisible (completeEvent, juce::var (object));
    };
    found->second (params, std::move (completion));
}

void WebView::pageFinishedLoading (const juce::String& url)
{
    if (onPageFinishedLoading)
        onPageFinishedLoading (url);
}

void WebView::resized()
{
    if (platform != nullptr)
        if (auto* view = platform->viewComponent())
            view->setBounds (getLocalBounds());
}

void WebView::visibilityChanged()
{
    if (options.keepsPageLoaded() || platform == nullptr)
        return;
    // Without keep-loaded, a hidden view drops its page and loads it again when shown.
    if (! isVisible() && lastUrl.isNotEmpty() && ! unloaded)
    {
        unloaded = true;
        platform->goToURL ("about:blank");
    }
    else if (isVisible() && unloaded)
    {
        unloaded = false;
        platform->goToURL (lastUrl);
    }
}
} // namespace corvanta
