#include "StartupProbe.h"

#include "Page.h"
#include "Utf8.h"

#include <cstdio>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace corvanta
{
namespace
{
// Twenty calls in a row through the page's own bridge object, with ids the page never uses.
constexpr const char* roundTripScript = R"JS((function () {
  var backend = window.__JUCE__.backend, times = [], id = 2000000000;
  window.__corvantaProbe = null;
  function once() {
    var mine = ++id, started = performance.now();
    var token = backend.addEventListener("__juce__complete", function (p) {
      if (!p || p.promiseId !== mine) return;
      backend.removeEventListener(token);
      times.push(performance.now() - started);
      if (times.length < 20) { once(); return; }
      times.sort(function (a, b) { return a - b; });
      window.__corvantaProbe = (times[9] + times[10]) / 2;
    });
    backend.emitEvent("__juce__invoke", { name: "kx", params: ["state", {}], resultId: mine });
  }
  once();
})();)JS";

// The text of the notice that the page shows, or null.
constexpr const char* noticeScript = R"JS((function () {
  var toast = document.getElementById("toast");
  return toast && !toast.classList.contains("hidden") && toast.textContent ? toast.textContent : null;
})())JS";

// One kx("state") call through the page's bridge; its answer is kept as JSON text.
constexpr const char* stateScript = R"JS((function () {
  var backend = window.__JUCE__.backend, mine = 1999999999;
  window.__corvantaProbeState = null;
  var token = backend.addEventListener("__juce__complete", function (p) {
    if (!p || p.promiseId !== mine) return;
    backend.removeEventListener(token);
    window.__corvantaProbeState = JSON.stringify(p.result);
  });
  backend.emitEvent("__juce__invoke", { name: "kx", params: ["state", {}], resultId: mine });
})();)JS";

// One kx("refresh") call through the page's bridge, the call the page's "Check for updates" makes,
// then, when a code is given, the install of that product (queued behind the refresh, so it sees
// the refreshed catalog).
juce::String refreshScript (const juce::String& installCode)
{
    return R"JS((function (code) {
  var backend = window.__JUCE__.backend;
  backend.emitEvent("__juce__invoke", { name: "kx", params: ["refresh", {}], resultId: 1999999998 });
  if (code)
    backend.emitEvent("__juce__invoke", { name: "kx", params: ["install", { codes: [code] }], resultId: 1999999997 });
  return true;
})()JS" + juce::JSON::toString (installCode) + ")";
}

// Keeps window.__corvantaFocus up to date with what has the keyboard focus in the page and where it is:
//   keys   how many keys the page has seen pressed (so a test knows which press a description follows);
//   states how many state pushes ("kxState") the page has received (so a test knows that one came between two presses);
//   focus  "" when the page does not have the keyboard, "body" when no control has the focus, else the control;
//   node   which element that is, numbered in the order first seen (a redrawn control is a new one);
//   ring   how far its focus ring reaches out of its box (0: no ring drawn);
//   box    its box [left, top, right, bottom]; view: the window's width and height; bar: the top of a
//          selection bar that sticks to the window's bottom, or null; clip: the part of the window left by
//          the boxes around it that clip it, or null.
// Lengths are in the control's own CSS pixels (under a zoom, engines measure boxes differently).
// A description counts once five animation frames in a row gave it, so that a smooth scroll has ended.
constexpr const char* focusScript = R"JS((function () {
  if (window.__corvantaFocusWatch) return;
  window.__corvantaFocusWatch = true;
  window.__corvantaFocus = null;
  var keys = 0, states = 0, nodes = new WeakMap(), nextNode = 1;
  // A modifier alone is no press of its own: Shift+Tab counts once.
  window.addEventListener("keydown", function (e) { if (!/^(Shift|Control|Alt|Meta)$/.test(e.key)) keys++; }, true);
  window.__JUCE__.backend.addEventListener("kxState", function () { states++; });
  function nodeOf(el) {
    if (!nodes.has(el)) nodes.set(el, nextNode++);
    return nodes.get(el);
  }
  function nameOf(el) {
    var label = el.getAttribute("aria-label") || (el.textContent || "").trim().slice(0, 30);
    return [el.tagName.toLowerCase(), el.id ? "#" + el.id : "", label, el.getAttribute("data-id") || ""]
      .filter(function (part) { return part !== ""; }).join(" ");
  }
  function round(n) { return Math.round(n * 10) / 10; }
  function describe() {
    if (!document.hasFocus()) return { keys: keys, focus: "" };
    var el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { keys: keys, focus: "body" };
    var r = el.getBoundingClientRect(), c = getComputedStyle(el);
    // Rectangle units per CSS pixel of the control.
    var k = el.offsetHeight > 0 ? r.height / el.offsetHeight : 1;
    var box = function (b) { return [round(b.left / k), round(b.top / k), round(b.right / k), round(b.bottom / k)]; };
    // The zoom between the window's pixels and the control's.
    var zoom = 1;
    for (var z = el; z; z = z.parentElement) zoom *= parseFloat(getComputedStyle(z).zoom) || 1;
    var width = c.outlineStyle === "none" ? 0 : parseFloat(c.outlineWidth) || 0;
    var seen = width > 0 && !/^(transparent|rgba\(.*,\s*0\))$/.test(c.outlineColor) && r.width > 0 && r.height > 0;
    var out = { keys: keys, focus: nameOf(el), node: nodeOf(el), ring: seen ? round(width + Math.max(0, parseFloat(c.outlineOffset) || 0)) : 0,
                box: box(r), view: [round(innerWidth / zoom), round(innerHeight / zoom)], bar: null, clip: null };
    var bar = document.querySelector(".selection-bar.selecting");
    if (bar && !bar.contains(el) && getComputedStyle(bar).position === "sticky") out.bar = round(bar.getBoundingClientRect().top / k);
    for (var a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      var s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      var b = box(a.getBoundingClientRect());
      out.clip = out.clip ? [Math.max(out.clip[0], b[0]), Math.max(out.clip[1], b[1]), Math.min(out.clip[2], b[2]), Math.min(out.clip[3], b[3])] : b;
    }
    return out;
  }
  var last = "", same = 0;
  function look() {
    var now = JSON.stringify(describe());
    same = now === last ? same + 1 : 0;
    last = now;
    // The count of pushes is added once the rest holds still: pushes may come faster than five frames.
    if (same >= 4) {
      var settled = JSON.parse(now);
      settled.states = states;
      window.__corvantaFocus = JSON.stringify(settled);
    }
    requestAnimationFrame(look);
  }
  requestAnimationFrame(look);
})();)JS";

// A kernel file read to its end (it reports no size) and decoded strictly.
juce::String procText (const char* path)
{
    juce::FileInputStream in { juce::File (path) };
    juce::MemoryBlock bytes;
    if (in.openedOk())
        in.readIntoMemoryBlock (bytes);
    return utf8::decode (bytes.getData(), bytes.getSize());
}

double millisecondsSinceProcessStart()
{
    // Field 22 of /proc/self/stat: start time in clock ticks after boot.
    const auto stat = procText ("/proc/self/stat");
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    const auto startTicks = fields[19].getLargeIntValue();
    // The same clock as the start time (some kernels shift CLOCK_BOOTTIME from it).
    const auto uptime = procText ("/proc/uptime").getDoubleValue();
    const auto ticksPerSecond = (double) sysconf (_SC_CLK_TCK);
    return (uptime - (double) startTicks / ticksPerSecond) * 1000.0;
}

// Message thread: evaluates `expression` until it gives a value that `accept` takes, then prints
// "probe <label> <text>" once; gives up after `attempts` tries, `delayMs` apart.
void pollPage (juce::Component::SafePointer<Page> page, const char* expression, const char* label, int delayMs,
               int attempts, bool (*accept) (const juce::var&))
{
    if (page == nullptr || attempts <= 0)
        return;
    page->browser.evaluateJavascript (expression, [=] (bool ok, const juce::var& value)
    {
        // A page whose process ended gives no value: that end is reported on its own.
        if (! ok && ! value.isVoid())
            std::fprintf (stderr, "probe: %s\n", value.toString().toRawUTF8());
        if (ok && accept (value))
        {
            const auto text = value.isString() ? value.toString() : juce::String (static_cast<double> (value), 3);
            std::printf ("probe %s %s\n", label, text.toRawUTF8());
            std::fflush (stdout);
            return;
        }
        juce::Timer::callAfterDelay (delayMs, [=] { pollPage (page, expression, label, delayMs, attempts - 1, accept); });
    });
}

// Message thread: evaluates `expression` every `delayMs` for as long as the page lives, and prints
// "probe <label> <text>" whenever it gives a text other than the last one printed.
void watchPage (juce::Component::SafePointer<Page> page, const char* expression, const char* label, int delayMs,
                std::shared_ptr<juce::String> lastPrinted)
{
    if (page == nullptr)
        return;
    page->browser.evaluateJavascript (expression, [=] (bool ok, const juce::var& value)
    {
        if (ok && value.isString() && value.toString() != *lastPrinted)
        {
            *lastPrinted = value.toString();
            std::printf ("probe %s %s\n", label, lastPrinted->toRawUTF8());
            std::fflush (stdout);
        }
        juce::Timer::callAfterDelay (delayMs, [=] { watchPage (page, expression, label, delayMs, lastPrinted); });
    });
}

// Message thread: holds it (and so the framework's loop) until a line arrives on standard input, at
// most a minute, then reads whether the window is minimised: a round trip on the framework's X
// connection, as its own focus timer makes one, that takes in whatever arrived during the hold.
void holdThenReadWindowState (juce::Component::SafePointer<Page> page)
{
    std::printf ("probe holding\n");
    std::fflush (stdout);
    pollfd input { STDIN_FILENO, POLLIN, 0 };
    if (::poll (&input, 1, 60000) > 0)
    {
        char line[64];
        [[maybe_unused]] const auto taken = ::read (STDIN_FILENO, line, sizeof (line));
    }
    if (page != nullptr)
        if (auto* peer = page->getPeer())
            [[maybe_unused]] const bool minimised = peer->isMinimised();
    std::printf ("probe held\n");
    std::fflush (stdout);
}

bool isNumber (const juce::var& value)
{
    return value.isDouble() || value.isInt() || value.isInt64();
}

bool isText (const juce::var& value)
{
    return value.isString();
}
} // namespace

void attachStartupProbe (Page& page)
{
    const auto probe = juce::SystemStats::getEnvironmentVariable ("CORVANTA_PROBE", {});
    if (probe.isEmpty())
        return;
    const bool withState = probe.contains ("state");
    // "install-CODE" among the words: a refresh, then that product's install.
    const auto installCode = probe.fromFirstOccurrenceOf ("install-", false, false).upToFirstOccurrenceOf (",", false, false);
    const bool withFocus = probe.contains ("focus");
    page.browser.onPageFinishedLoading = [safe = juce::Component::SafePointer<Page> (&page),
                                          notices = probe.contains ("notice"), withState, withFocus,
                                          hold = probe.contains ("hold"),
                                          refresh = probe.contains ("refresh") || installCode.isNotEmpty(),
                                          installCode] (const juce::String&)
    {
        std::printf ("probe load-finished %.1f\n", millisecondsSinceProcessStart());
        std::fflush (stdout);
        if (safe == nullptr)
            return;
        if (withState)
        {
            safe->browser.evaluateJavascript (stateScript);
            pollPage (safe, "window.__corvantaProbeState", "state", 10, 1000, isText);
        }
        if (refresh)
            safe->browser.evaluateJavascript (refreshScript (installCode), [] (bool ok, const juce::var&)
            {
                std::printf (ok ? "probe refresh-sent\n" : "probe refresh-not-sent\n");
                std::fflush (stdout);
            });
        safe->browser.evaluateJavascript (roundTripScript);
        pollPage (safe, "window.__corvantaProbe", "kx-state", 10, 1000, isNumber);
        // The first notice the page shows, for at most a minute.
        if (notices)
            pollPage (safe, noticeScript, "notice", 50, 1200, isText);
        if (withFocus)
        {
            safe->browser.evaluateJavascript (focusScript);
            watchPage (safe, "window.__corvantaFocus", "focus", 20, std::make_shared<juce::String>());
        }
        if (hold)
            juce::MessageManager::callAsync ([safe] { holdThenReadWindowState (safe); });
    };
}
} // namespace corvanta
