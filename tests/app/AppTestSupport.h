#pragma once

#include "WebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// Helpers shared by the application's unit and functional tests.
namespace apptest
{
// A throw-away folder, removed with everything in it when the object goes.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File root;
};

// Runs the message loop (and every callback it drives) until `done` or the time-out.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs);
// Runs the message loop for a while.
void pumpFor (int milliseconds);

// One event as the page would receive it.
struct Event
{
    juce::String id;
    juce::var payload;
};

// Turns a script made by WebView::eventScript back into its event; id empty when it is none.
Event decodeEventScript (const juce::String& script);

// A web view that records what would reach the page, in order.
struct Recording
{
    std::vector<Event> events;
    juce::StringArray urls;
};

corvanta::WebView::PlatformFactory recordingPlatform (std::shared_ptr<Recording> recording);
} // namespace apptest
