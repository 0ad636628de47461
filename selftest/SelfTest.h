#pragma once

// Runs the engine once end to end in a throw-away folder: catalog, install, update,
// refused catalog, uninstall and restart. Prints one flushed line per step and a summary
// on standard output. Returns 0 when every step passed, else 1.
// Caller's thread (the message thread at start-up); blocks for the whole run.
int selfTest();
