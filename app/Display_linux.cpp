#include "Display.h"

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
} // namespace corvanta
