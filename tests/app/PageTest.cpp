/*
 * Tests for Page, which connects an Engine to a web view through the one native function "kx", and
 * for the WebView bridge below it. The fixture starts an Engine in a temp layout and builds the
 * Page over a recording platform. It also swaps the reveal, mail and clipboard services for
 * recorders. Answers from the Page's pool and state pushes come back through the message loop, so
 * tests pump it until the recorded events appear. A Gate occupies the pool's thread, so later jobs
 * queue and their order can be checked. Further tests cover Page::drain and the bridge's loading
 * and process-end rules.
 */
#include "AppTestSupport.h"
#include "Page.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// Builds the params array that nativeFunction and call take from a braced list.
juce::Array<juce::var> list (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> result;
    for (const auto& item : items)
        result.add (item);
    return result;
}

// Builds the message the page's bridge sends to call "kx". The resultId comes back as the
// promiseId of the "__juce__complete" event that answers it.
juce::var invokeMessage (int resultId, const juce::var& params)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("name", "kx");
    payload->setProperty ("params", params);
    payload->setProperty ("resultId", resultId);
    auto* message = new juce::DynamicObject();
    message->setProperty ("eventId", "__juce__invoke");
    message->setProperty ("payload", juce::var (payload));
    return juce::var (message);
}
// Holds the pool's one thread until opened, so that later jobs stay queued.
struct Gate
{
    // Both events are manual-reset: once signalled they stay signalled, so each later wait returns
    // at once.
    juce::WaitableEvent entered { true }, open { true };
};

class PageTest : public testing::Test
{
protected:
    // Paths are set before start, and the Page is built over the started engine. The services are
    // replaced right after construction, so no test reveals a real folder, opens a mail program or
    // touches the system clipboard.
    void SetUp() override
    {
        engine.paths = Engine::testLayout (temp.root);
        engine.start();
        page = std::make_unique<Page> (engine, apptest::recordingPlatform (recording));
        page->services.reveal = [this] (const juce::File& folder) { revealed.add (folder); };
        page->services.openAddress = [this] (const juce::String& address)
        {
            opened.add (address);
            // Returning mailHandled lets a case pretend that no application took the address.
            return mailHandled;
        };
        page->services.copyToClipboard = [this] (const juce::String& text) { copied.add (text); };
    }

    void TearDown() override { page.reset(); }

    // Calls "kx"; the answer when it came before the call returned.
    std::optional<juce::var> callNow (const juce::String& action, const juce::var& args)
    {
        std::optional<juce::var> answer;
        // answer is filled only if the completion runs before nativeFunction returns. Host actions
        // answer that way, while engine actions answer later from the pool and leave it empty.
        page->nativeFunction (list ({ action, args }), [&answer] (juce::var result) { answer = result; });
        return answer;
    }

    void block (Gate& gate)
    {
        // The job holds the pool's thread until `open` is signalled.
        page->pool.addJob ([&gate]
                           {
                               gate.entered.signal();
                               gate.open.wait (-1);
                           });
        // Waiting for `entered` makes sure the job is already running, so jobs added afterwards
        // are queued behind it. A failed ASSERT here only leaves this helper.
        ASSERT_TRUE (gate.entered.wait (5000));
    }

    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [key, value] : properties)
            o->setProperty (key, value);
        return juce::var (o);
    }

    // Every recorded event's id with, for completions, the promise id.
    juce::StringArray eventNames() const
    {
        juce::StringArray names;
        for (const auto& e : recording->events)
            names.add (e.id == "__juce__complete" ? "complete " + e.payload["promiseId"].toString() : e.id);
        return names;
    }

    void setSupportAddress (const juce::String& address)
    {
        // Taken under engine.lock, as the other writes to engine fields in these tests are.
        const juce::ScopedLock sl (engine.lock);
        engine.catalog.supportEmail = address;
    }

    apptest::TempFolder temp;
    Engine engine;
    std::shared_ptr<apptest::Recording> recording = std::make_shared<apptest::Recording>();
    std::unique_ptr<Page> page;
    juce::Array<juce::File> revealed;
    juce::StringArray opened, copied;
    bool mailHandled = true; // whether an application takes the "mailto:" address
};

} // namespace

// The reply is an object with "ok" (a real bool) first and then "message", in that order. An empty
// message still appears, as "".
TEST (PageReply, OkThenMessage)
{
    const auto reply = Page::reply (true, "Saved");
    ASSERT_NE (reply.getDynamicObject(), nullptr);
    const auto& properties = reply.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 2);
    EXPECT_EQ (properties.getName (0).toString(), "ok");
    EXPECT_EQ (properties.getName (1).toString(), "message");
    EXPECT_TRUE (properties.getValueAt (0).isBool());
    EXPECT_EQ (juce::JSON::toString (reply, true), "{\"ok\": true, \"message\": \"Saved\"}");
    EXPECT_EQ (juce::JSON::toString (Page::reply (false, {}), true), "{\"ok\": false, \"message\": \"\"}");
}

// "report" is answered at once with void whether or not onReport is set. The receiver gets the
// very object passed, compared by pointer.
TEST_F (PageTest, ReportHandsTheArgumentsOnAndAnswersNull)
{
    auto withoutReceiver = callNow ("report", object ({ { "pages", 5 } }));
    ASSERT_TRUE (withoutReceiver.has_value());
    EXPECT_TRUE (withoutReceiver->isVoid());

    juce::var received;
    page->onReport = [&received] (const juce::var& report) { received = report; };
    const auto report = object ({ { "failed", 1 }, { "error", "x" } });
    auto answer = callNow ("report", report);
    ASSERT_TRUE (answer.has_value());
    EXPECT_TRUE (answer->isVoid());
    EXPECT_EQ (received.getDynamicObject(), report.getDynamicObject());
}

TEST_F (PageTest, RevealCreatesTheDataFolderAndShowsItOnlyInALiveRun)
{
    // The data folder is deleted first, so the reply proves that reveal makes it again. The reveal
    // service runs only in a live run, and the "what" argument makes no difference.
    for (const bool live : { false, true })
    {
        SCOPED_TRACE (live ? "live" : "not live");
        engine.liveSystem = live;
        revealed.clear();
        ASSERT_TRUE (engine.paths.data.deleteRecursively());
        auto answer = callNow ("reveal", object ({ { "what", "anything" } }));
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (juce::JSON::toString (*answer, true), juce::JSON::toString (Page::reply (true, {}), true));
        EXPECT_TRUE (engine.paths.data.isDirectory());
        EXPECT_EQ (revealed.size(), live ? 1 : 0);
        if (live)
            EXPECT_EQ (revealed[0], engine.paths.data);
    }
}

TEST_F (PageTest, SupportGoesToMailOrClipboard)
{
    struct Case
    {
        const char* name;
        bool live;
        const char* address;
        bool mailHandled;
        bool mail;
    };
    // An address is usable when it is non-empty and has no space, and shell characters still count
    // as usable. When live, mail is chosen only if an application took the address. When not live,
    // openAddress is never called, so mailHandled has no effect.
    const Case cases[] = {
        { "live, usable address", true, "help@example.com", true, true },
        { "live, shell characters in a usable address", true, "$(touch${IFS}pwned)`id`;x|y>z@example.com", true, true },
        { "live, usable address, no mail application", true, "help@example.com", false, false },
        { "live, no address", true, "", true, false },
        { "live, address with a space", true, "a b@example.com", true, false },
        { "not live, usable address", false, "help@example.com", true, true },
        { "not live, usable address, no mail application", false, "help@example.com", false, true },
        { "not live, no address", false, "", true, false },
    };
    {
        const juce::ScopedLock sl (engine.lock);
        engine.profile = object ({ { "name", "Ada" }, { "email", "ada@example.com" } });
    }
    const auto args = object ({ { "subject", "Crash" }, { "message", "It stopped.\nTwice." } });
    const juce::String subject ("[Corvanta] Crash");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.liveSystem = c.live;
        setSupportAddress (c.address);
        mailHandled = c.mailHandled;
        opened.clear();
        copied.clear();
        // A marker text shows whether the engine's own clipboard was written: only the not-live
        // fallback writes it.
        engine.clipboardText = "unchanged";

        auto answer = callNow ("support", args);
        ASSERT_TRUE (answer.has_value()) << "answered before returning";
        EXPECT_TRUE ((bool) (*answer)["ok"]);

        if (c.mail)
        {
            // The reply names the address. Live, the opened address carries the subject, the
            // message and a signature built from the profile's name and e-mail, all
            // percent-encoded.
            EXPECT_EQ ((*answer)["message"].toString(), juce::String ("Your e-mail app opens with the message to ") + c.address + ".");
            ASSERT_EQ (opened.size(), c.live ? 1 : 0);
            if (c.live)
                EXPECT_TRUE (opened[0].startsWith (juce::String ("mailto:") + c.address + "?subject=%5BCorvanta%5D%20Crash&body=It%20stopped.%0ATwice.%0A%0A--%0AAda%20%3Cada%40example.com%3E"));
            EXPECT_TRUE (copied.isEmpty());
            EXPECT_EQ (engine.clipboardText, "unchanged");
            continue;
        }

        EXPECT_EQ ((*answer)["message"].toString(), "Message copied with your system details. Send it to Tavimere Audio Lab.");
        // Only an address that no application took was tried first.
        EXPECT_EQ (opened.size(), c.live && juce::String (c.address).isNotEmpty() && ! c.mailHandled ? 1 : 0);
        if (c.live)
        {
            ASSERT_EQ (copied.size(), 1);
            // A live copy starts with the subject, the message and the signature, and then a line
            // of system details. That line varies by machine, so only its start and its end,
            // "cores" and a Subject line, are checked.
            EXPECT_TRUE (copied[0].startsWith (subject + "\n\nIt stopped.\nTwice.\n\n--\nAda <ada@example.com>\nTavimere Corvanta 1.0.0 - "));
            EXPECT_TRUE (copied[0].endsWith (" cores\nSubject: " + subject));
            EXPECT_EQ (engine.clipboardText, "unchanged");
        }
        else
        {
            EXPECT_TRUE (copied.isEmpty());
            // Not live, the text skips the service and goes to engine.clipboardText, starting with
            // the message rather than the subject.
            EXPECT_TRUE (engine.clipboardText.startsWith ("It stopped.\nTwice.\n\n--\nAda <ada@example.com>\n"));
            EXPECT_TRUE (engine.clipboardText.endsWith ("\nSubject: " + subject));
        }
    }
}

TEST_F (PageTest, OtherActionsGoToTheEngineOnThePool)
{
    struct Case
    {
        const char* name;
        juce::Array<juce::var> params;
        juce::String action;
        juce::var args;
    };
    // Only the exact lower-case "support" and "report" are host actions. Other spellings go to the
    // engine like any action, and empty params give an empty action with void args.
    const Case cases[] = {
        { "empty params", list ({}), "", {} },
        { "host action in other case", list ({ "Support", object ({ { "subject", "x" } }) }), "Support", object ({ { "subject", "x" } }) },
        { "report in capitals", list ({ "REPORT" }), "REPORT", {} },
        { "engine action", list ({ "state", object ({}) }), "state", object ({}) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::optional<juce::var> answer;
        page->nativeFunction (c.params, [&answer] (juce::var result) { answer = result; });
        // Nothing may answer before nativeFunction returns, not even an action the engine does not
        // know.
        EXPECT_FALSE (answer.has_value()) << "engine actions are answered later";
        ASSERT_TRUE (apptest::pumpUntil ([&answer] { return answer.has_value(); }, 5000));
        // The expected answer is computed by calling the engine directly with the same action and
        // args.
        EXPECT_EQ (juce::JSON::toString (*answer, true), juce::JSON::toString (engine.handle (c.action, c.args), true));
    }
    EXPECT_TRUE (opened.isEmpty() && copied.isEmpty());
}

// Answers and states keep their queue order; notices pass the pool and arrive first.
TEST_F (PageTest, OrderOfAnswersStatesAndNotices)
{
    // With the pool held, both calls and both pushes queue behind the gate. The toast does not use
    // the pool, so it is sent at once.
    Gate gate;
    block (gate);
    page->browser.handleMessageFromPage (juce::JSON::toString (invokeMessage (1, list ({ "stateA", object ({}) }))));
    page->push();
    page->browser.handleMessageFromPage (juce::JSON::toString (invokeMessage (2, list ({ "stateB", object ({}) }))));
    page->toast ("Q-Merrin Channel: install complete.", false);
    page->push();

    apptest::pumpFor (50);
    EXPECT_EQ (eventNames().joinIntoString (","), "kxToast") << "nothing that waits on the pool has arrived";
    gate.open.signal();
    // Five events in all: the toast, two completions and two states, in the order they were
    // queued.
    ASSERT_TRUE (apptest::pumpUntil ([this] { return recording->events.size() == 5; }, 5000));
    EXPECT_EQ (eventNames().joinIntoString (","), "kxToast,complete 1,kxState,complete 2,kxState");
    EXPECT_EQ (juce::JSON::toString (recording->events[0].payload, true),
               "{\"message\": \"Q-Merrin Channel: install complete.\", \"bad\": false}");
}

TEST_F (PageTest, NoticeBeforeTheFinalStateAtTheEndOfAJob)
{
    // The worker's order at the end of a job: the notice, then the push; from another thread.
    juce::Thread::launch ([p = page.get()]
                          {
                              p->toast ("Gavelsong: failed", true);
                              p->push();
                          });
    ASSERT_TRUE (apptest::pumpUntil ([this] { return recording->events.size() == 2; }, 5000));
    EXPECT_EQ (eventNames().joinIntoString (","), "kxToast,kxState");
    EXPECT_TRUE ((bool) recording->events[0].payload["bad"]);
    // The pushed state matches what the engine reports now.
    EXPECT_EQ (juce::JSON::toString (recording->events[1].payload, true), juce::JSON::toString (engine.state(), true));
}

TEST_F (PageTest, EveryPushYieldsItsOwnState)
{
    // Pushes are not merged: twenty pushes must yield twenty states. The extra pump afterwards
    // checks that no more arrive.
    for (int i = 0; i < 20; ++i)
        page->push();
    ASSERT_TRUE (apptest::pumpUntil ([this] { return recording->events.size() == 20; }, 10000));
    apptest::pumpFor (50);
    // Builds "kxState,kxState,..." with twenty entries to compare against.
    EXPECT_EQ (eventNames().joinIntoString (","), juce::StringArray::fromTokens (juce::String::repeatedString ("kxState ", 20).trim(), " ", "").joinIntoString (","));
}

TEST_F (PageTest, NothingIsSentWhileTheViewIsHidden)
{
    // While hidden, pushes and notices are not sent, and the page is not reloaded.
    page->browser.setVisible (false);
    page->push();
    page->toast ("x", false);
    apptest::pumpFor (200);
    EXPECT_TRUE (recording->events.empty());
    EXPECT_TRUE (recording->urls.isEmpty()) << "the page stays loaded";

    page->browser.setVisible (true);
    // After showing the view again, only the new notice is waited for.
    page->toast ("y", false);
    ASSERT_TRUE (apptest::pumpUntil ([this] { return recording->events.size() == 1; }, 5000));
}

TEST_F (PageTest, ClosingDropsQueuedJobsAndTheRunningAnswer)
{
    Gate gate;
    // The gate stands in for a running job, with a call and a push queued behind it.
    block (gate);
    bool answered = false;
    page->call (list ({ "state", object ({}) }), [&answered] (juce::var) { answered = true; });
    page->push();

    // The gate job stands for a running action: it ends while the Page waits for it.
    juce::Thread::launch ([&gate]
                          {
                              juce::Thread::sleep (200);
                              gate.open.signal();
                          });
    page.reset();
    apptest::pumpFor (200);
    EXPECT_FALSE (answered);
    EXPECT_TRUE (recording->events.empty());
}

// A running action that outlasts the patience is reported, never killed: it goes on and ends.
TEST (PageDrain, ReportsARunningJobThatOutlastsItsPatience)
{
    // One thread: the first job blocks until released, and the second stays queued behind it.
    juce::ThreadPool pool (1);
    std::atomic<bool> finished { false }, queuedRan { false };
    juce::WaitableEvent started, release;
    pool.addJob ([&]
                 {
                     started.signal();
                     // The bounded wait lets the job end on its own if release never comes.
                     [[maybe_unused]] const bool released = release.wait (20000);
                     finished = true;
                 });
    pool.addJob ([&] { queuedRan = true; });
    ASSERT_TRUE (started.wait (5000));
    // With a 20 ms patience, drain reports failure while the running job goes on.
    EXPECT_FALSE (Page::drain (pool, 20));
    EXPECT_FALSE (finished);
    release.signal();
    // Once released, drain returns true. The queued job is removed without running, and the pool
    // is left empty.
    EXPECT_TRUE (Page::drain (pool, 20000));
    EXPECT_TRUE (finished);
    EXPECT_FALSE (queuedRan);
    EXPECT_EQ (pool.getNumJobs(), 0);
}

TEST (WebViewBridge, InvokeIsAnsweredOnceWithItsPromiseId)
{
    auto recording = std::make_shared<apptest::Recording>();
    corvanta::WebView::NativeFunctionCompletion kept;
    juce::Array<juce::var> seen;
    const auto options = corvanta::WebView::Options().withNativeIntegrationEnabled().withNativeFunction (
        "kx", [&] (const juce::Array<juce::var>& params, corvanta::WebView::NativeFunctionCompletion completion)
        {
            seen = params;
            kept = std::move (completion);
        });
    corvanta::WebView view (options, apptest::recordingPlatform (recording));
    view.setVisible (true);

    // resultId 7 comes back as promiseId 7. The function receives the params array unchanged.
    view.handleMessageFromPage (juce::JSON::toString (invokeMessage (7, list ({ "state", "x" }))));
    ASSERT_TRUE ((bool) kept);
    EXPECT_EQ (juce::JSON::toString (juce::var (seen), true), "[\"state\", \"x\"]");
    kept (juce::var());
    // A completion answers only once, so the second call sends nothing.
    kept (juce::var (1));
    ASSERT_EQ (recording->events.size(), 1u);
    EXPECT_EQ (recording->events[0].id, "__juce__complete");
    EXPECT_EQ (juce::JSON::toString (recording->events[0].payload, true), "{\"promiseId\": 7, \"result\": null}");

    // Malformed messages, other events and unknown functions go unanswered.
    kept = nullptr;
    // Text that is not JSON, a non-object, another event id and an unknown function name must
    // reach no function and send nothing.
    for (const juce::String message : { juce::String ("not json"), juce::String ("[1,2]"),
                                        juce::String ("{\"eventId\":\"other\",\"payload\":{}}"),
                                        juce::String ("{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"nope\",\"params\":[],\"resultId\":1}}") })
        view.handleMessageFromPage (message);
    EXPECT_FALSE ((bool) kept);
    EXPECT_EQ (recording->events.size(), 1u);
}

// Whatever the page sends is read without faults: nesting beyond the reader's depth goes
// unanswered, numbers too long for 64 bits arrive as floating-point numbers, escaped surrogate
// pairs as one character.
TEST (WebViewBridge, HostileMessagesAreReadSafely)
{
    int calls = 0;
    juce::Array<juce::var> seen;
    const auto options = corvanta::WebView::Options().withNativeIntegrationEnabled().withNativeFunction (
        "kx", [&] (const juce::Array<juce::var>& params, corvanta::WebView::NativeFunctionCompletion)
        {
            ++calls;
            seen = params;
        });
    corvanta::WebView view (options, apptest::recordingPlatform (std::make_shared<apptest::Recording>()));

    const juce::String head = "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"kx\",\"resultId\":1,\"params\":";
    // Nesting 100000 arrays deep goes beyond what the reader accepts, so the function is never
    // called.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    view.handleMessageFromPage (head + "[\"saveSettings\", {\"formats\": " + deep + "}]}}");
    EXPECT_EQ (calls, 0);

    view.handleMessageFromPage (head + "[\"saveProfile\", {\"name\": \"Ana \\ud83c\\udfb5\", \"n\": "
                                + juce::String::repeatedString ("9", 30) + "}]}}");
    ASSERT_EQ (calls, 1);
    EXPECT_EQ (seen[1]["name"].toString(), juce::String::fromUTF8 ("Ana \xf0\x9f\x8e\xb5"));
    EXPECT_TRUE (seen[1]["n"].isDouble());
    EXPECT_DOUBLE_EQ ((double) seen[1]["n"], 1e30);
}

TEST (WebViewBridge, EventScriptCarriesAnyPayloadIntact)
{
    auto* inner = new juce::DynamicObject();
    // Quotes, backslashes, a closing script tag, a newline, a line separator and non-ASCII text
    // must survive the trip through the script. The script itself must hold no raw newline.
    inner->setProperty ("text", juce::String::fromUTF8 ("quote \" backslash \\ </script> line\nsep \xe2\x80\xa8 caf\xc3\xa9"));
    inner->setProperty ("number", 1.5);
    const juce::var payload (inner);
    const auto event = apptest::decodeEventScript (corvanta::WebView::eventScript ("kxState", payload));
    EXPECT_EQ (event.id, "kxState");
    EXPECT_EQ (juce::JSON::toString (event.payload, true), juce::JSON::toString (payload, true));
    EXPECT_FALSE (corvanta::WebView::eventScript ("kxState", payload).containsChar (L'\n'));
}

// The page's script adds its listeners only as it runs: what comes earlier waits for the load's end.
TEST (WebViewBridge, EventsWaitUntilThePageHasLoaded)
{
    auto recording = std::make_shared<apptest::Recording>();
    // With the page kept loaded while hidden, events before any navigation go out at once.
    corvanta::WebView view (corvanta::WebView::Options().withNativeIntegrationEnabled().withKeepPageLoadedWhenBrowserIsHidden(),
                            apptest::recordingPlatform (recording));
    view.setVisible (true);
    const auto sent = [&recording]
    {
        juce::StringArray names;
        for (const auto& event : recording->events)
            names.add (event.id + "=" + event.payload.toString());
        return names.joinIntoString (",");
    };

    view.emitEventIfBrowserIsVisible ("kxToast", "before any page");
    EXPECT_EQ (sent(), "kxToast=before any page");

    // After goToURL, events wait for pageFinishedLoading. Those emitted while hidden are dropped,
    // not held.
    view.goToURL (corvanta::WebView::getResourceProviderRoot());
    view.emitEventIfBrowserIsVisible ("kxToast", "notice");
    view.emitEventIfBrowserIsVisible ("kxState", "state");
    view.setVisible (false);
    view.emitEventIfBrowserIsVisible ("kxToast", "hidden");
    view.setVisible (true);
    EXPECT_EQ (sent(), "kxToast=before any page") << "nothing reaches a page that is still loading";

    view.pageFinishedLoading (corvanta::WebView::getResourceProviderRoot());
    EXPECT_EQ (sent(), "kxToast=before any page,kxToast=notice,kxState=state") << "held in order; hidden ones dropped";
    view.emitEventIfBrowserIsVisible ("kxState", "loaded");
    EXPECT_EQ (recording->events.size(), 4u);

    // A load that the page starts itself (a reload) holds events the same way.
    view.pageStartedLoading();
    view.emitEventIfBrowserIsVisible ("kxState", "reloading");
    EXPECT_EQ (recording->events.size(), 4u);
    view.pageFinishedLoading (corvanta::WebView::getResourceProviderRoot());
    EXPECT_EQ (sent(), "kxToast=before any page,kxToast=notice,kxState=state,kxState=loaded,kxState=reloading");
}

// After the web view's process ends, the page loads again, after a pause; an answer meant for the
// page that was lost never reaches the new one, whose calls are numbered from 1 again.
TEST (WebViewBridge, AnEndedWebProcessLoadsThePageAgainAndDropsItsAnswers)
{
    auto recording = std::make_shared<apptest::Recording>();
    std::vector<corvanta::WebView::NativeFunctionCompletion> kept;
    const auto options = corvanta::WebView::Options().withNativeIntegrationEnabled().withNativeFunction (
        "kx", [&] (const juce::Array<juce::var>&, corvanta::WebView::NativeFunctionCompletion completion)
        { kept.push_back (std::move (completion)); });
    corvanta::WebView view (options, apptest::recordingPlatform (recording));
    view.setVisible (true);
    const auto root = corvanta::WebView::getResourceProviderRoot();
    view.goToURL (root);
    view.pageStartedLoading();
    view.pageFinishedLoading (root);
    view.handleMessageFromPage (juce::JSON::toString (invokeMessage (1, list ({ "state" }))));

    testing::internal::CaptureStderr();
    // The end of the web process is logged to standard error and a reload is scheduled. The
    // recorded URLs still hold only the first load.
    view.processEnded ("crashed");
    const juce::String said (testing::internal::GetCapturedStderr());
    EXPECT_TRUE (said.contains ("process ended (crashed): loading the page again in 0.5 s.")) << said;
    // Never at once: a web process that dies while it starts would take the program down.
    EXPECT_EQ (recording->urls.joinIntoString (","), root);
    // An event during the pause is held, and it is the first one sent once the page is back.
    view.emitEventIfBrowserIsVisible ("kxState", "while no process runs");
    EXPECT_TRUE (recording->events.empty()) << "an event reached a page whose process has ended";
    kept[0] (juce::var ("for the lost page, during the pause")); // must not wait for the next page
    EXPECT_TRUE (apptest::pumpUntil ([&] { return recording->urls.size() == 2; }, 30000)) << "the page was not loaded again";
    EXPECT_EQ (recording->urls.joinIntoString (","), root + "," + root);

    kept[0] (juce::var ("for the lost page")); // before the new page has started
    view.pageStartedLoading();
    // A call that arrives between the start and the end of the new load is still accepted, and
    // numbered 1 again.
    view.handleMessageFromPage (juce::JSON::toString (invokeMessage (1, list ({ "state" }))));
    view.pageFinishedLoading (root);
    kept[0] (juce::var ("for the lost page, again"));
    kept[1] (juce::var ("for the new page"));
    // Only the held event and the new page's answer arrive. All three answers for the lost page
    // are dropped.
    ASSERT_EQ (recording->events.size(), 2u);
    EXPECT_EQ (recording->events[0].payload.toString(), "while no process runs");
    EXPECT_EQ (juce::JSON::toString (recording->events[1].payload, true),
               "{\"promiseId\": 1, \"result\": \"for the new page\"}");

    // With a receiver (the interface check's), the receiver decides and nothing loads.
    int told = 0;
    // With onProcessEnded set, the receiver is told and no reload follows.
    view.onProcessEnded = [&told] { ++told; };
    testing::internal::CaptureStderr();
    view.processEnded ("out of memory");
    [[maybe_unused]] const auto ignored = testing::internal::GetCapturedStderr();
    EXPECT_EQ (told, 1);
    apptest::pumpFor (100);
    EXPECT_EQ (recording->urls.size(), 2);
}

TEST (WebViewBridge, ScriptListsTheNativeFunctions)
{
    // The bridge script lists the native function names as a JSON array. The handler may be named
    // either way, so both forms are accepted.
    const auto script = corvanta::WebView::bridgeScript ({ "kx" });
    EXPECT_TRUE (script.contains ("__juce__functions: [\"kx\"]"));
    EXPECT_TRUE (script.contains ("\"__juce__\"") || script.contains ("messageHandlers.__juce__"));
}
