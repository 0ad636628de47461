/*
 * Shared test plumbing. TempFolder gives each test its own scratch folder, and pumpUntil and
 * pumpFor run the framework's message loop by hand so that posted callbacks run inside a test.
 * decodeEventScript reverses the script a web view would evaluate. recordingPlatform builds a fake
 * web-view platform that logs URLs and decoded events into a Recording the test keeps.
 */
#include "AppTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace juce
{
// The framework's own single step of its message loop (no modal loops in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace apptest
{
TempFolder::TempFolder()
{
    // Tests run as parallel processes under one temp folder: mkdtemp picks and makes the folder
    // in one step, so two tests starting together never share one.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("corvanta-app-test-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the trailing six X's in place and creates the folder, so the pattern string
    // holds the real path afterwards.
    if (::mkdtemp (pattern.data()) == nullptr)
    {
        std::fprintf (stderr, "no temp folder could be made: %s\n", pattern.c_str());
        // Without a folder no test in this process can run, so it stops at once instead of running
        // against a bad root.
        std::abort();
    }
    root = juce::File (pattern);
}

TempFolder::~TempFolder()
{
    // The result is dropped: a folder left behind does not fail the test that used it.
    [[maybe_unused]] const auto removed = root.deleteRecursively();
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    // Time-outs are measured against the millisecond counter. A test asking for 5000 ms gives up
    // once the counter passes start plus 5000.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        // When this single step of the message loop handles nothing, the loop sleeps a millisecond
        // rather than spinning on `done`.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

void pumpFor (int milliseconds)
{
    [[maybe_unused]] const bool ended = pumpUntil ([] { return false; }, milliseconds);
}

Event decodeEventScript (const juce::String& script)
{
    const juce::String prefix ("window.__JUCE__.backend.emitByBackend(");
    // An event script has the form prefix, then two JSON arguments, then ");". Anything else
    // decodes to an empty Event.
    if (! script.startsWith (prefix) || ! script.endsWith (");"))
        return {};
    // The arguments are wrapped in brackets and parsed as one JSON array.
    // `emitByBackend("kxToast", "{...}")` becomes `["kxToast", "{...}"]`.
    const auto arguments = juce::JSON::parse ("[" + script.substring (prefix.length(), script.length() - 2) + "]");
    if (arguments.size() != 2 || ! arguments[0].isString() || ! arguments[1].isString())
        return {};
    // The payload arrives as JSON text inside a JSON string, so it is parsed a second time.
    return { arguments[0].toString(), juce::JSON::fromString (arguments[1].toString()) };
}

namespace
{
struct RecordingPlatform final : corvanta::WebView::Platform
{
    explicit RecordingPlatform (std::shared_ptr<Recording> r) : recording (std::move (r)) {}

    void goToURL (const juce::String& url) override { recording->urls.add (url); }

    void evaluateJavascript (const juce::String& script, corvanta::WebView::EvaluationCallback callback) override
    {
        // Each script is logged, decoded or not, and success is reported at once, so callers
        // waiting on the evaluation go on.
        recording->events.push_back (decodeEventScript (script));
        if (callback)
            callback (true, {});
    }

    // No native view exists, so nothing is shown on screen.
    juce::Component* viewComponent() override { return nullptr; }

    std::shared_ptr<Recording> recording;
};
} // namespace

corvanta::WebView::PlatformFactory recordingPlatform (std::shared_ptr<Recording> recording)
{
    // Every platform the factory makes shares the one Recording, and the test's pointer keeps it
    // alive after the view goes.
    return [recording] (corvanta::WebView&) { return std::make_unique<RecordingPlatform> (recording); };
}
} // namespace apptest
