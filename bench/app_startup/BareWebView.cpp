// The baseline for the start-up benchmark: a bare GTK window with a WebKitGTK view that loads
// the same page files from the same compiled-in table, with no framework and no engine.
// Prints "load-finished <ms since process start>" when the page has loaded.
#include "CorvantaUI.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <string>
#include <unistd.h>

namespace
{
// Field 22 of /proc/self/stat is the process start in clock ticks since boot, and /proc/uptime
// gives seconds since boot. The result is (uptime - start / ticks per second) * 1000. With uptime
// 1234.50 and start 123400 at 100 ticks per second: (1234.50 - 1234.00) * 1000 = 500 ms.
double millisecondsSinceProcessStart()
{
    char stat[4096] = {};
    if (FILE* f = std::fopen ("/proc/self/stat", "r"))
    {
        const size_t n = std::fread (stat, 1, sizeof (stat) - 1, f);
        stat[n] = 0;
        std::fclose (f);
    }
    // The search starts at the last ')' because the command name in parentheses may hold spaces or
    // ')'. The ')' ends field 2, and each following space begins the next field. If the stat file
    // cannot be read, p is null and the start stays 0.
    const char* p = std::strrchr (stat, ')');
    long long startTicks = 0;
    for (int field = 2; p != nullptr && *p != 0 && field < 22; ++p)
        if (*p == ' ' && ++field == 22)
            startTicks = std::atoll (p + 1);
    double uptime = 0;
    if (FILE* f = std::fopen ("/proc/uptime", "r"))
    {
        if (std::fscanf (f, "%lf", &uptime) != 1)
            uptime = 0;
        std::fclose (f);
    }
    return (uptime - (double) startTicks / (double) sysconf (_SC_CLK_TCK)) * 1000.0;
}

// The program's own rule: without a GPU render node, compose on the CPU.
bool hasGpu()
{
    glob_t found {};
    // Any matching render node counts as a GPU.
    const bool any = glob ("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree (&found);
    return any;
}

// Only the last path component is matched against the table, with "" and "/" meaning index.html.
// "/assets/app.js" looks up "app.js" and is sent as text/javascript, and any extension not listed
// is sent as image/png.
void serve (WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path (request);
    if (path.empty() || path == "/")
        path = "/index.html";
    const auto name = path.substr (path.rfind ('/') + 1);
    for (int i = 0; i < CorvantaUI::namedResourceListSize; ++i)
    {
        if (name != CorvantaUI::originalFilenames[i])
            continue;
        int size = 0;
        const char* data = CorvantaUI::getNamedResource (CorvantaUI::namedResourceList[i], size);
        const auto dot = name.rfind ('.');
        const auto ext = name.substr (dot + 1);
        const char* mime = ext == "html" ? "text/html" : ext == "js" ? "text/javascript" : ext == "css" ? "text/css"
                         : ext == "svg" ? "image/svg+xml" : "image/png";
        // The null destroy function leaves the table's bytes alone. The local reference is dropped
        // once the request has been finished with the stream.
        auto* stream = g_memory_input_stream_new_from_data (data, size, nullptr);
        webkit_uri_scheme_request_finish (request, stream, size, mime);
        g_object_unref (stream);
        return;
    }
    // A name absent from the table ends the request with a not-found error.
    auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error (request, error);
    g_error_free (error);
}

void loadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    // The signal fires for each load stage, and only the finished one is timed. The flush makes
    // the line reach a reading pipe at once.
    if (event == WEBKIT_LOAD_FINISHED)
    {
        std::printf ("load-finished %.1f\n", millisecondsSinceProcessStart());
        std::fflush (stdout);
    }
}
} // namespace

int main (int argc, char** argv)
{
    gtk_init (&argc, &argv);
    // An ephemeral context keeps no cache or data on disk, so every run starts cold.
    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (context, "corvanta", serve, nullptr, nullptr);
    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), 1500, 1000);
    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    if (! hasGpu())
        webkit_settings_set_hardware_acceleration_policy (webkit_web_view_get_settings (view),
                                                          WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect (view, "load-changed", G_CALLBACK (loadChanged), nullptr);
    // Closing the window ends gtk_main, and main returns.
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), nullptr);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));
    gtk_widget_show_all (window);
    // The path "/" is served as index.html by serve.
    webkit_web_view_load_uri (view, "corvanta://app/");
    gtk_main();
    return 0;
}
