#include "Download.h"

#include "FileCopy.h"
#include "Installers.h"
#include "Messages.h"
#include "Sha256.h"
#include "WebTransfer.h"

namespace msg = corvanta::messages;

namespace
{
constexpr juce::int64 pushIntervalMs = 120;
constexpr int pollMs = 100;
constexpr juce::int64 transferShare = 90;
constexpr int installingProgress = 92;

// A release address made absolute against the catalog it came from. Lock held.
juce::String resolveAddress (const juce::String& url, const Catalog& catalog)
{
    if (url.contains ("://") || juce::File::isAbsolutePath (url))
        return url;
    if (catalog.source == "local")
        return juce::File::getCurrentWorkingDirectory().getChildFile (catalog.base).getChildFile (url).getFullPathName();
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
    (void) downloads.createDirectory();
    const auto package = downloads.getChildFile (corvanta::packageFileName (address, job.code));

    if (! corvanta::fileMatchesSha256 (package, plan.release.sha256))
    {
        auto source = plan.release;
        source.url = address;
        if (! download (job, source, package, thread, reason))
            return false;
    }

    setJob (job.id, "installing", installingProgress);

    // The package file is closed by now: both transfers finish writing before they return.
    if (! corvanta::fileMatchesSha256 (package, plan.release.sha256))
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
    {
        // The transfer wakes the worker's wait when it ends, so the next poll comes at once.
        corvanta::WebTransfer transfer (address, [&thread] { thread.notify(); });
        if (! transfer.start (packageFile))
        {
            (void) packageFile.deleteFile();
            reason = msg::downloadCouldNotStart;
            return false;
        }

        while (! transfer.isFinished())
        {
            if (shouldStop (*this, job.id, thread))
            {
                // Returns once the transfer has ended and closed the partial file.
                transfer.stop();
                (void) packageFile.deleteFile();
                reason = msg::stopped;
                return false;
            }
            const auto progress = corvanta::transferProgress (transfer.bytesDone(), transfer.length(), release.bytes);
            setJob (job.id, {}, progress);
            thread.wait (pollMs);
        }

        if (! transfer.requestMade())
        {
            (void) packageFile.deleteFile();
            reason = msg::downloadCouldNotStart;
            return false;
        }
        // An unreachable host or a server that never answers ends with status 0.
        const int status = transfer.statusCode();
        if (! transfer.bodyComplete() || status >= 400 || status <= 0)
        {
            (void) packageFile.deleteFile();
            reason = msg::downloadFailedPrefix + juce::String (status) + ")";
            return false;
        }
        return true;
    }

    // A local package is copied in large pieces, with a stop check and a progress report between them.
    corvanta::FileCopy copy (Engine::localFile (address), packageFile);
    if (! copy.openedOk())
    {
        reason = msg::packageMissing;
        return false;
    }

    const auto length = copy.sourceLength();
    juce::int64 copied = 0;
    for (;;)
    {
        if (shouldStop (*this, job.id, thread))
        {
            (void) packageFile.deleteFile();
            reason = msg::stopped;
            return false;
        }
        // A failed piece ends the copy; the fingerprint check then refuses the short package.
        const auto got = copy.copyPiece();
        if (got <= 0)
            break;
        copied += got;
        setJob (job.id, {}, corvanta::transferProgress (copied, length, 0));
    }
    return true;
}
