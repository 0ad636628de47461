#include "Window.h"

#include "AppMessages.h"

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
    setResizeLimits (1000, 720, 2600, 1800);
    centreWithSize (width, height);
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
