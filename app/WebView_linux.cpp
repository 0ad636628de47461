#include "Gtk_linux.h"
#include "JsonReader.h"
#include "Utf8.h"
#include "WebView.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtk/gtkx.h>

namespace corvanta
{
namespace
{
constexpr const char* scheme = "corvanta";
constexpr const char* ownerKey = "corvanta-web-view";
constexpr const char* messageHandler = "__juce__";
constexpr const char* consoleHandler = "__console__";

class LinuxWebView;
juce::Array<LinuxWebView*> liveViews;

// Without a GPU render node, GL runs in software: composing on the CPU then costs less time and memory.
bool hasGpu()
{
    return juce::File ("/dev/dri").findChildFiles (juce::File::findFiles, false, "renderD*").size() > 0;
}

void answerSchemeRequest (WebKitURISchemeRequest* request, gpointer);

// One ephemeral context for every view: nothing is written to disk, and the page scheme is ours.
WebKitWebContext* sharedContext()
{
    static WebKitWebContext* context = []
    {
        auto* c = webkit_web_context_new_ephemeral();
        // The sandbox stays at its default, off: the view shows only this program's own page, from
        // memory, and no navigation leaves it. Turning it on would not keep WebKit's launcher from
        // ending the program when a new web process dies before its start-up handshake: every
        // launch waits for that handshake, sandboxed or not.
        // The page is one document from memory: no caches to keep.
        webkit_web_context_set_cache_model (c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme (c, scheme, answerSchemeRequest, nullptr, nullptr);
        auto* security = webkit_web_context_get_security_manager (c);
        webkit_security_manager_register_uri_scheme_as_secure (security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled (security, scheme);
        return c;
    }();
    return context;
}

// An evaluation waiting for its answer; owns the caller's callback.
struct PendingEvaluation
{
    WebView::EvaluationCallback callback;
};

class LinuxWebView final : public WebView::Platform
{
public:
    explicit LinuxWebView (WebView& o) : owner (o)
    {
        if (! gtk::ensureRunning())
            return;

        cancellable = g_cancellable_new();
        contentManager = webkit_user_content_manager_new();
        addUserScript (WebView::consoleScript());
        webkit_user_content_manager_register_script_message_handler (contentManager, consoleHandler);
        g_signal_connect (contentManager, "script-message-received::__console__", G_CALLBACK (consoleMessageReceived),
                          this);
        const auto& options = owner.getOptions();
        if (options.nativeIntegration())
        {
            juce::StringArray names;
            for (const auto& entry : options.nativeFunctions())
                names.add (entry.first);
            addUserScript (WebView::bridgeScript (names));
            webkit_user_content_manager_register_script_message_handler (contentManager, messageHandler);
            g_signal_connect (contentManager, "script-message-received::__juce__", G_CALLBACK (messageReceived), this);
        }

        view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(),
                                              "user-content-manager", contentManager, nullptr));
        g_object_ref_sink (view);
        if (! hasGpu())
            webkit_settings_set_hardware_acceleration_policy (webkit_web_view_get_settings (view),
                                                              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        g_object_set_data (G_OBJECT (view), ownerKey, this);
        g_signal_connect (view, "load-changed", G_CALLBACK (loadChanged), this);
        g_signal_connect (view, "decide-policy", G_CALLBACK (decidePolicy), this);
        g_signal_connect (view, "web-process-terminated", G_CALLBACK (processTerminated), this);

        // The window's own colour behind the page while it loads.
        const GdkRGBA background { 232.0 / 255.0, 224.0 / 255.0, 210.0 / 255.0, 1.0 };
        webkit_web_view_set_background_color (view, &background);

        plug = gtk_plug_new (0);
        g_object_add_weak_pointer (G_OBJECT (plug), reinterpret_cast<gpointer*> (&plug));
        gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
        gtk_widget_show_all (plug);
        // The plug's focus starts on the view, so the keyboard reaches the page as soon as the window has it.
        gtk_widget_grab_focus (GTK_WIDGET (view));

        embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug)), true, false);
        liveViews.add (this);
    }

    ~LinuxWebView() override
    {
        liveViews.removeFirstMatchingValue (this);
        if (cancellable != nullptr)
        {
            g_cancellable_cancel (cancellable);
            g_object_unref (cancellable);
        }
        // No callback may reach this object once its destruction has begun.
        if (contentManager != nullptr)
        {
            g_signal_handlers_disconnect_by_data (contentManager, this);
            g_object_unref (contentManager);
        }
        if (view != nullptr)
        {
            g_signal_handlers_disconnect_by_data (view, this);
            g_object_set_data (G_OBJECT (view), ownerKey, nullptr);
        }
        if (embed != nullptr)
            embed->removeClient();
        embed.reset();
        // GTK may already have destroyed the plug when its window was taken away.
        if (plug != nullptr)
        {
            g_object_remove_weak_pointer (G_OBJECT (plug), reinterpret_cast<gpointer*> (&plug));
            gtk_widget_destroy (plug);
        }
        if (view != nullptr)
            g_object_unref (view);
    }

    void goToURL (const juce::String& url) override
    {
        if (view != nullptr)
            webkit_web_view_load_uri (view, url.toRawUTF8());
    }

    void evaluateJavascript (const juce::String& script, WebView::EvaluationCallback callback) override
    {
        if (view == nullptr)
        {
            if (callback)
                callback (false, {});
            return;
        }
        if (! callback)
        {
            webkit_web_view_evaluate_javascript (view, script.toRawUTF8(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            return;
        }
        auto* pending = new PendingEvaluation { std::move (callback) };
        webkit_web_view_evaluate_javascript (view, script.toRawUTF8(), -1, nullptr, nullptr, cancellable,
                                             evaluated, pending);
    }

    juce::Component* viewComponent() override { return embed.get(); }

    WebKitWebView* webKitView() const { return view; }
    WebView& getOwner() const { return owner; }

    static LinuxWebView* ownerOf (WebKitWebView* webView)
    {
        return webView == nullptr ? nullptr
                                  : static_cast<LinuxWebView*> (g_object_get_data (G_OBJECT (webView), ownerKey));
    }

private:
    // Into the top frame, before the page's own scripts run.
    void addUserScript (const juce::String& source)
    {
        auto* script = webkit_user_script_new (source.toRawUTF8(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script (contentManager, script);
        webkit_user_script_unref (script);
    }

    // The text of a message that the page posted, or nothing when it is not a text.
    static std::optional<juce::String> textOf (WebKitJavascriptResult* result)
    {
        auto* value = webkit_javascript_result_get_js_value (result);
        if (! jsc_value_is_string (value))
            return std::nullopt;
        auto* text = jsc_value_to_string (value);
        auto string = corvanta::utf8::decode (text);
        g_free (text);
        return string;
    }

    // Message thread.
    static void messageReceived (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        if (const auto json = textOf (result))
            static_cast<LinuxWebView*> (data)->owner.handleMessageFromPage (*json);
    }

    // Message thread.
    static void consoleMessageReceived (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        if (const auto text = textOf (result))
            static_cast<LinuxWebView*> (data)->owner.handleConsoleMessageFromPage (*text);
    }

    // Message thread. A load that fails still ends with WEBKIT_LOAD_FINISHED.
    static void loadChanged (WebKitWebView* webView, WebKitLoadEvent event, gpointer data)
    {
        if (event == WEBKIT_LOAD_STARTED)
            static_cast<LinuxWebView*> (data)->owner.pageStartedLoading();
        else if (event == WEBKIT_LOAD_FINISHED)
            static_cast<LinuxWebView*> (data)->owner.pageFinishedLoading (
                corvanta::utf8::decode (webkit_web_view_get_uri (webView)));
    }

    // Message thread: no frame ever leaves the page's own root, so no other document reaches the bridge.
    static gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const auto uri = corvanta::utf8::decode (webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
            && (uri.startsWith (WebView::getResourceProviderRoot()) || uri == "about:blank"))
            return FALSE;
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    // Message thread: the view keeps its last frame and answers nothing until a page loads again.
    static void processTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
    {
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                               : "terminated";
        static_cast<LinuxWebView*> (data)->owner.processEnded (why);
    }

    static void evaluated (GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<PendingEvaluation> pending (static_cast<PendingEvaluation*> (data));
        GError* error = nullptr;
        auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);
        if (error != nullptr)
        {
            // A cancelled evaluation belongs to a view that is gone: its caller may be gone too.
            const bool cancelled = g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            // WebKit gives this error, not a reason, when no value came back: the page's process
            // ended before it answered (or the value has no JSON form).
            const bool noValue = g_error_matches (error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT);
            const auto message = corvanta::utf8::decode (error->message);
            g_error_free (error);
            if (! cancelled)
                pending->callback (false, noValue ? juce::var() : juce::var (message));
            return;
        }
        juce::var answer;
        if (value != nullptr && ! jsc_value_is_undefined (value))
        {
            if (auto* json = jsc_value_to_json (value, 0))
            {
                answer = corvanta::json::parseValue (json);
                g_free (json);
            }
        }
        if (value != nullptr)
            g_object_unref (value);
        pending->callback (true, answer);
    }

    WebView& owner;
    GCancellable* cancellable = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr; // weak: cleared when GTK destroys it
    std::unique_ptr<juce::XEmbedComponent> embed;
};

void finishWith (WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
                 const char* reason, const juce::String& mimeType)
{
    auto* response = webkit_uri_scheme_response_new (stream, length);
    webkit_uri_scheme_response_set_status (response, (guint) status, reason);
    webkit_uri_scheme_response_set_content_type (response, mimeType.toRawUTF8());
    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Content-Type", mimeType.toRawUTF8());
    soup_message_headers_append (headers, "Content-Length", juce::String (length).toRawUTF8());
    soup_message_headers_append (headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers (response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
}

// Message thread: every request under the root, answered from the owner's resource provider.
void answerSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    auto* self = LinuxWebView::ownerOf (webkit_uri_scheme_request_get_web_view (request));
    // The whole address, query included: the path alone would drop it.
    const auto uri = corvanta::utf8::decode (webkit_uri_scheme_request_get_uri (request));
    const auto root = WebView::getResourceProviderRoot();

    // The path keeps the root's closing "/": another host under the scheme is never served.
    std::optional<WebView::Resource> resource;
    if (self != nullptr && uri.startsWith (root))
        resource = self->getOwner().serveResource (uri.substring (root.length() - 1));

    if (! resource)
    {
        auto* empty = g_memory_input_stream_new();
        finishWith (request, empty, 0, 404, "Not Found", "text/plain");
        g_object_unref (empty);
        return;
    }

    const auto size = resource->data.size();
    auto* bytes = g_bytes_new (resource->data.data(), size);
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    g_bytes_unref (bytes);
    finishWith (request, stream, (gint64) size, 200, "OK", resource->mimeType);
    g_object_unref (stream);
}
} // namespace

std::unique_ptr<WebView::Platform> createNativeWebView (WebView& owner)
{
    return std::make_unique<LinuxWebView> (owner);
}

namespace gtk
{
WebKitWebView* findWebView (void* nativeWindowHandle)
{
    if (nativeWindowHandle == nullptr)
        return nullptr;
    for (auto* live : liveViews)
        if (auto* peer = live->getOwner().getPeer())
            if (peer->getNativeHandle() == nativeWindowHandle && live->webKitView() != nullptr)
                return live->webKitView();
    return nullptr;
}
} // namespace gtk
} // namespace corvanta
