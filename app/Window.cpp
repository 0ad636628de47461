#include "Window.h"

#include "AppMessages.h"
#include "Display.h"

namespace
{
// The window's size limits wherever the screen is large enough for them.
constexpr int minimumWidth = 1000;
constexpr int minimumHeight = 720;
constexpr int maximumWidth = 2600;
constexpr int maximumHeight = 1800;

// Room for the window manager's title bar and borders until it says how large they are, which it does only once
// the window is on screen: a little more than the common desktops draw.
const juce::BorderSize<int> assumedFrame (40, 4, 4, 4);

// Where the window, its frame included, may lie: the display that holds it (the main one while it has never been
// shown), less the panels when the window manager says where they are (the framework's user area on this
// platform is the whole display).
juce::Rectangle<int> workAreaFor (const juce::Component& window)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = window.isShowing() ? displays.getDisplayForRect (window.getScreenBounds())
                                              : displays.getPrimaryDisplay();
    if (display == nullptr)
        return {};
    int x = 0, y = 0, width = 0, height = 0;
    if (corvanta::desktopWorkArea (x, y, width, height))
    {
        const auto published = displays.physicalToLogical (juce::Rectangle<int> (x, y, width, height), display);
        const auto panelsLeft = display->userArea.getIntersection (published);
        if (! panelsLeft.isEmpty())
            return panelsLeft;
    }
    return display->userArea;
}

// Opens the window at width x height, centred, wherever that fits the work area; on a smaller screen as large as
// fits, with its smallest size lowered to what that screen can show, so that no part of it is out of reach.
void placeOnScreen (juce::ResizableWindow& window, int width, int height)
{
    auto frame = juce::BorderSize<int>();
    if (window.isUsingNativeTitleBar())
    {
        frame = assumedFrame;
        if (auto* peer = window.getPeer())
            if (const auto known = peer->getFrameSizeIfPresent())
                frame = *known;
    }
    const auto room = frame.subtractedFrom (workAreaFor (window));
    if (room.isEmpty())
    {
        window.setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
        window.centreWithSize (width, height);
        return;
    }
    window.setResizeLimits (juce::jmin (minimumWidth, room.getWidth()), juce::jmin (minimumHeight, room.getHeight()),
                            maximumWidth, maximumHeight);
    window.setBounds (room.withSizeKeepingCentre (juce::jmin (width, room.getWidth()),
                                                  juce::jmin (height, room.getHeight())));
}
} // namespace

Window::Window (std::unique_ptr<Page> page)
    : juce::DocumentWindow (corvanta::appMessages::appName, juce::Colour (0xffe8e0d2), juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    // The page is the window's only control: focus given to the window goes on to the web view, so Tab
    // never stops on the window itself, where nothing would show the focus.
    setWantsKeyboardFocus (false);
    const auto width = page->getWidth();
    const auto height = page->getHeight();
    setContentOwned (page.release(), true);
    setResizable (true, false);
    placeOnScreen (*this, width, height);
    setVisible (true);
}

void Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

Page* Window::getPage() const
{
    return dynamic_cast<Page*> (getContentComponent());
}

void* Window::nativeHandle() const
{
    auto* peer = getPeer();
    return peer != nullptr ? peer->getNativeHandle() : nullptr;
}
