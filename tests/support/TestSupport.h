#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <string>

// Shared helpers for the engine tests.
namespace testsupport
{
// A throw-away folder, removed with everything in it when the object goes.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File root;
};

// The development key pair: its seed lives only here and in the signing tool.
const std::array<uint8_t, 32>& devSeed();
std::array<uint8_t, 32> devPublicKey();
// Signs a document with the development key (128 hex digits).
std::string signWithDevKey (const std::string& document);

// Writes a text file, creating its folders first.
bool writeText (const juce::File& file, const juce::String& text);

// The property names of a JSON object in their order (none for anything else).
juce::StringArray keysOf (const juce::var& value);

// While it lives, no file of this process may grow beyond `bytes`: a write past it fails the way
// it fails on a full disk (a short write, then an error). Write nothing else while it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (long bytes);
    ~FileSizeLimit();
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    unsigned long long previousSoft, previousHard;
    void (*previousHandler) (int);
};

// While it lives, the disk under `folder` has `room` bytes above the disk reserve, less what is
// written below `folder` meanwhile; nothing else on the machine counts, so a test of the reserve
// holds whatever other tests write or delete. Set it before the work starts, never during.
class DiskRoom
{
public:
    DiskRoom (const juce::File& folder, juce::int64 room);
    ~DiskRoom();
    DiskRoom (const DiskRoom&) = delete;
    DiskRoom& operator= (const DiskRoom&) = delete;

private:
    std::function<juce::int64 (const juce::File&)> previous;
};

// The bytes of the regular files below a folder, at any depth, links not followed.
juce::int64 bytesBelow (const juce::File& folder);

// Whether a process runs (or is stopped); a zombie waiting for a parent that never reaps counts as gone.
bool isAlive (int pid);
// Waits at most `ms` for a process to be gone.
bool goneWithin (int pid, int ms);

// The names in a folder that a failed or stopped write could leave behind (temporary files).
juce::StringArray leftovers (const juce::File& folder);
} // namespace testsupport
