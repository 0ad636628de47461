#include "Installers.h"

#include "Download.h"
#include "Messages.h"
#include "SystemTools.h"

#include <filesystem>
#include <system_error>

namespace msg = corvanta::messages;
namespace fs = std::filesystem;

namespace corvanta
{
namespace
{
constexpr int installerOutputTail = 200;
constexpr int maxLinkDepth = 32;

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

bool runStep (const juce::StringArray& arguments, juce::String* output, juce::Thread& thread)
{
    return runTool (arguments, output, toolTimeoutMs, &thread);
}

// Follows a link's target from `dir` one part at a time, as the system would, following
// links met on the way; false when a step leaves `root`, the target is absolute or links loop.
bool resolveInside (const fs::path& root, const fs::path& dir, const fs::path& target, int depth, fs::path& landed)
{
    if (depth > maxLinkDepth || target.empty() || target.is_absolute() || target.has_root_path())
        return false;

    auto current = dir;
    for (const auto& part : target)
    {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            if (current == root)
                return false;
            current = current.parent_path();
            continue;
        }

        const auto next = current / part;
        std::error_code error;
        if (fs::is_symlink (fs::symlink_status (next, error)))
        {
            const auto linked = fs::read_symlink (next, error);
            fs::path through;
            if (error || ! resolveInside (root, current, linked, depth + 1, through))
                return false;
            current = through;
        }
        else
        {
            current = next;
        }
    }
    landed = current;
    return true;
}

// True when every link below `folder` (at any depth, hidden or not) lands inside it.
// Walked with the standard library: JUCE's iterator skips names made only of dots.
bool linksStayInside (const juce::File& folder)
{
    const fs::path root (folder.getFullPathName().toStdString());
    std::error_code error;
    fs::recursive_directory_iterator it (root, fs::directory_options::none, error);
    for (const fs::recursive_directory_iterator end; ! error && it != end; it.increment (error))
    {
        if (! fs::is_symlink (it->symlink_status (error)) || error)
            continue;
        const auto& link = it->path();
        const auto target = fs::read_symlink (link, error);
        fs::path landed;
        if (error || ! resolveInside (root, link.parent_path(), target, 0, landed))
            return false;
    }
    return ! error;
}

// Whether every entry of the zip names a place inside the folder it is unpacked into.
// The unpacker strips a leading "/" silently, so absolute names are caught here.
bool entryNamesStayInside (const juce::File& archive)
{
    juce::ZipFile zip (archive);
    if (zip.getNumEntries() == 0)
        return false;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry (i)->filename.replaceCharacter ('\\', '/');
        if (name.startsWithChar ('/'))
            return false;
        for (const auto& part : juce::StringArray::fromTokens (name, "/", {}))
            if (part == "..")
                return false;
    }
    return true;
}

// Removes a file or folder with everything below it, links themselves but never their targets.
// Not JUCE's deleteRecursively, which skips names made only of dots and then cannot remove the folder.
bool removeAll (const juce::File& file)
{
    std::error_code error;
    fs::remove_all (fs::path (file.getFullPathName().toStdString()), error);
    return ! error;
}

bool isRealFolder (const juce::File& file)
{
    return file.isDirectory() && ! file.isSymbolicLink();
}

bool removeOldBundle (const Engine& engine, const juce::File& destination)
{
    if (destination.exists() || destination.isSymbolicLink())
    {
        if (engine.liveSystem)
            (void) moveToTrash (destination);
        else
            (void) removeAll (destination);
    }
    return ! (destination.exists() || destination.isSymbolicLink());
}

bool installZip (Engine& engine, const JobPlan& plan, const juce::File& package, const juce::File& work,
                 juce::Thread& thread, juce::String& reason)
{
    (void) work.createDirectory();
    if (! entryNamesStayInside (package))
    {
        (void) removeAll (work);
        reason = msg::cannotOpenPackage;
        return false;
    }
    // The work folder stays after a failed unpack, until this product's next job.
    if (! runStep (tools::unzip (package, work), nullptr, thread))
        return toolFailed (thread, reason, msg::cannotOpenPackage);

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
        const auto source = work.getChildFile (row.format).getChildFile (juce::String (plan.product->name) + row.extension);
        if (! isRealFolder (source))
            continue;
        copies.add ({ source, (engine.paths.*row.folder).getChildFile (source.getFileName()), row.audioUnit });
    }

    // Links are refused before anything is copied: none may leave the work folder, and none
    // inside a bundle may leave that bundle, since a copied link resolves from its new place.
    bool safe = linksStayInside (work);
    for (const auto& copy : copies)
        safe = safe && linksStayInside (copy.source);
    if (! safe)
    {
        (void) removeAll (work);
        reason = msg::cannotOpenPackage;
        return false;
    }

    bool copiedAudioUnit = false;
    for (const auto& copy : copies)
    {
        (void) copy.destination.getParentDirectory().createDirectory();
        const auto failure = msg::cannotWritePrefix + copy.destination.getFullPathName();
        // Copying over a bundle that is still there would merge into it.
        if (! removeOldBundle (engine, copy.destination))
        {
            (void) removeAll (work);
            reason = failure;
            return false;
        }
        if (! runStep (tools::copyBundle (copy.source, copy.destination), nullptr, thread))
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

// The first file a listing of the application's Contents/MacOS folder gives, or File().
juce::File installerProgram (const juce::File& application)
{
    for (const auto& entry : juce::RangedDirectoryIterator (application.getChildFile ("Contents/MacOS"), false, "*",
                                                            juce::File::findFiles))
        return entry.getFile();
    return {};
}

bool installImage (const juce::File& package, const juce::File& work, juce::Thread& thread, juce::String& reason)
{
    const auto mount = work.getChildFile ("mnt");
    (void) mount.createDirectory();
    // The work folder stays after a failed attach, until this product's next job.
    if (! runStep (tools::attachImage (package, mount), nullptr, thread))
        return toolFailed (thread, reason, msg::cannotOpenInstaller);

    bool ranAny = false, lastSucceeded = false;
    if (! linksStayInside (work))
    {
        reason = msg::cannotOpenPackage;
    }
    else
    {
        juce::Array<juce::File> applications;
        for (const auto& entry : juce::RangedDirectoryIterator (mount, false, "*.app", juce::File::findDirectories))
            applications.add (entry.getFile());

        for (const auto& application : applications)
        {
            const auto program = installerProgram (application);
            if (program == juce::File())
                continue;
            ranAny = true;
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
        if (! ranAny)
            reason = msg::noInstaller;
    }

    detachImage (mount);
    (void) removeAll (work);

    if (ranAny && lastSucceeded)
    {
        reason.clear();
        return true;
    }
    return false;
}

// Puts the installed version into installed.json. Worker thread; takes the lock.
void record (Engine& engine, const JobPlan& plan)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("version", plan.version);
    entry->setProperty ("date", juce::Time::getCurrentTime().toISO8601 (true));
    const juce::var value (entry);

    const juce::ScopedLock locked (engine.lock);
    if (engine.installed.getDynamicObject() == nullptr)
        engine.installed = juce::var (new juce::DynamicObject());
    set (engine.installed, plan.product->code, value);
    Engine::writeStore (engine.installed, engine.installedFile());
}
} // namespace

juce::File workFolder (const Engine::Paths& paths, const ProductInfo& product)
{
    return downloadsFolder (paths).getChildFile ("work-" + juce::String (product.code));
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
    const auto work = workFolder (engine.paths, *plan.product);
    (void) removeAll (work);

    bool installed = false;
    if (extension == ".zip")
        installed = installZip (engine, plan, package, work, thread, reason);
    else if (extension == ".dmg")
        installed = installImage (package, work, thread, reason);
    else
        reason = msg::unknownPackage;

    if (! installed)
        return false;
    record (engine, plan);
    return true;
}
} // namespace corvanta
