#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

// External programs and desktop services. The tool table maps each job to this
// platform's program; nothing else in the engine names a program path.
namespace corvanta
{
inline constexpr int toolTimeoutMs = 600000;

// Runs one program (full path first). True when it started, ended within `timeoutMs`
// with exit code 0 and was not killed by a signal. Ends the child when the time-out
// expires, when `stopper` is asked to exit or when `keepGoing` answers false; `keepGoing` runs
// on the calling thread before the start and about every 100 ms while the program runs.
// The program runs with umask 022 in a process group of its own, under a small supervisor process
// that ends everything the program started when the run ends in any way: the program's own end, a
// stop, the time-out, or this process's end, SIGKILL included. A descendant that left the group
// (job control, a group or session of its own) is found all the same, and all are reaped before
// runTool returns.
// Never called with the engine lock held.
// `output` gets standard output and error decoded as strict UTF-8; of more than 4 MiB only
// the last 4 MiB are kept (all is still read), since a program may write without end and
// callers read only the end, where failures are named.
[[nodiscard]] bool runTool (const juce::StringArray& arguments, juce::String* output, int timeoutMs,
                            juce::Thread* stopper = nullptr, const std::function<bool()>& keepGoing = {});

namespace tools
{
// Test hook: when set, this program runs in place of the archive tool, with the same arguments.
// Unset in the program.
inline juce::String archiveStandIn;

// Each returns the argument list for runTool.
juce::StringArray unzip (const juce::File& archive, const juce::File& folder);
juce::StringArray copyBundle (const juce::File& source, const juce::File& destination);
juce::StringArray attachImage (const juce::File& image, const juce::File& mountPoint);
// Whether an unpacking tool's output says that a write failed for want of space or size.
bool saysDiskFull (const juce::String& output);
// Empty when this platform has no registrar to restart.
juce::StringArray restartAudioRegistrar();
} // namespace tools

// The entry names of an archive as the unpacking tool reads them (raw bytes, in its order), so a
// check of the names sees exactly what unpacking will create. The listing passes through a file
// of its own inside `folder` (removed again), so that whatever cleans that folder also cleans up
// after a kill. Worker thread, lock not held; `stopper` and `keepGoing` end the listing as they
// end runTool.
[[nodiscard]] bool listArchive (const juce::File& archive, const juce::File& folder, std::vector<std::string>& names,
                                juce::Thread* stopper, const std::function<bool()>& keepGoing = {});

// One line of the unpacking tool's listing back to the name's bytes (its escapes undone). Any thread.
std::string unescapeListed (const std::string& line);

// Detaching a disk image (no tool on this platform: the mount folder is removed).
void detachImage (const juce::File& mountPoint);

// Desktop services; each returns whether it worked. Any thread, no lock.
[[nodiscard]] bool moveToTrash (const juce::File& file);
[[nodiscard]] bool openWithDefaultApp (const juce::File& file);
[[nodiscard]] bool openUri (const juce::String& uri);
} // namespace corvanta
