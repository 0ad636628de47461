#include "Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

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

bool desktopWorkArea (int& x, int& y, int& width, int& height)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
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
    XCloseDisplay (display);
    return found;
}
} // namespace corvanta
