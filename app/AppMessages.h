/*
 * Shared string constants: App.cpp and the command-line modes print them to standard output or
 * error, or show them as toasts on the page.
 */
#pragma once

// Every sentence the application shell shows or prints, in one place.
namespace corvanta::appMessages
{
// Returned to the framework by getApplicationName as the application's name.
inline constexpr const char* appName = "Tavimere Corvanta";

// Host actions
inline constexpr const char* mailOpensPrefix = "Your e-mail app opens with the message to ";
inline constexpr const char* messageCopied = "Message copied with your system details. Send it to Tavimere Audio Lab.";

// Start-up
inline constexpr const char* noDisplay = "Corvanta needs a graphical display and found none (is DISPLAY set?): not started.";
inline constexpr const char* noGtk = "Corvanta cannot start its web view on this display: not started.";
// Printed to standard output with exit code 0, while noAnswer goes to standard error with exit
// code 1, when another instance already holds the claim.
inline constexpr const char* handedOver = "Corvanta is already running: its window was brought to the front.";
inline constexpr const char* noAnswer = "Corvanta is already running but did not answer: not started.";
inline constexpr const char* previousWindowFinishing = "The previous window is still finishing: installs start once it has closed.";
// Printed with a "Corvanta: " prefix added by the caller and also shown as a bad toast, so it
// carries no prefix of its own.
inline constexpr const char* workerCannotStart = "Downloads cannot run: the system allowed no new thread. Close some programs and open Corvanta again.";
inline constexpr const char* e2eWorkerCannotStart = "e2e: the worker could not start: the system allowed no new thread.";
// The caller appends the wait limit in seconds to one decimal, then " s": a 60000 ms limit gives
// "e2e: no job ended within 60.0 s".
inline constexpr const char* e2eWaitOverPrefix = "e2e: no job ended within ";

// Shut-down
inline constexpr const char* startupCheckLeft = "Corvanta: the catalog check at start did not end in time: closing without it.";
// Printed unchanged just before the process exits, so these lines carry their own "Corvanta: "
// prefix.
inline constexpr const char* workerLeft = "Corvanta: the downloads worker did not end in time: closing without it.";
inline constexpr const char* engineActionLeft = "Corvanta: an engine action did not end in time: closing without it.";
inline constexpr const char* e2eWorkerLeft = "e2e: the worker did not end in time: ending without it.";

// Command-line modes
inline constexpr const char* e2eNeedsRoot = "e2e: give a catalog and a root folder (not the top of the file system): --e2e CATALOG ROOT";
inline constexpr const char* uiCheckTimedOut = "ui-check: the page did not report in time";
inline constexpr const char* uiCheckEndedEarly = "ui-check: the program was ended before the check was done";
inline constexpr const char* uiCheckWebProcessEnded = "ui-check: the web view's process ended before the check was done";
inline constexpr const char* snapshotSaved = "snapshot saved";
inline constexpr const char* snapshotFailed = "snapshot failed";
} // namespace corvanta::appMessages
