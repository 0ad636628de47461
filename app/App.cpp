#include "App.h"

#include "AppMessages.h"
#include "CommandLine.h"
#include "Display.h"
#include "Messages.h"
#include "Modes.h"
#include "PlatformWebView.h"
#include "SelfTest.h"
#include "StartupProbe.h"
#include "TerminationSignal.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace
{
// A catalog read that never returns (a hung network share) may hold the start-up check this long at shut-down.
constexpr int startupCheckPatienceMs = 3000;
// How long shut-down waits for the worker thread, then for an engine action on the page's pool.
constexpr int workerPatienceMs = 15000;
constexpr int pagePatienceMs = 30000;

void printLine (FILE* stream, const char* line)
{
    std::fprintf (stream, "%s\n", line);
    std::fflush (stream);
}

// A thread that did not end in time still uses the engine (and perhaps the page): nothing may be
// destroyed under it, and killing it can abort the process. Ends the process with its exit code.
// Message thread, at shut-down.
[[noreturn]] void endWithout (const char* line, int exitCode)
{
    printLine (stderr, line);
    std::fflush (nullptr);
    std::_Exit (exitCode);
}
} // namespace

App::App() = default;

// A run that never reached shutdown() still closes the start-up check before the Page goes.
App::~App()
{
    shutdown();
}

const juce::String App::getApplicationName()
{
    return corvanta::appMessages::appName;
}

const juce::String App::getApplicationVersion()
{
    return appVersion;
}

bool App::moreThanOneInstanceAllowed()
{
    return true;
}

void App::initialise (const juce::String&)
{
    using namespace corvanta;
    reportFatalSignals();
    const CommandLine commandLine (getCommandLineParameterArray());

    if (commandLine.has (options::selfTest))
    {
        setApplicationReturnValue (selfTest());
        quit();
        return;
    }
    if (commandLine.has (options::endToEnd))
    {
        setApplicationReturnValue (modes::endToEnd (commandLine));
        quit();
        return;
    }

    // A window needs a display; say so instead of crashing in the windowing code.
    if (! displayAvailable())
    {
        printLine (stderr, appMessages::noDisplay);
        setApplicationReturnValue (1);
        quit();
        return;
    }

    quitOnTerminationSignal();
    const bool uiCheck = commandLine.has (options::uiCheck);
    // The sandbox and the interface check work in folders of their own, so they run beside a window.
    if (! commandLine.isCommandLineMode() && ! commandLine.has (options::sandbox))
    {
        const auto outcome = instance.claim (Engine::defaults().data, commandLine.arguments().joinIntoString ("\n"),
                                             [this] (const juce::String& other) { anotherInstanceStarted (other); });
        if (outcome != SingleInstance::Outcome::first)
        {
            const bool heard = outcome == SingleInstance::Outcome::handedOver;
            printLine (heard ? stdout : stderr, heard ? appMessages::handedOver : appMessages::noAnswer);
            setApplicationReturnValue (heard ? 0 : 1);
            quit();
            return;
        }
    }

    engine.paths = Engine::defaults();
    modes::applyCatalogOption (engine, commandLine);
    if (commandLine.has (options::sandbox))
        modes::setUpSandbox (engine);
    if (uiCheck)
        engine.boot = modes::uiCheckBoot (commandLine);
    // Only the instance that claimed the folders finishes what a kill interrupted in them.
    engine.ownsFolders = ! uiCheck || commandLine.has (options::sandbox);
    engine.start();

    auto page = std::make_unique<Page> (engine);
    if (page->browser.getPlatform() == nullptr || page->browser.getPlatform()->viewComponent() == nullptr)
    {
        printLine (stderr, appMessages::noGtk);
        setApplicationReturnValue (1);
        quit();
        return;
    }
    page->setSize (1500, 1000);
    auto* pagePointer = page.get();
    engine.onChange = [pagePointer] { pagePointer->push(); };
    engine.onToast = [pagePointer] (const juce::String& message, bool bad) { pagePointer->toast (message, bad); };
    // Loading starts before the worker and the window exist, so that WebKit's processes work meanwhile.
    corvanta::attachStartupProbe (*pagePointer);
    pagePointer->browser.goToURL (WebView::getResourceProviderRoot());

    {
        const juce::ScopedLock sl (runnerLock);
        runner = std::make_unique<Runner> (engine);
    }
    engine.onWake = [this] { wakeRunner(); };
    if (! runner->startThread())
        workerCannotStart();
    // Another process (a window still closing) holds the data folder: the worker and the start-up
    // check wait for it, and the page says why nothing starts yet.
    if (! engine.foldersTaken())
        pagePointer->toast (appMessages::previousWindowFinishing, false);

    if (uiCheck)
        endUnfinishedUiCheck = modes::armUiCheck (*pagePointer, commandLine, [this]() -> void*
                                                  { return window != nullptr ? window->nativeHandle() : nullptr; });

    handOnQueuedEvents();
    window = std::make_unique<Window> (std::move (page));
    [[maybe_unused]] const bool followsDisplay = ostrelFollowDisplayRate (window->nativeHandle());

    if (! uiCheck)
    {
        bool checkOnStart = false;
        {
            const juce::ScopedLock sl (engine.lock);
            checkOnStart = static_cast<bool> (engine.settings["checkOnStart"]);
        }
        if (checkOnStart)
            startupCheck.launch (engine);
    }
}

void App::shutdown()
{
    // Before any wait: a thread stuck in the kernel (a hung share) can keep this process and its
    // sockets alive past its exit, and a new launch must still open.
    instance.release();
    // A quit request, a signal or a closed window must not pass for a finished interface check.
    if (auto endUiCheck = std::exchange (endUnfinishedUiCheck, nullptr))
        endUiCheck();
    // Every web transfer ends within moments, so nothing below waits on a slow or silent server.
    engine.stopWebTransfers();
    // From here on the start-up check reaches neither the page nor the engine's callbacks.
    startupCheck.close();
    stopRunnerAndWindow();
    // The engine outlives every thread that uses it: one that does not end in time ends with the process.
    if (! startupCheck.waitUntilFinished (startupCheckPatienceMs))
    {
        // Only the check is left, in a catalog read that does not return: a thread stuck on a hung
        // share keeps this process's files, the folder's lock among them, past its end. It writes
        // nothing before its read returns, and runs no more once the process ends, so the data
        // folder is given up first: a new launch need not wait for the share.
        // Not while the check may still be in its recovery of the folders (a plug-in folder on the
        // hung share): the folder stays held then, and a new launch waits for this process.
        if (engine.foldersTaken())
            engine.giveUpFolders();
        endWithout (corvanta::appMessages::startupCheckLeft, getApplicationReturnValue());
    }
    engine.onChange = nullptr;
    engine.onToast = nullptr;
    engine.onWake = nullptr;
}

void App::stopRunnerAndWindow()
{
    std::unique_ptr<Runner> stopping;
    {
        const juce::ScopedLock sl (runnerLock);
        stopping = std::move (runner);
    }
    if (stopping != nullptr && ! stopping->stop (workerPatienceMs))
        endWithout (corvanta::appMessages::workerLeft, getApplicationReturnValue());
    stopping.reset();
    if (window != nullptr && window->getPage() != nullptr && ! Page::drain (window->getPage()->pool, pagePatienceMs))
        endWithout (corvanta::appMessages::engineActionLeft, getApplicationReturnValue());
    window.reset();
}

void App::wakeRunner()
{
    bool noWorker = false;
    {
        const juce::ScopedLock sl (runnerLock);
        if (runner != nullptr)
            runner->notify();
        noWorker = runner == nullptr && workerFailed;
    }
    // No worker will ever take them: the jobs just queued fail at once, with the reason.
    if (noWorker)
        failQueuedJobs();
}

void App::workerCannotStart()
{
    printLine (stderr, (juce::String ("Corvanta: ") + corvanta::appMessages::workerCannotStart).toRawUTF8());
    {
        const juce::ScopedLock sl (runnerLock);
        runner.reset();
        workerFailed = true;
    }
    failQueuedJobs();
    if (engine.onToast)
        engine.onToast (corvanta::appMessages::workerCannotStart, true);
}

void App::failQueuedJobs()
{
    const juce::ScopedLock sl (engine.lock);
    for (auto& job : engine.queue)
        if (job.status == "queued")
        {
            job.status = "failed";
            job.message = corvanta::messages::noWorker;
        }
}

void App::anotherInstanceStarted (const juce::String&)
{
    if (window == nullptr)
        return;
    if (window->isMinimised())
        window->setMinimised (false);
    window->toFront (true);
}

void App::systemRequestedQuit()
{
    quit();
}
