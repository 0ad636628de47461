#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <unistd.h>

namespace testsupport
{
// Points GIO's home and data folders into a throw-away folder before anything reads them (GLib
// caches both for the life of the process), so no test can reach the user's real Trash.
// The Trash is then this folder's "data/Trash", on the same file system as the temp folders.
class TrashSandbox
{
public:
    TrashSandbox()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("corvanta-trash-" + juce::String ((int) ::getpid()) + "-"
                                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        (void) root.getChildFile ("home").createDirectory();
        (void) root.getChildFile ("data").createDirectory();
        ::setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", root.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    }

    ~TrashSandbox() { (void) root.deleteRecursively(); }

    juce::File trash() const { return root.getChildFile ("data/Trash"); }
    juce::File trashedItem (const juce::String& name) const { return trash().getChildFile ("files").getChildFile (name); }
    juce::File trashInfo (const juce::String& name) const { return trash().getChildFile ("info").getChildFile (name + ".trashinfo"); }

    // Makes the Trash impossible to create (a plain file in its place) until the object goes.
    struct Unavailable
    {
        explicit Unavailable (const TrashSandbox& s) : trash (s.trash())
        {
            (void) trash.deleteRecursively();
            (void) trash.replaceWithText ("not a folder");
        }
        ~Unavailable() { (void) trash.deleteFile(); }
        juce::File trash;
    };

    const juce::File root;
};

// One per test process, set up during static initialisation: before any test can touch GLib.
inline const TrashSandbox trashSandbox;
} // namespace testsupport
