#pragma once

#include "Page.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The main window: the page as its owned content. Message thread.
class Window : public juce::DocumentWindow
{
public:
    explicit Window (std::unique_ptr<Page> page);

    // Closing the window ends the program.
    void closeButtonPressed() override;

    Page* getPage() const;

    // The native handle of the window's platform peer, or null.
    void* nativeHandle() const;
};
