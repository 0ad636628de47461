#include "Download.h"

#include "DiskSpace.h"
#include "FileCopy.h"
#include "Folders.h"
#include "Installers.h"
#include "LiteralPath.h"
#include "Messages.h"
#include "Sha256.h"
#include "WebTransfer.h"

namespace msg = corvanta::messages;

namespace
{
constexpr juce::int64 pushIntervalMs = 120;
// A web transfer hands over large pieces: they go to the file directly.
constexpr size_t webOutputBuffer = 0;
constexpr juce::int64 transferShare = 90;
constexpr int installingProgress = 92;

// A release address made absolute against the catalog it came from. Lock held.
juce::String resolveAddress (const juce::String& url, const Catalog& catalog)
{
    // Only "/" starts an absolute path: a leading "~" is a name inside the catalog's folder.
    if (url.contains ("://") || url.startsWithChar ('/'))
        return url;
    if (catalog.source == "local")
    {
        // Resolved like any relative path ("../packages/x.zip" is beside the catalog's folder); the
        // leading "./" keeps a name such as "~x.zip" from being read as a home folder.
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (catalog.base);
        return folder.getChildFile ("./" + url).getFullPathName();
    }
    return catalog.base + url;
}

// Whether the job's transfer must stop: paused, cancelled, gone, or the worker is exiting.
// Worker thread; takes the lock.
bool shouldStop (Engine& engine, const juce::String& id, const juce::Thread& thread)
{
    juce::String status { "cancelled" };
    {
        const juce::ScopedLock locked (engine.lock);
        for (const auto& job : engine.queue)
            if (job.id == id)
            {
                status = job.status;
                break;
            }
    }
    return status == "paused" || status == "cancelled" || thread.threadShouldExit();
}

// Keeps the disk of a package file above the reserve: the whole expected size before the transfer,
// then each piece before it is written, looking again after at most diskCheckIntervalBytes.
// Worker thread.
class DiskReserveCheck
{
public:
    explicit DiskReserveCheck (const juce::File& packageFile)
        : file (packageFile)
    {
    }

    [[nodiscard]] bool allowsStart (juce::int64 expected) const
    {
        return corvanta::keepsDiskReserve (file, juce::jmax<juce::int64> (0, expected));
    }

    [[nodiscard]] bool allows (juce::int64 piece)
    {
        if (unchecked + piece > corvanta::diskCheckIntervalBytes)
        {
            if (!corvanta::keepsDiskReserve (file, piece))
                return false;
            unchecked = 0;
        }
        unchecked += piece;
        return true;
    }

private:
    juce::File file;
    juce::int64 unchecked = 0; // bytes allowed since the free space was last read
};

// Brings a web release into the package file, counting its bytes as they arrive. A body longer
// than the release's size (when that is 2 or more) can never be the package: it ends the transfer.
// Worker thread, lock not held (the stop checks and progress reports take it).
bool webDownload (Engine& engine, const Engine::Job& job, const Release& release, const juce::File& packageFile,
                  juce::Thread& thread, juce::String& reason)
{
    corvanta::WebOutcome outcome;
    bool started = false;
    bool diskFull = false;
    DiskReserveCheck reserve (packageFile);
    if (!reserve.allowsStart (release.bytes >= 2 ? release.bytes : 0))
    {
        // Whatever an earlier attempt left is not this package, and holds space the disk lacks.
        (void) packageFile.deleteFile();
        reason = msg::diskFull;
        return false;
    }
    {
        juce::FileOutputStream output (packageFile, webOutputBuffer);
        if (output.openedOk() && output.getPosition() == 0)
        {
            started = true;
            const corvanta::WebRequest request {release.url, engine.webLimits, 0,
                                                release.bytes >= 2 ? release.bytes : -1};
            const auto write = [&] (const char* data, size_t size)
            {
                diskFull = !reserve.allows ((juce::int64) size) || !output.write (data, size);
                return !diskFull;
            };
            const auto poll = [&] (juce::int64 received, juce::int64 length)
            {
                if (engine.webTransfersStopped.load() || shouldStop (engine, job.id, thread))
                    return true;
                engine.setJob (job.id, {}, corvanta::transferProgress (received, length, release.bytes));
                return false;
            };
            // Every piece is written at once (no buffer), so a failed write fails the transfer; no
            // flush either: on this platform it also waits for the disk, which the package does not need.
            if (corvanta::webTransfer (request, write, poll, outcome))
                return true;
        }
    }

    (void) packageFile.deleteFile();
    using Ending = corvanta::WebOutcome::Ending;
    if (diskFull)
        reason = msg::diskFull;
    else if (!started || outcome.ending == Ending::notStarted)
        reason = msg::downloadCouldNotStart;
    else if (outcome.ending == Ending::stopped)
        reason = msg::stopped;
    else if (outcome.ending == Ending::tooLarge)
        reason = msg::damaged;
    else
        reason = msg::downloadFailedPrefix + juce::String (outcome.status) + ")";
    return false;
}
} // namespace

namespace corvanta
{
juce::File downloadsFolder (const Engine::Paths& paths)
{
    return paths.data.getChildFile ("Downloads");
}

int transferProgress (juce::int64 done, juce::int64 length, juce::int64 fallback)
{
    const auto total = length > 0 ? length : (fallback >= 2 ? fallback : 1);
    return (int) juce::jlimit<juce::int64> (0, transferShare, done * transferShare / total);
}

juce::String packageFileName (const juce::String& address, const juce::String& code)
{
    const auto last = address.fromLastOccurrenceOf ("/", false, false)
                          .fromLastOccurrenceOf ("\\", false, false)
                          .upToFirstOccurrenceOf ("?", false, false);
    // Checked after the clean-up, which can leave nothing or a bare "." or "..".
    const auto legal = juce::File::createLegalFileName (last);
    if (legal.isEmpty() || legal == "." || legal == "..")
        return juce::File::createLegalFileName (code + ".pkg");
    return legal;
}
} // namespace corvanta

void Engine::setJob (const juce::String& id, const juce::String& status, int progress)
{
    {
        const juce::ScopedLock locked (lock);
        for (auto& job : queue)
        {
            if (job.id != id)
                continue;
            if (job.status != "paused" && job.status != "cancelled")
            {
                if (status.isNotEmpty())
                    job.status = status;
                if (progress >= 0)
                    job.progress = progress;
            }
            break;
        }
    }

    // Outside the lock: progress reports never wait for it to push.
    const auto now = juce::Time::currentTimeMillis();
    if (now - lastPush.load() > pushIntervalMs)
    {
        lastPush.exchange (now);
        if (onChange)
            onChange();
    }
}

bool Engine::runJob (const Job& job, juce::Thread& thread, juce::String& reason)
{
    corvanta::JobPlan plan;
    plan.stopRequested = [this, &job, &thread] { return shouldStop (*this, job.id, thread); };
    juce::String address;
    {
        const juce::ScopedLock locked (lock);
        if (job.code == "APP")
        {
            plan.release = catalog.appMac;
            plan.version = catalog.appVersion;
        }
        else
        {
            plan.product = product (job.code);
            const auto* entry = catalog.find (job.code);
            if (plan.product == nullptr || entry == nullptr)
            {
                reason = msg::notInCatalog;
                return false;
            }
            plan.release = entry->mac;
            plan.version = entry->version;
        }
        if (const auto* formats = settings["formats"].getArray())
            for (const auto& format : *formats)
                plan.formats.add (format.toString());
        address = resolveAddress (plan.release.url, catalog);
    }

    const auto downloads = corvanta::downloadsFolder (paths);
    (void) corvanta::createFolder (downloads);
    juce::File package;
    if (address.isEmpty() || ! corvanta::joinInside (downloads, corvanta::packageFileName (address, job.code), package))
    {
        reason = msg::packageMissing;
        return false;
    }

    // A check reads the whole package, which a stalled disk can make last: it ends at the next
    // chunk when the worker is asked to exit. A pause or cancel does not stop it.
    using Check = corvanta::FingerprintCheck;
    const auto exiting = [&thread] { return thread.threadShouldExit(); };
    const auto cached = corvanta::checkSha256 (package, plan.release.sha256, exiting);
    if (cached == Check::stopped)
    {
        reason = msg::stopped;
        return false;
    }
    if (cached != Check::matches)
    {
        auto source = plan.release;
        source.url = address;
        if (! download (job, source, package, thread, reason))
            return false;
    }

    setJob (job.id, "installing", installingProgress);

    // The package file is closed by now: both transfers finish writing before they return.
    const auto verified = corvanta::checkSha256 (package, plan.release.sha256, exiting);
    if (verified == Check::stopped)
    {
        // Kept: whether it is the package is for the next job's check to say.
        reason = msg::stopped;
        return false;
    }
    if (verified != Check::matches)
    {
        (void) package.deleteFile();
        reason = msg::damaged;
        return false;
    }
    return corvanta::installPackage (*this, plan, package, thread, reason);
}

bool Engine::download (const Job& job, const Release& release, const juce::File& packageFile, juce::Thread& thread,
                       juce::String& reason)
{
    (void) packageFile.deleteFile();
    const auto& address = release.url;

    if (! Engine::isLocal (address))
        return webDownload (*this, job, release, packageFile, thread, reason);

    // A local package is copied in large pieces, with a stop check and a progress report between them.
    corvanta::FileCopy copy (Engine::localFile (address), packageFile);
    if (! copy.openedOk())
    {
        reason = msg::packageMissing;
        return false;
    }

    const auto length = copy.sourceLength();
    const auto fail = [&packageFile, &reason] (const char* text)
    {
        (void) packageFile.deleteFile();
        reason = text;
        return false;
    };
    DiskReserveCheck reserve (packageFile);
    if (!reserve.allowsStart (length))
        return fail (msg::diskFull);
    juce::int64 copied = 0;
    for (;;)
    {
        if (shouldStop (*this, job.id, thread))
            return fail (msg::stopped);
        // Pieces no larger than the interval, so that each one is weighed against the reserve first.
        if (!reserve.allows (corvanta::diskCheckIntervalBytes))
            return fail (msg::diskFull);
        const auto got = copy.copyPiece (corvanta::diskCheckIntervalBytes);
        if (got < 0 && copy.writeFailed())
            return fail (msg::diskFull);
        // A failed read ends the copy; the fingerprint check then refuses the short package.
        if (got <= 0)
            break;
        copied += got;
        setJob (job.id, {}, corvanta::transferProgress (copied, length, 0));
    }
    return true;
}
