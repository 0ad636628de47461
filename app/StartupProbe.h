#pragma once

class Page;

namespace corvanta
{
// When the environment variable CORVANTA_PROBE is set, prints "probe load-finished <ms>" once the
// page has loaded (milliseconds since the process started) and then "probe kx-state <ms>", the
// median page-to-engine round trip of twenty kx("state") calls. Used by the start-up benchmark.
// When its value contains "notice", also prints "probe notice <text>" for the first notice that
// the page shows within a minute of loading. Used by the process tests.
// When its value contains "state", also prints "probe state <JSON>", the state document the page's
// bridge answers, so tests can read what a run shows.
// When its value contains "refresh", also asks for a catalog refresh through the page's bridge, as
// the page's "Check for updates" does, and prints "probe refresh-sent" once the page has sent it;
// "install-CODE" (up to a comma) does the same and then asks for that product's install.
// When its value contains "focus", also prints "probe focus <JSON>" whenever what has the keyboard
// focus in the page, or where it sits, changes and has come to rest (the fields: focusScript). Used by
// the keyboard tests.
// When its value contains "hold", also prints "probe holding" once the page has loaded and holds the
// message thread until a line arrives on standard input (at most a minute); then it reads the window's
// state from the display, a round trip on the framework's X connection, and prints "probe held". Used
// by the process test in which a window's close arrives during such a round trip.
void attachStartupProbe (Page& page);
} // namespace corvanta
