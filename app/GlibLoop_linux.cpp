#include "Display.h"
#include "Gtk_linux.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <map>
#include <vector>

namespace corvanta::gtk
{
namespace
{
// Drives GLib's default main context on the message thread: each of its poll descriptors is
// watched by the framework's loop and its next time-out by a timer, so every GTK and WebKit
// callback runs on the message thread.
class GlibPump final : public juce::DeletedAtShutdown,
                       private juce::Timer,
                       private juce::AsyncUpdater
{
public:
    GlibPump() : context (g_main_context_default())
    {
        g_main_context_acquire (context);
        iterate();
    }

    ~GlibPump() override
    {
        stopTimer();
        cancelPendingUpdate();
        for (const auto& watched : fds)
            juce::LinuxEventLoop::unregisterFdCallback (watched.first);
        g_main_context_release (context);
    }

private:
    // Message thread. Bounded, so that the framework's own messages are never starved.
    void iterate()
    {
        if (busy)
            return;
        busy = true;

        gint timeout = -1;
        gint count = 0;
        bool stillBusy = false;
        int idleRounds = 0;
        for (int round = 0; round < maxRounds; ++round)
        {
            gint priority = 0;
            g_main_context_prepare (context, &priority);
            while ((count = g_main_context_query (context, priority, &timeout, polls.data(), (gint) polls.size()))
                   > (gint) polls.size())
                polls.resize ((size_t) count);

            if (count > 0)
                g_poll (polls.data(), (guint) count, 0);

            if (! g_main_context_check (context, priority, polls.data(), count))
            {
                // A check also fails when another thread changed the sources since the query:
                // query once more so that the descriptors watched are the current ones.
                if (++idleRounds == 2)
                    break;
                continue;
            }

            idleRounds = 0;
            g_main_context_dispatch (context);
            stillBusy = round == maxRounds - 1;
        }

        watch (count);
        busy = false;

        if (stillBusy || timeout == 0)
            triggerAsyncUpdate();
        else if (timeout > 0)
            startTimer (timeout);
        else
            stopTimer();
    }

    // Keeps the framework's watch list equal to GLib's current descriptors.
    void watch (gint count)
    {
        std::map<int, short> wanted;
        for (gint i = 0; i < count; ++i)
            wanted[polls[(size_t) i].fd] = (short) (wanted[polls[(size_t) i].fd] | (short) polls[(size_t) i].events);

        for (auto it = fds.begin(); it != fds.end();)
        {
            const auto found = wanted.find (it->first);
            if (found == wanted.end() || found->second != it->second)
            {
                juce::LinuxEventLoop::unregisterFdCallback (it->first);
                it = fds.erase (it);
            }
            else
            {
                ++it;
            }
        }
        for (const auto& [fd, events] : wanted)
        {
            if (fds.count (fd) != 0)
                continue;
            fds[fd] = events;
            juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { iterate(); }, events);
        }
    }

    void timerCallback() override { iterate(); }
    void handleAsyncUpdate() override { iterate(); }

    static constexpr int maxRounds = 16;
    GMainContext* context;
    std::vector<GPollFD> polls = std::vector<GPollFD> (16);
    std::map<int, short> fds;
    bool busy = false;
};

int state = 0; // 0 not tried, 1 running, -1 failed
} // namespace

bool ensureRunning()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (state != 0)
        return state > 0;

    // The framework opens its X connection (and sets up Xlib threading) first.
    [[maybe_unused]] const auto& displays = juce::Desktop::getInstance().getDisplays();
    gtk_disable_setlocale();
    // The web view is embedded by X window id, so GTK must talk X11 even under Wayland.
    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (nullptr, nullptr))
    {
        state = -1;
        return false;
    }
    new GlibPump();
    // GTK and the framework each set Xlib's handlers on the way; this one is the last.
    reportLostDisplay();
    state = 1;
    return true;
}
} // namespace corvanta::gtk
