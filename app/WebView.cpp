#include "WebView.h"

#include "JsonReader.h"
#include "JsonWriter.h"

#include <cstdio>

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

// Console messages, uncaught errors, unhandled rejections and blocked loads, each as one line of
// text to the "__console__" message handler; the console still does what it did.
constexpr const char* consoleTemplate = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.__console__ || window.__corvantaConsole) return;
  window.__corvantaConsole = true;
  function describe(value) {
    if (value instanceof Error) return value.stack ? String(value) + "\n" + value.stack : String(value);
    if (typeof value === "string") return value;
    try { var text = JSON.stringify(value); if (text !== undefined) return text; } catch (e) {}
    return String(value);
  }
  function send(kind, values) {
    try { handlers.__console__.postMessage(kind + ": " + Array.prototype.map.call(values, describe).join(" ")); } catch (e) {}
  }
  ["log", "info", "warn", "error", "debug"].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      send("console." + level, arguments);
      if (typeof original === "function") return original.apply(console, arguments);
    };
  });
  window.addEventListener("error", function (event) {
    var where = event.filename ? " (" + event.filename + ":" + event.lineno + ":" + event.colno + ")" : "";
    send("uncaught error", [event.error instanceof Error ? event.error : event.message + where]);
  });
  window.addEventListener("unhandledrejection", function (event) { send("unhandled rejection", [event.reason]); });
  document.addEventListener("securitypolicyviolation", function (event) {
    send("blocked by the content-security policy", [event.violatedDirective + " " + event.blockedURI]);
  });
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
    reloadTimer.due = [this] { reloadAfterCrash(); };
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
    if (platform == nullptr)
        return;
    loading = true;
    processGone = false;
    ++pageNumber;
    platform->goToURL (url);
}

void WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! isVisible() || platform == nullptr)
        return;
    auto script = eventScript (eventId.toString(), payload);
    if (! loading)
        send (eventId.toString(), script);
    else if (held.size() < maxHeldEvents)
        held.emplace_back (eventId.toString(), std::move (script));
}

void WebView::send (const juce::String& eventId, const juce::String& script)
{
    // An event that throws in the page would otherwise vanish without a trace. One that got no
    // answer at all lost its page's process, whose end is reported on its own.
    platform->evaluateJavascript (script, [eventId] (bool ok, const juce::var& error)
    {
        if (ok || error.isVoid())
            return;
        std::fprintf (stderr, "Corvanta: the page did not take the event %s: %s\n", eventId.toRawUTF8(),
                      error.toString().toRawUTF8());
    });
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
    return juce::String (bridgeTemplate).replace ("%FUNCTIONS%", writeJson (names));
}

juce::String WebView::consoleScript()
{
    return consoleTemplate;
}

juce::String WebView::eventScript (const juce::String& eventId, const juce::var& payload)
{
    // The payload goes over as strict JSON text inside a string literal: one escaping path for
    // every value, which the page's JSON.parse accepts whatever the text holds.
    return "window.__JUCE__.backend.emitByBackend(" + quoteJson (eventId) + ", " + quoteJson (writeJson (payload))
           + ");";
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
    NativeFunctionCompletion completion =
        [safe = SafePointer<WebView> (this), resultId, answered, asker = pageNumber] (juce::var result)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        // A call is answered at most once, never by a view that is gone, and never to a later page.
        if (*answered || safe == nullptr || safe->pageNumber != asker)
            return;
        *answered = true;
        auto* object = new juce::DynamicObject();
        object->setProperty ("promiseId", resultId);
        object->setProperty ("result", result);
        safe->emitEventIfBrowserIsVisible (completeEvent, juce::var (object));
    };
    found->second (params, std::move (completion));
}

void WebView::pageStartedLoading()
{
    loading = true;
    processGone = false;
    ++pageNumber;
}

void WebView::pageFinishedLoading (const juce::String& url)
{
    // A load cut short by its process's end has no page to take the events.
    if (processGone)
        return;
    loading = false;
    auto waiting = std::move (held);
    held.clear();
    if (platform != nullptr)
        for (const auto& [eventId, script] : waiting)
            send (eventId, script);
    if (onPageFinishedLoading)
        onPageFinishedLoading (url);
}

void WebView::processEnded (const juce::String& reason)
{
    JUCE_ASSERT_MESSAGE_THREAD
    processGone = true;
    loading = true;
    // Answers still owed to the ended page must not reach the next one, whose call numbers start again.
    ++pageNumber;
    if (onProcessEnded)
    {
        std::fprintf (stderr, "Corvanta: the web view's process ended (%s).\n", reason.toRawUTF8());
        std::fflush (stderr);
        onProcessEnded();
        return;
    }
    const bool gaveUpBefore = reloads.gaveUp();
    const auto delayMs = reloads.processEnded ((juce::int64) juce::Time::getMillisecondCounterHiRes());
    if (gaveUpBefore)
    {
        std::fprintf (stderr, "Corvanta: the web view's process ended (%s).\n", reason.toRawUTF8());
        std::fflush (stderr);
        return;
    }
    if (! delayMs)
    {
        reloadTimer.stopTimer();
        std::fprintf (stderr,
                      "Corvanta: the web view's process ended (%s), %d times within a minute: the page is not "
                      "loaded again. Close the window and start Corvanta again.\n",
                      reason.toRawUTF8(), ReloadAfterCrash::reloadsPerWindow + 1);
        std::fflush (stderr);
        return;
    }
    std::fprintf (stderr, "Corvanta: the web view's process ended (%s): loading the page again in %.1f s.\n",
                  reason.toRawUTF8(), (double) *delayMs / 1000.0);
    std::fflush (stderr);
    // Never at once, and one reload at a time: an end during the pause moves the reload to the
    // longer pause.
    reloadTimer.startTimer ((int) *delayMs);
}

void WebView::reloadAfterCrash()
{
    // A hidden view that dropped its page loads it when shown again.
    if (lastUrl.isNotEmpty() && ! unloaded)
        goToURL (lastUrl);
}

void WebView::handleConsoleMessageFromPage (const juce::String& text)
{
    std::fprintf (stderr, "Corvanta page: %s\n", text.toRawUTF8());
    std::fflush (stderr);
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
        // After a process end, the pending reload loads the page, or nothing does once given up.
        if (! reloadTimer.isTimerRunning() && ! reloads.gaveUp())
            platform->goToURL (lastUrl);
    }
}
} // namespace corvanta
