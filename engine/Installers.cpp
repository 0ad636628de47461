#include "Installers.h"

#include "Download.h"
#include "Folders.h"
#include "LiteralPath.h"
#include "Messages.h"
#include "PackageCheck.h"
#include "SystemTools.h"
#include "UnpackWatch.h"

#include <filesystem>
#include <vector>

namespace msg = corvanta::messages;

namespace corvanta
{
namespace
{
constexpr int installerOutputTail = 200;

// One row per bundle format, processed in this order.
struct BundleRow
{
    const char* format;    // as in the setting `formats`, also the archive's top-level folder
    const char* extension; // of the bundle folder
    juce::File Engine::Paths::*folder;
    bool audioUnit;
};

constexpr BundleRow bundleRows[] = {
    { "VST3", ".vst3", &Engine::Paths::vst3, false },
    { "AU", ".component", &Engine::Paths::au, true },
};

// A tool run failed: a stop request explains it, otherwise `failure` does.
bool toolFailed (juce::Thread& thread, juce::String& reason, const juce::String& failure)
{
    reason = thread.threadShouldExit() ? juce::String (msg::stopped) : failure;
    return false;
}

bool runStep (const juce::StringArray& arguments, juce::String* output, juce::Thread& thread,
              const std::function<bool()>& keepGoing = {})
{
    return runTool (arguments, output, toolTimeoutMs, &thread, keepGoing);
}

bool isRealFolder (const juce::File& file)
{
    return file.isDirectory() && ! file.isSymbolicLink();
}

// Hidden names beside a bundle or presets folder, after its extension so that no host scan takes
// them for bundles: a new bundle being put together, an old one set aside while the new one takes
// its place, and a folder on its way to deletion.
constexpr const char* stagedSuffix = ".partial";
constexpr const char* replacedSuffix = ".previous";
constexpr const char* removedSuffix = ".removing";

juce::File beside (const juce::File& folder, const char* suffix)
{
    return folder.getParentDirectory().getChildFile ("." + folder.getFileName() + suffix);
}

bool present (const juce::File& file)
{
    return file.exists() || file.isSymbolicLink();
}

void checking (const char* check)
{
    if (onPackageCheck)
        onPackageCheck (check);
}

// The job's stop request: paused, cancelled, gone, or the worker exiting.
bool stopRequested (const JobPlan& plan, juce::Thread& thread)
{
    return plan.stopRequested != nullptr ? plan.stopRequested() : thread.threadShouldExit();
}

bool mayContinue (const char* step, const juce::File& folder)
{
    return ! continueFolderStep || continueFolderStep (step, folder);
}

// An unset folder has no children: nothing is looked for below the file-system root.
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    return folder == juce::File() ? juce::File() : folder.getChildFile (name);
}

// Live: the Trash takes the old bundle whole, and a rename onto it would fail while it is there.
bool replaceLive (const juce::File& staged, const juce::File& destination)
{
    if (present (destination))
        (void) moveToTrash (destination);
    if (! present (destination) && moveInOneStep (staged, destination))
        return true;
    (void) removeAll (staged);
    return false;
}

// The old bundle leaves its place only by renames, so a kill finds it whole, here or set aside, and
// it is deleted only once the new one is in place; the next start finishes or undoes the rest.
bool replaceAside (const juce::File& staged, const juce::File& destination)
{
    const auto previous = beside (destination, replacedSuffix);
    const bool hadOld = present (destination);
    if (hadOld)
    {
        // A leftover that could not be deleted before would block the rename.
        (void) removeAll (previous);
        if (! mayContinue ("aside", destination))
            return false;
        if (! moveInOneStep (destination, previous))
        {
            (void) removeAll (staged);
            return false;
        }
    }
    if (! mayContinue ("place", staged))
        return false;
    if (! moveInOneStep (staged, destination))
    {
        if (hadOld)
            (void) moveInOneStep (previous, destination);
        (void) removeAll (staged);
        return false;
    }
    if (hadOld && ! mayContinue ("delete", previous))
        return false;
    // What cannot be deleted now is out of the way, and retried at the next start.
    (void) removeAll (previous);
    return true;
}

// Puts the bundle at the destination, replacing an old one only once the new one is whole on the
// destination's file system, so that a failed or stopped copy leaves the old bundle as it was.
bool placeBundle (const Engine& engine, const juce::File& source, const juce::File& destination, juce::Thread& thread)
{
    const auto staged = beside (destination, stagedSuffix);
    // A leftover of an earlier job that was stopped would merge into the copy.
    (void) removeAll (staged);
    if (present (staged) || ! mayContinue ("stage", staged))
        return false;

    // The checked bundle is moved out of the work folder, which goes next anyway; copied only
    // where a move cannot be done in one step (the work folder on another file system).
    const bool whole =
        moveInOneStep (source, staged) || runStep (tools::copyBundle (source, staged), nullptr, thread);
    if (! whole)
    {
        (void) removeAll (staged);
        return false;
    }
    return engine.liveSystem ? replaceLive (staged, destination) : replaceAside (staged, destination);
}

// What a kill left of one folder's replace or removal: finished where the new bundle is in place,
// undone otherwise.
void recoverFolder (const juce::File& folder)
{
    (void) removeAll (beside (folder, stagedSuffix));
    (void) removeAll (beside (folder, removedSuffix));
    const auto previous = beside (folder, replacedSuffix);
    if (! present (previous))
        return;
    if (present (folder))
        (void) removeAll (previous);
    else
        (void) moveInOneStep (previous, folder);
}

void recoverProduct (const Engine::Paths& paths, const ProductInfo& product)
{
    const auto name = juce::String::fromUTF8 (product.name);
    const juce::File folders[] = { childOf (paths.vst3, name + ".vst3"), childOf (paths.au, name + ".component"),
                                   childOf (paths.presets, name) };
    for (const auto& folder : folders)
        if (folder != juce::File())
            recoverFolder (folder);
}

// Removes a work folder whatever the package made of it: folders it left without the owner's
// write or search permission, which would keep their content, are opened first (links never followed).
void removeWork (const juce::File& work)
{
    if (removeAll (work))
        return;
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> pending { fs::path (work.getFullPathName().toStdString()) };
    while (! pending.empty())
    {
        const auto folder = pending.back();
        pending.pop_back();
        fs::permissions (folder, fs::perms::owner_all, fs::perm_options::add, error);
        for (auto it = fs::directory_iterator (folder, error); ! error && it != fs::directory_iterator();
             it.increment (error))
        {
            std::error_code typeError;
            if (it->symlink_status (typeError).type() == fs::file_type::directory)
                pending.push_back (it->path());
        }
        error.clear();
    }
    (void) removeAll (work);
}

bool installZip (Engine& engine, const JobPlan& plan, const juce::File& package, const juce::File& work,
                 juce::Thread& thread, juce::String& reason)
{
    // Closed to others: what is unpacked stays out of their reach until it has been checked.
    (void) createFolder (work, true);
    UnpackWatch watch (plan.stopRequested, thread, work);
    // The names are read by the same tool that unpacks, so the check sees what unpacking creates.
    std::vector<std::string> names;
    if (! listArchive (package, work, names, &thread, watch.keepGoing()))
        return watch.failed ({}, msg::cannotOpenPackage, reason);
    if (! namesStayInside (names))
    {
        (void) removeAll (work);
        reason = msg::cannotOpenPackage;
        return false;
    }
    juce::String output;
    if (! watch.finished (runStep (tools::unzip (package, work), &output, thread, watch.keepGoing()), output,
                          msg::cannotOpenPackage, reason))
        return false;
    // The checks of a large package take a while: a stop asked for meanwhile ends the job before
    // anything is placed (a closing window's worker must not place once its folders may go).
    const auto keepWalking = [&plan, &thread] { return ! stopRequested (plan, thread); };
    const auto refuse = [&]
    {
        (void) removeAll (work);
        reason = stopRequested (plan, thread) ? msg::stopped : msg::cannotOpenPackage;
        return false;
    };
    checking ("listed");
    if (! holdsOnlyListed (work, names, keepWalking))
        return refuse();

    struct Copy
    {
        juce::File source, destination;
        bool audioUnit;
    };
    juce::Array<Copy> copies;
    for (const auto& row : bundleRows)
    {
        if (! plan.formats.contains (row.format))
            continue;
        juce::File source;
        if (! joinInside (work, juce::String (row.format) + "/" + plan.product->name + row.extension, source)
            || ! isRealFolder (source))
            continue;
        copies.add ({ source, (engine.paths.*row.folder).getChildFile (source.getFileName()), row.audioUnit });
    }

    // Links are refused before anything is copied: none may leave the work folder, and none
    // inside a bundle may leave that bundle, since a copied link resolves from its new place.
    checking ("links");
    bool safe = linksStayInside (work, keepWalking);
    for (const auto& copy : copies)
        safe = safe && linksStayInside (copy.source, keepWalking);
    // The last look before the first bundle leaves the work folder.
    if (! safe || stopRequested (plan, thread))
        return refuse();

    bool copiedAudioUnit = false;
    for (const auto& copy : copies)
    {
        (void) createFolder (copy.destination.getParentDirectory());
        const auto failure = msg::cannotWritePrefix + copy.destination.getFullPathName();
        if (! placeBundle (engine, copy.source, copy.destination, thread))
        {
            (void) removeAll (work);
            return toolFailed (thread, reason, failure);
        }
        copiedAudioUnit = copiedAudioUnit || copy.audioUnit;
    }
    (void) removeAll (work);

    if (copiedAudioUnit && engine.liveSystem)
    {
        const auto restart = tools::restartAudioRegistrar();
        if (! restart.isEmpty())
            (void) runStep (restart, nullptr, thread);
    }

    if (copies.isEmpty())
    {
        reason = msg::noChosenFormats;
        return false;
    }
    return true;
}

// The first file a listing of the folder gives (any name), or File().
juce::File firstFileIn (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        return entry.getFile();
    return {};
}

// The program of each installer application at the image's top level, in listing order. False when
// a link followed on the way to an application or to its program leaves the image; links nothing
// follows (the usual one to the Applications folder) are the image's own business.
bool findInstallers (const juce::File& mount, juce::Array<juce::File>& programs)
{
    for (const auto& entry : juce::RangedDirectoryIterator (mount, false, "*.app", juce::File::findDirectories))
    {
        const auto programFolder = entry.getFile().getFileName() + "/Contents/MacOS";
        if (! followsInside (mount, programFolder))
            return false;
        juce::File folder;
        if (! joinInside (mount, programFolder, folder))
            return false;
        const auto program = firstFileIn (folder);
        if (program == juce::File())
            continue;
        if (! followsInside (mount, programFolder + "/" + program.getFileName()))
            return false;
        programs.add (program);
    }
    return true;
}

bool installImage (const JobPlan& plan, const juce::File& package, const juce::File& work, juce::Thread& thread,
                   juce::String& reason)
{
    const auto mount = work.getChildFile ("mnt");
    // Closed to others: nobody can open a program of the image before it has been checked and runs.
    (void) createFolder (work, true);
    (void) createFolder (mount);
    UnpackWatch watch (plan.stopRequested, thread, mount);
    juce::String attached;
    if (! watch.finished (runStep (tools::attachImage (package, mount), &attached, thread, watch.keepGoing()),
                          attached, msg::cannotOpenInstaller, reason))
        return false;

    // Everything is checked before the first installer runs; a stop asked for meanwhile runs none.
    juce::Array<juce::File> programs;
    checking ("plain");
    bool safe = holdsOnlyPlainEntries (mount, [&plan, &thread] { return ! stopRequested (plan, thread); });
    if (safe)
    {
        checking ("installers");
        safe = findInstallers (mount, programs);
    }

    bool lastSucceeded = false;
    if (stopRequested (plan, thread))
        reason = msg::stopped;
    else if (! safe)
        reason = msg::cannotOpenInstaller;
    else if (programs.isEmpty())
        reason = msg::noInstaller;
    else
        for (const auto& program : programs)
        {
            juce::String output;
            lastSucceeded = runStep ({ program.getFullPathName(), "--install" }, &output, thread);
            if (lastSucceeded)
                continue;
            if (thread.threadShouldExit())
            {
                reason = msg::stopped;
                break;
            }
            reason = msg::installerSaidPrefix + output.trim().getLastCharacters (installerOutputTail);
        }

    detachImage (mount);
    (void) removeAll (work);

    if (lastSucceeded)
    {
        reason.clear();
        return true;
    }
    return false;
}

// Puts the installed version into installed.json. Worker thread; takes the lock for the change
// and the store's rename, never for its flushes.
void record (Engine& engine, const JobPlan& plan)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("version", plan.version);
    entry->setProperty ("date", juce::Time::getCurrentTime().toISO8601 (true));
    const juce::var value (entry);

    {
        const juce::ScopedLock locked (engine.lock);
        if (engine.installed.getDynamicObject() == nullptr)
            engine.installed = juce::var (new juce::DynamicObject());
        set (engine.installed, plan.product->code, value);
    }
    engine.saveStore (Engine::Store::installed);
}
} // namespace

juce::File workFolder (const Engine::Paths& paths, const ProductInfo& product)
{
    return downloadsFolder (paths).getChildFile ("work-" + juce::String (product.code));
}

bool deleteWhole (const juce::File& folder)
{
    const auto removing = beside (folder, removedSuffix);
    // A leftover that could not be deleted before would block the rename.
    (void) removeAll (removing);
    if (! mayContinue ("aside", folder) || ! moveInOneStep (folder, removing))
        return false;
    if (! mayContinue ("delete", removing))
        return false;
    // What cannot be deleted now is out of its place, and retried at the next start.
    (void) removeAll (removing);
    return true;
}

void recoverInterrupted (const Engine::Paths& paths)
{
    for (const auto& product : products)
    {
        recoverProduct (paths, product);
        removeWork (workFolder (paths, product));
    }
}

bool installPackage (Engine& engine, const JobPlan& plan, const juce::File& package, juce::Thread& thread,
                     juce::String& reason)
{
    if (plan.product == nullptr)
    {
        // Only the live system hands the application's update to the desktop.
        if (engine.liveSystem)
            (void) openWithDefaultApp (package);
        return true;
    }

    const auto extension = package.getFileExtension().toLowerCase();
    // What a failed replace left since start is finished or undone before this job changes anything.
    recoverProduct (engine.paths, *plan.product);
    const auto work = workFolder (engine.paths, *plan.product);
    removeWork (work);

    bool installed = false;
    if (extension == ".zip")
        installed = installZip (engine, plan, package, work, thread, reason);
    else if (extension == ".dmg")
        installed = installImage (plan, package, work, thread, reason);
    else
        reason = msg::unknownPackage;

    // Whatever failed or stopped the job, nothing it unpacked stays on disk unchecked.
    removeWork (work);
    if (! installed)
        return false;
    record (engine, plan);
    return true;
}
} // namespace corvanta
