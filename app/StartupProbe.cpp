#include "StartupProbe.h"

#include "Page.h"
#include "Utf8.h"

#include <cstdio>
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
    page.browser.onPageFinishedLoading = [safe = juce::Component::SafePointer<Page> (&page),
                                          notices = probe.contains ("notice"), withState,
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
    };
}
} // namespace corvanta
