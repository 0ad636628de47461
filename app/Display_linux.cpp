#include "Display.h"

#include <X11/Xlib.h>

namespace corvanta
{
bool displayAvailable()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}
} // namespace corvanta
