#pragma once

#include "Engine.h"
#include "Runner.h"
#include "SingleInstance.h"
#include "StartupCheck.h"
#include "Window.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The application: builds the engine, the page, the worker thread and the main window at
// start-up and takes them down in order. Every override runs on the message thread.
class App : public juce::JUCEApplication
{
public:
    App();
    ~App() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    // The framework's lock cannot hand a launch over on this platform and would end the
    // command-line modes silently; `SingleInstance` keeps windowed runs single instead.
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    Engine engine;
    std::unique_ptr<Runner> runner;
    std::unique_ptr<Window> window;

private:
    // Stops the worker thread, then deletes the window with its Page.
    void stopRunnerAndWindow();
    // Any thread (the pool thread, possibly with the engine lock held): wakes the worker, or fails
    // the queued jobs when no worker could be started.
    void wakeRunner();
    // Message thread, at start-up: the worker thread could not be made. Says so and fails the jobs.
    void workerCannotStart();
    // Any thread: every queued job fails with the reason that no worker runs. Takes the engine lock.
    void failQueuedJobs();

    juce::CriticalSection runnerLock; // guards `runner` and `workerFailed` against the pool thread's wake-up
    bool workerFailed = false;
    corvanta::StartupCheck startupCheck;
    std::function<void()> endUnfinishedUiCheck; // set in the interface check; called at shut-down
    corvanta::SingleInstance instance;
};
