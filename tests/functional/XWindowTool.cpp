// A small X11 client for the process tests:
//   x_window_tool close TITLE   asks every top-level window titled TITLE to close (WM_DELETE_WINDOW)
//   x_window_tool count TITLE   prints how many top-level windows are titled TITLE
//   x_window_tool geometry TITLE   prints one line per such window: its left, top, width and height on the
//                               screen, the smallest width and height it asks for (0 0 when it asks none), and the
//                               screen's width and height
//   x_window_tool work-area X,Y,WIDTH,HEIGHT   publishes that work area (_NET_WORKAREA), as a window manager
//                               does for the screen less its panels
// Like a window manager, it creates the window-manager protocol atoms: a program started after it
// on a server that keeps its atoms (Xvfb -noreset) then offers WM_DELETE_WINDOW.
// Exit code 0 when at least one such window exists, 1 when none, 2 without a display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::string property (Display* display, Window window, Atom name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty (display, window, name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
        && data != nullptr && format == 8)
        text.assign (reinterpret_cast<const char*> (data), strnlen (reinterpret_cast<const char*> (data), count));
    if (data != nullptr)
        XFree (data);
    return text;
}

// The title in either property, whatever its text type.
std::string titleOf (Display* display, Window window)
{
    auto title = property (display, window, XInternAtom (display, "_NET_WM_NAME", False));
    return title.empty() ? property (display, window, XA_WM_NAME) : title;
}

std::vector<Window> windowsTitled (Display* display, const std::string& wanted)
{
    std::vector<Window> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i)
        if (titleOf (display, children[i]) == wanted)
            found.push_back (children[i]);
    if (children != nullptr)
        XFree (children);
    return found;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: x_window_tool close|count|geometry TITLE | work-area X,Y,WIDTH,HEIGHT\n");
        return 2;
    }
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 2;
    if (std::strcmp (argv[1], "work-area") == 0)
    {
        long area[4] {};
        if (std::sscanf (argv[2], "%ld,%ld,%ld,%ld", &area[0], &area[1], &area[2], &area[3]) != 4)
        {
            XCloseDisplay (display);
            return 2;
        }
        XChangeProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_WORKAREA", False), XA_CARDINAL,
                         32, PropModeReplace, reinterpret_cast<const unsigned char*> (area), 4);
        XSync (display, False);
        XCloseDisplay (display);
        return 0;
    }
    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    const auto windows = windowsTitled (display, argv[2]);
    if (std::strcmp (argv[1], "count") == 0)
    {
        std::printf ("%zu\n", windows.size());
    }
    else if (std::strcmp (argv[1], "geometry") == 0)
    {
        for (const auto window : windows)
        {
            XWindowAttributes attributes {};
            Window child = 0;
            int left = 0, top = 0;
            if (XGetWindowAttributes (display, window, &attributes) == 0
                || ! XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &left, &top, &child))
                continue;
            XSizeHints hints {};
            long supplied = 0;
            int minimumWidth = 0, minimumHeight = 0;
            if (XGetWMNormalHints (display, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0)
            {
                minimumWidth = hints.min_width;
                minimumHeight = hints.min_height;
            }
            std::printf ("%d %d %d %d %d %d %d %d\n", left, top, attributes.width, attributes.height, minimumWidth,
                         minimumHeight, DisplayWidth (display, DefaultScreen (display)),
                         DisplayHeight (display, DefaultScreen (display)));
        }
    }
    else
    {
        for (const auto window : windows)
        {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) deleteWindow;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent (display, window, False, NoEventMask, &event);
        }
        // Processed by the server on return: a round trip the program makes after this takes the close in.
        XSync (display, False);
    }
    XCloseDisplay (display);
    return windows.empty() ? 1 : 0;
}
