#include "Display.h"

#include <juce_events/juce_events.h>
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// The framework's own hand-off to a descriptor's callback (its loop keeps one per descriptor).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Last: Xlib's internal header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace corvanta
{
namespace
{
// Whichever thread met the broken connection: nothing more can be drawn, so end here.
int onLostDisplay (Display*)
{
    static constexpr char line[] = "Corvanta: lost the connection to the display: ended.\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, line, sizeof (line) - 1);
    ::_exit (1);
}

// The framework's loop reads its X connection only when the socket is readable. A round trip
// (a timer's window-property read, say) makes Xlib move every event that came before the reply
// into its own queue and leaves the socket empty: such an event, a window's close among them,
// would wait for the next event to arrive, for ever on a quiet display. So each event that
// enters Xlib's queue also wakes the loop through a descriptor of its own, whose callback hands
// the queue to the framework's X callback.
using Converter = Bool (*) (Display*, XEvent*, xEvent*);
// Types 0 and 1 are errors and replies; 2 up to 127 are core and extension events.
constexpr int firstEventType = 2;
constexpr int eventTypes = 128;
std::array<Converter, eventTypes> converters {};
int wakeFd = -1;
// Set from the first queued event until the loop has looked at the queue: one wake at a time.
std::atomic<bool> woken { false };

// Whichever thread reads the connection, with the display locked: Xlib converts a wire event
// that it is about to queue (or to drop, when the converter says so).
Bool convertAndWake (Display* display, XEvent* event, xEvent* wire)
{
    const auto converter = converters[(size_t) (wire->u.u.type & 0x7f)];
    const Bool queued = converter != nullptr ? converter (display, event, wire) : False;
    if (queued && ! woken.exchange (true))
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
    return queued;
}

class QueuedEventWake final : public juce::DeletedAtShutdown
{
public:
    explicit QueuedEventWake (::Display* d) : display (d)
    {
        wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0)
            return;
        {
            // No thread reads the connection while the converters change hands.
            juce::XWindowSystemUtilities::ScopedXLock lock;
            for (int type = firstEventType; type < eventTypes; ++type)
                converters[(size_t) type] = XESetWireToEvent (display, type, convertAndWake);
        }
        juce::LinuxEventLoop::registerFdCallback (wakeFd, [this] (int) { handOn(); });
    }

    ~QueuedEventWake() override
    {
        if (wakeFd < 0)
            return;
        juce::LinuxEventLoop::unregisterFdCallback (wakeFd);
        if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && system->getDisplay() == display)
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            for (int type = firstEventType; type < eventTypes; ++type)
                XESetWireToEvent (display, type, converters[(size_t) type]);
        }
        ::close (wakeFd);
        wakeFd = -1;
    }

private:
    // Message thread: reads nothing from the socket itself; the framework's callback takes what
    // Xlib holds (and whatever the socket holds besides) without waiting.
    void handOn()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto taken = ::read (wakeFd, &count, sizeof (count));
        // Cleared before the look: an event queued from here on wakes the loop again.
        woken = false;
        int queued = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            queued = XQLength (display);
        }
        if (queued > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
    }

    ::Display* display;
};
} // namespace

bool displayAvailable()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}

void reportLostDisplay()
{
    XSetIOErrorHandler (onLostDisplay);
}

void handOnQueuedEvents()
{
    JUCE_ASSERT_MESSAGE_THREAD
    static bool started = false;
    if (started)
        return;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    started = true;
    new QueuedEventWake (display);
}

bool desktopWorkArea (int& x, int& y, int& width, int& height)
{
    // The framework's own connection: no second one is opened at start-up. An event that its round
    // trip takes in is handed on by the queued-event wake.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return false;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    bool found = false;
    const auto name = XInternAtom (display, "_NET_WORKAREA", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The first desktop's area: window managers give every desktop the same one.
    if (name != None
        && XGetWindowProperty (display, DefaultRootWindow (display), name, 0, 4, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success
        && data != nullptr && format == 32 && count >= 4)
    {
        // Format 32 comes as longs, whatever their size.
        const auto* values = reinterpret_cast<const long*> (data);
        x = static_cast<int> (values[0]);
        y = static_cast<int> (values[1]);
        width = static_cast<int> (values[2]);
        height = static_cast<int> (values[3]);
        found = width > 0 && height > 0;
    }
    if (data != nullptr)
        XFree (data);
    return found;
}
} // namespace corvanta
