// The real window and web view on a display (run under xvfb-run): the page from the resource
// table, the bridge to the engine, events in order, and the two platform web-view functions.
#include "AppTestSupport.h"
#include "PlatformWebView.h"
#include "Window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace
{
// The first load includes starting WebKit, so it gets three times the 20-second limit that each
// later script answer, poll and wait uses.
constexpr int loadTimeoutMs = 60000;
constexpr int answerTimeoutMs = 20000;

// One window with its page for the whole run: loading WebKit is the slow part.
class Shared
{
public:
    // Builds the instance on first use, so the page loads once, when the first fixture object is
    // made; every test then shares the same window, page and engine, and sees what earlier tests
    // left in them.
    static Shared& get()
    {
        if (instance == nullptr)
            instance.reset (new Shared());
        return *instance;
    }

    // Message thread, before the framework shuts down.
    static void release() { instance.reset(); }

    // Resetting the window here, instead of leaving it to member destruction, lets the 100 ms pump
    // run after the view is gone and before the engine and the temporary folder are destroyed.
    ~Shared()
    {
        window.reset();
        apptest::pumpFor (100);
    }

    // Root of the engine's test layout, and the place where tests write the log, the snapshot and
    // the server files.
    apptest::TempFolder temp;
    // The engine that the page talks to; tests read its profile and state to check what the page
    // received.
    Engine engine;
    // Owns the Page once the constructor has handed it over.
    std::unique_ptr<Window> window;
    // Set by the page-finished callback, then overwritten with the result of the wait, so a
    // timed-out load leaves it false.
    bool loaded = false;

    // Valid only once the constructor has created the window.
    Page& page() { return *window->getPage(); }

    // Runs a script and waits for its value.
    std::optional<juce::var> evaluate (const juce::String& script)
    {
        std::optional<juce::var> answer;
        bool done = false;
        // The callback captures locals by reference and sets done whether the script succeeded or
        // not; a failed script leaves answer empty, so a script error and a timeout both come back
        // as no value.
        page().browser.evaluateJavascript (script, [&] (bool ok, const juce::var& value)
        {
            done = true;
            if (ok)
                answer = value;
        });
        if (! apptest::pumpUntil ([&] { return done; }, answerTimeoutMs))
            return std::nullopt;
        return answer;
    }

    // Polls a page expression until it is neither null nor undefined.
    std::optional<juce::var> waitFor (const juce::String& expression)
    {
        // The wrapper turns undefined into null, and both arrive as a void var, so the loop keeps
        // polling until the expression yields anything else; this is why conditions below are
        // written as "cond ? value : null", since false alone would end the wait. Each pass is a
        // full evaluate round trip followed by a 20 ms pump.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) answerTimeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            auto value = evaluate ("(function () { var v = " + expression + "; return v === undefined ? null : v; })()");
            if (value.has_value() && ! value->isVoid())
                return value;
            apptest::pumpFor (20);
        }
        return std::nullopt;
    }

private:
    Shared()
    {
        // Gives the engine a layout rooted in the temporary folder.
        engine.paths = Engine::testLayout (temp.root);
        // No network: the catalog address is a folder that does not exist.
        engine.catalogUrl = temp.root.getChildFile ("no-catalog").getFullPathName();
        engine.start();
        auto page = std::make_unique<Page> (engine);
        auto* pointer = page.get();
        // The window will own the page, so the callbacks hold a raw pointer to it; they forward
        // engine changes and notices to the page for as long as the window lives.
        engine.onChange = [pointer] { pointer->push(); };
        engine.onToast = [pointer] (const juce::String& message, bool bad) { pointer->toast (message, bad); };
        // Set before goToURL, so the finish event of the first load cannot be missed.
        pointer->browser.onPageFinishedLoading = [this] (const juce::String&) { loaded = true; };
        window = std::make_unique<Window> (std::move (page));
        pointer->browser.goToURL (corvanta::WebView::getResourceProviderRoot());
        // Blocks the message thread for up to 60 s while pumping; the callback's true is then
        // replaced by the wait's own result.
        loaded = apptest::pumpUntil ([this] { return loaded; }, loadTimeoutMs);
    }

    // Held in a static owner so that main can destroy it through release() while JUCE is still
    // initialised.
    static std::unique_ptr<Shared> instance;
};

std::unique_ptr<Shared> Shared::instance;

class WebViewFunctional : public testing::Test
{
protected:
    // Every test needs the loaded page, so a failed load stops each test here with one message
    // instead of producing a string of timeouts.
    void SetUp() override { ASSERT_TRUE (shared.loaded) << "the page did not finish loading"; }
    // Initialised for each test object; only the first call constructs the window.
    Shared& shared = Shared::get();
};

// Returns the text between the first <title> and </title> of page/index.html in the source tree,
// or empty text when the tags are missing; a match with document.title shows that the served page
// is that file.
juce::String pageTitleOnDisk()
{
    const auto html = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("page/index.html").loadFileAsString();
    return html.fromFirstOccurrenceOf ("<title>", false, false).upToFirstOccurrenceOf ("</title>", false, false);
}
} // namespace

TEST_F (WebViewFunctional, ThePageComesFromTheResourceTable)
{
    auto title = shared.evaluate ("document.title");
    ASSERT_TRUE (title.has_value());
    EXPECT_EQ (title->toString(), pageTitleOnDisk());
    // The document stays at the app scheme root, not at a file or http address.
    EXPECT_EQ (shared.evaluate ("location.href")->toString(), "corvanta://app/");

    // The style sheet applied, and a picture and a missing file answered as the table says.
    auto sheets = shared.evaluate ("document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0");
    ASSERT_TRUE (sheets.has_value());
    EXPECT_TRUE ((bool) *sheets);
    ASSERT_TRUE (shared.evaluate (R"JS((function () {
        window.__images = {};
        [["img/QMER.png", "good"], ["/a/b/QMER.png?v=2", "folders"], ["img/qmer.png", "case"], ["img/none.png", "missing"],
         ["img/QMER.png#x", "fragment"], ["img/GVSG.png?v=1#x", "query and fragment"]].forEach(function (c) {
          var image = new Image();
          image.onload = function () { window.__images[c[1]] = image.naturalWidth > 0 ? "loaded" : "empty"; };
          image.onerror = function () { window.__images[c[1]] = "error"; };
          image.src = c[0];
        });
        return true;
      })())JS").has_value());
    // Waits until all six labels have an outcome, in whatever order they finish.
    auto images = shared.waitFor ("Object.keys(window.__images).length === 6 ? JSON.stringify(window.__images) : null");
    ASSERT_TRUE (images.has_value());
    const auto outcome = juce::JSON::parse (images->toString());
    EXPECT_EQ (outcome["good"].toString(), "loaded");
    EXPECT_EQ (outcome["folders"].toString(), "loaded");
    // The lookup is case-sensitive: the lower-case name is not in the table. Leading folders,
    // queries and fragments, by contrast, leave the lookup unaffected.
    EXPECT_EQ (outcome["case"].toString(), "error");
    EXPECT_EQ (outcome["missing"].toString(), "error");
    EXPECT_EQ (outcome["fragment"].toString(), "loaded");
    EXPECT_EQ (outcome["query and fragment"].toString(), "loaded");

    // The style sheet asked for with a fragment.
    ASSERT_TRUE (shared.evaluate (R"JS((function () {
        window.__sheet = null;
        var link = document.createElement("link");
        link.rel = "stylesheet";
        link.onload = function () { window.__sheet = "loaded"; link.remove(); };
        link.onerror = function () { window.__sheet = "error"; link.remove(); };
        link.href = "app.css#x";
        document.head.appendChild(link);
        return true;
      })())JS").has_value());
    auto sheet = shared.waitFor ("window.__sheet");
    ASSERT_TRUE (sheet.has_value());
    // The link removes itself on either outcome, leaving the head as it was for later tests.
    EXPECT_EQ (sheet->toString(), "loaded");
}

TEST_F (WebViewFunctional, AKxCallReachesTheEngineAndResolvesThePromise)
{
    auto functions = shared.evaluate ("JSON.stringify(window.__JUCE__.initialisationData.__juce__functions)");
    ASSERT_TRUE (functions.has_value());
    // The bridge lists the native functions the page may call, and exactly one, kx, is registered.
    EXPECT_EQ (functions->toString(), "[\"kx\"]");

    // Through the page's own bridge object, with an id the page never uses.
    ASSERT_TRUE (shared.evaluate (R"JS((function () {
        var backend = window.__JUCE__.backend;
        window.__answer = null;
        backend.addEventListener("__juce__complete", function (p) {
          if (p && p.promiseId === 900001) window.__answer = JSON.stringify(p.result);
        });
        backend.emitEvent("__juce__invoke", { name: "kx", params: ["saveProfile", { name: "Functional Ada", email: "" }], resultId: 900001 });
        return true;
      })())JS").has_value());
    // The __juce__invoke event names kx with the action and its argument; the reply comes back as
    // a __juce__complete event carrying the same promise id, which the listener turns into JSON.
    auto answer = shared.waitFor ("window.__answer");
    ASSERT_TRUE (answer.has_value());
    const auto result = juce::JSON::parse (answer->toString());
    EXPECT_TRUE ((bool) result["ok"]);
    EXPECT_NE (result["state"].getDynamicObject(), nullptr);
    // Reading the engine's own profile under its lock shows that the engine kept the change, which
    // the answer alone does not show.
    const juce::ScopedLock sl (shared.engine.lock);
    EXPECT_EQ (shared.engine.profile["name"].toString(), "Functional Ada");
}

TEST_F (WebViewFunctional, NoticeAndStateArriveInOrder)
{
    ASSERT_TRUE (shared.evaluate (R"JS((function () {
        var backend = window.__JUCE__.backend;
        window.__events = [];
        backend.addEventListener("kxToast", function (p) { window.__events.push(["kxToast", p]); });
        backend.addEventListener("kxState", function (p) { window.__events.push(["kxState", p]); });
        return true;
      })())JS").has_value());

    // The worker's order at the end of a job, from another thread.
    juce::Thread::launch ([page = &shared.page()]
                          {
                              // Called off the message thread, as a worker would call it; the page
                              // must still deliver both events to the view in call order. The
                              // quotes and the accented letter also exercise escaping.
                              page->toast (juce::String::fromUTF8 ("Q-Merrin Channel: caf\xc3\xa9 \"complete.\""), true);
                              page->push();
                          });
    // Waits for two events; the size is then asserted exactly, so an extra delivery that had
    // already arrived would fail.
    auto events = shared.waitFor ("window.__events.length >= 2 ? JSON.stringify(window.__events) : null");
    ASSERT_TRUE (events.has_value());
    const auto list = juce::JSON::parse (events->toString());
    ASSERT_EQ (list.size(), 2);
    EXPECT_EQ (list[0][0].toString(), "kxToast");
    EXPECT_EQ (list[0][1]["message"].toString(), juce::String::fromUTF8 ("Q-Merrin Channel: caf\xc3\xa9 \"complete.\""));
    EXPECT_TRUE ((bool) list[0][1]["bad"]);
    EXPECT_EQ (list[1][0].toString(), "kxState");
    // Both sides go through the same JSON writer, so only differences in content count.
    EXPECT_EQ (juce::JSON::toString (list[1][1], true), juce::JSON::toString (shared.engine.state(), true));
}

// Every character that JSON or a script treats apart, in a notice, a state document and an
// answer, reaches the page's own listeners intact; and the page goes on listening afterwards.
TEST_F (WebViewFunctional, EveryCharacterReachesThePageIntact)
{
    // text and codes are built side by side: codes holds each character's code point in decimal,
    // starting with the four of "Ada ".
    juce::String text ("Ada ");
    juce::StringArray codes { "65", "100", "97", "32" };
    juce::Array<juce::juce_wchar> special;
    // Control characters 1 to 31, each of which JSON must escape.
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        special.add (c);
    // Then DEL, the two Unicode line separators that older JavaScript rejected in string literals,
    // the quote, the backslash and é.
    special.addArray (juce::Array<juce::juce_wchar> { 0x7f, 0x2028, 0x2029, '"', '\\', 0xe9 });
    for (const auto c : special)
    {
        text += juce::String::charToString (c);
        codes.add (juce::String ((int) c));
    }
    // For example, the leading part reads "65 100 97 32"; the page's codes function produces the
    // same form for comparison.
    const auto expected = codes.joinIntoString (" ");

    // The name is rebuilt in the page from the number list, so it never passes through a script
    // literal on the way in; the answer, the state push and the notice are each turned back into
    // number lists by codes. The toast listener skips "after" so that the final notice does not
    // overwrite the recorded one.
    ASSERT_TRUE (shared.evaluate ("(function () {"
                                  "  var backend = window.__JUCE__.backend;"
                                  "  function codes(s) { return typeof s === 'string' ? Array.from(s).map(function (c) { return c.codePointAt(0); }).join(' ') : 'not a text'; }"
                                  "  window.__codes = codes;"
                                  "  window.__texts = {};"
                                  "  backend.addEventListener('kxToast', function (p) { if (p && p.message !== 'after') window.__texts.toast = codes(p.message); });"
                                  "  backend.addEventListener('kxState', function (p) { window.__texts.state = codes(p.profile.name); });"
                                  "  backend.addEventListener('__juce__complete', function (p) {"
                                  "    if (p && p.promiseId === 900002) window.__texts.answer = codes(p.result.state.profile.name); });"
                                  "  backend.emitEvent('__juce__invoke', { name: 'kx', resultId: 900002, params: ['saveProfile',"
                                  "    { name: String.fromCodePoint.apply(null, '" + expected + "'.split(' ').map(Number)), email: '' }] });"
                                  "  return true;"
                                  "})()").has_value());
    auto answer = shared.waitFor ("window.__texts.answer");
    ASSERT_TRUE (answer.has_value()) << "no answer reached the page";
    EXPECT_EQ (answer->toString(), expected) << "answer";

    // The state's profile name is the one just saved, so the notice, the state and the answer all
    // carry the same characters.
    shared.page().toast (text, false);
    shared.page().push();
    auto texts = shared.waitFor ("window.__texts.toast && window.__texts.state ? JSON.stringify(window.__texts) : null");
    ASSERT_TRUE (texts.has_value()) << "the notice or the state did not reach the page";
    const auto seen = juce::JSON::parse (texts->toString());
    EXPECT_EQ (seen["toast"].toString(), expected) << "notice";
    EXPECT_EQ (seen["state"].toString(), expected) << "state document";

    // The page's own listeners took them too, and still listen.
    auto shown = shared.evaluate ("window.__codes(document.getElementById('toast').textContent)");
    ASSERT_TRUE (shown.has_value());
    EXPECT_EQ (shown->toString(), expected) << "the page's notice";
    // The test's listener ignores this text, so only the page's own notice element is checked.
    shared.page().toast ("after", false);
    EXPECT_TRUE (shared.waitFor ("document.getElementById('toast').textContent === 'after' ? true : null").has_value())
        << "a later notice did not show";
}

// A fault in the page shows on standard error, in every run.
TEST_F (WebViewFunctional, ConsoleMessagesAndUncaughtErrorsGoToStandardError)
{
    const auto log = shared.temp.root.getChildFile ("stderr.txt");
    // Flushes first so that earlier buffered output goes to the real stderr and not into the log.
    std::fflush (stderr);
    // A copy of the original descriptor, used to restore stderr afterwards.
    const int saved = ::dup (STDERR_FILENO);
    const int file = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE (saved, 0);
    ASSERT_GE (file, 0);
    ::dup2 (file, STDERR_FILENO);
    ::close (file);

    // The error is thrown from a timer, so it escapes the evaluate call and reaches the page as
    // uncaught.
    const auto ran = shared.evaluate ("console.error('corvanta-console-check', { a: 1 });"
                                      "console.log('corvanta-log-check');"
                                      "setTimeout(function () { throw new Error('corvanta-thrown-check'); }, 0);"
                                      "true");
    // Polls the file itself until the last two markers appear; the console.error line is checked
    // only after the wait.
    const bool arrived = apptest::pumpUntil ([&log]
    {
        const auto text = log.loadFileAsString();
        return text.contains ("corvanta-log-check") && text.contains ("corvanta-thrown-check");
    }, answerTimeoutMs);
    // Flushes and restores before any assertion, so a failing ASSERT cannot return with stderr
    // still redirected.
    std::fflush (stderr);
    ::dup2 (saved, STDERR_FILENO);
    ::close (saved);

    ASSERT_TRUE (ran.has_value());
    const auto lines = juce::StringArray::fromLines (log.loadFileAsString());
    EXPECT_TRUE (arrived) << lines.joinIntoString ("\n");
    // Each line holds the prefix, the kind and the text; an object argument is written as compact
    // JSON.
    EXPECT_TRUE (lines.contains ("Corvanta page: console.error: corvanta-console-check {\"a\":1}")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("Corvanta page: console.log: corvanta-log-check")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("Corvanta page: uncaught error: Error: corvanta-thrown-check")) << lines.joinIntoString ("\n");
}

TEST_F (WebViewFunctional, SnapshotWritesAPngOfTheWindowsSize)
{
    const auto handle = shared.window->nativeHandle();
    ASSERT_NE (handle, nullptr);
    const auto target = shared.temp.root.getChildFile ("snapshot.png");
    // Existing content makes the later check meaningful: a valid PNG afterwards shows that the
    // whole file was replaced.
    ASSERT_TRUE (target.replaceWithText ("an older file that the picture replaces whole"));

    std::optional<bool> saved;
    // The return value says whether the capture started; the result arrives later through the
    // callback while the loop pumps.
    ASSERT_TRUE (ostrelSnapshot (handle, target.getFullPathName().toRawUTF8(), [&saved] (bool ok) { saved = ok; }));
    ASSERT_TRUE (apptest::pumpUntil ([&saved] { return saved.has_value(); }, answerTimeoutMs));
    EXPECT_TRUE (*saved);

    const auto image = juce::ImageFileFormat::loadFrom (target);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), shared.window->getContentComponent()->getWidth());
    EXPECT_EQ (image.getHeight(), shared.window->getContentComponent()->getHeight());
    // The window opens at 1500 by 1000, which WindowSizeAndLimits also checks.
    EXPECT_EQ (image.getWidth(), 1500);
    EXPECT_EQ (image.getHeight(), 1000);
    // Writing the picture leaves no file named like *partial* beside the target.
    EXPECT_EQ (target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*partial*").size(), 0);

    // A folder that does not exist: started, then not saved.
    std::optional<bool> missing;
    const auto nowhere = shared.temp.root.getChildFile ("missing/snapshot.png");
    ASSERT_TRUE (ostrelSnapshot (handle, nowhere.getFullPathName().toRawUTF8(), [&missing] (bool ok) { missing = ok; }));
    ASSERT_TRUE (apptest::pumpUntil ([&missing] { return missing.has_value(); }, answerTimeoutMs));
    EXPECT_FALSE (*missing);

    bool called = false;
    // A null handle is refused at once, and the callback does not run even after a pump.
    EXPECT_FALSE (ostrelSnapshot (nullptr, target.getFullPathName().toRawUTF8(), [&called] (bool) { called = true; }));
    apptest::pumpFor (50);
    EXPECT_FALSE (called);
}

TEST_F (WebViewFunctional, DisplayRateFeatureIsFoundUnderThisWebKit)
{
    EXPECT_TRUE (ostrelFollowDisplayRate (shared.window->nativeHandle()));
    // A null handle gives false.
    EXPECT_FALSE (ostrelFollowDisplayRate (nullptr));
}

TEST_F (WebViewFunctional, WindowSizeAndLimits)
{
    auto& window = *shared.window;
    EXPECT_EQ (window.getName(), "Tavimere Corvanta");
    EXPECT_TRUE (window.isResizable());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    ASSERT_NE (window.getConstrainer(), nullptr);
    // Bounds within which the user may resize the window.
    EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), 1000);
    EXPECT_EQ (window.getConstrainer()->getMinimumHeight(), 720);
    EXPECT_EQ (window.getConstrainer()->getMaximumWidth(), 2600);
    EXPECT_EQ (window.getConstrainer()->getMaximumHeight(), 1800);
    EXPECT_EQ (window.getContentComponent()->getWidth(), 1500);
    EXPECT_EQ (window.getContentComponent()->getHeight(), 1000);
    // Opaque ARGB colour.
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xffe8e0d2));
}

// Last, since a fault would take the page away: neither the view nor a frame in it leaves the
// root, so no other document ever reaches the bridge.
TEST_F (WebViewFunctional, NoFrameLeavesThePagesRoot)
{
    const auto site = shared.temp.root.getChildFile ("outside");
    ASSERT_TRUE (site.createDirectory());
    ASSERT_TRUE (site.getChildFile ("index.html").replaceWithText ("<title>outside</title><p>outside</p>"));
    // A web page on loopback, served as HTML so that the view would show it; its port comes in a file.
    const auto portFile = shared.temp.root.getChildFile ("outside-port");
    // Python's built-in HTTP server binds a kernel-chosen port (0) and writes it to the file
    // before it starts serving.
    juce::ChildProcess server;
    ASSERT_TRUE (server.start (juce::StringArray { "python3", "-c", R"PY(import functools, http.server, pathlib, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
pathlib.Path(sys.argv[2]).write_text(str(server.server_port))
server.serve_forever())PY", site.getFullPathName(), portFile.getFullPathName() }, 0));
    // Kills the server on every way out of the test, including an ASSERT that returns early.
    struct Stop
    {
        juce::ChildProcess& process;
        ~Stop() { [[maybe_unused]] const bool stopped = process.kill(); }
    } stop { server };
    // The file is empty until the port is written, and a positive number means the socket is
    // already bound and listening.
    ASSERT_TRUE (apptest::pumpUntil ([&portFile] { return portFile.loadFileAsString().getIntValue() > 0; }, answerTimeoutMs));
    const auto port = portFile.loadFileAsString().getIntValue();
    // JSON-quoted, so it can go straight into the script as a string literal.
    const auto outside = juce::JSON::toString ("http://127.0.0.1:" + juce::String (port) + "/index.html");

    // Tries both ways out: an iframe pointing outside, and, once the script has returned, the top
    // document navigating there.
    ASSERT_TRUE (shared.evaluate ("(function () {"
                                  "  var frame = document.createElement('iframe');"
                                  "  frame.id = '__outsider';"
                                  "  frame.src = " + outside + ";"
                                  "  document.body.appendChild(frame);"
                                  "  setTimeout(function () { location.href = " + outside + "; }, 0);"
                                  "  return true;"
                                  "})()").has_value());
    // A fixed wait, since a blocked navigation produces no event to wait for.
    apptest::pumpFor (1500);
    auto where = shared.evaluate ("location.href");
    ASSERT_TRUE (where.has_value());
    EXPECT_EQ (where->toString(), "corvanta://app/");
    // The frame exists but its document stays empty; removing it leaves the page as it was.
    auto frameStayedEmpty = shared.evaluate (R"JS((function () {
        var frame = document.getElementById("__outsider");
        var empty = frame.contentDocument !== null && frame.contentDocument.body.textContent === "";
        frame.remove();
        return empty;
      })())JS");
    ASSERT_TRUE (frameStayedEmpty.has_value());
    EXPECT_TRUE ((bool) *frameStayedEmpty);
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // Initialised after gtest parses its flags and kept alive across all tests.
    juce::ScopedJuceInitialiser_GUI gui;
    const int result = RUN_ALL_TESTS();
    // Destroys the shared window while the JUCE initialiser still lives, instead of at static
    // destruction after the GUI has shut down.
    Shared::release();
    return result;
}
