#pragma once

#include "Catalog.h"
#include "FolderLock.h"
#include "Products.h"
#include "WebTransfer.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

// The engine: folders, catalog, stores, job queue and the operations on them.
// Lock rule: every read or change of settings, profile, installed, catalog, queue,
// nextJobNumber (and catalogUrl after start), the making of every store or cache text and every
// rename of a store or cache file into place happen under `lock`; transfers, hashing, copying,
// unpacking, tools, callbacks and flushes to the disk never do.
class Engine
{
public:
    struct Paths
    {
        juce::File vst3, au, data, presets;
    };

    struct Job
    {
        juce::String id, code, name, kind, status, message, version;
        int progress = 0;
    };

    Engine();
    ~Engine();
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    // The default folders below the user's home; creates nothing.
    static Paths defaults();

    // The product table row whose code matches without regard to case, or nullptr.
    static const ProductInfo* product (const juce::String& code);

    // Puts all four folders below one root (sandbox, end-to-end and self-test layout).
    static Paths testLayout (const juce::File& root);

    // Creates the data folder, tries to take it (takeFolders, without waiting), loads the stores and
    // restores the cached catalog. Called once, on the owner's thread, before any other thread uses
    // the engine.
    void start();

    // Takes the data folder unless another process holds it; never waits for it. The first time,
    // finishes or undoes the bundle work a kill interrupted and reads the stores and the cached
    // catalog again, since the process that held the folder may have changed them. True once taken,
    // and always when `ownsFolders` is off (that engine never recovers and never waits). Any thread
    // (the worker and the start-up check retry it); the message thread only inside start.
    [[nodiscard]] bool takeFolders();
    // How often a thread that waits for the data folder tries takeFolders again.
    static constexpr int folderRetryMs = 200;

    // Gives the data folder up for good, for an end of the process that leaves only a thread
    // behind that can no longer write. Message thread, at shut-down.
    void giveUpFolders() { folderLock.release(); }

    // Whether this engine may act on its folders: recover, run jobs, remove, write stores and the
    // catalog cache. Until then only reads are done. Any thread.
    bool foldersTaken() const { return folderTaken.load(); }

    juce::File settingsFile() const;
    juce::File profileFile() const;
    juce::File installedFile() const;

    // The state document. Any thread; takes the lock for the whole build.
    juce::var state();

    // Fetches, verifies, parses and installs the catalog; returns the user-facing message.
    // Any thread except with the lock held; the lock is taken only for short sections.
    juce::String refreshCatalog();

    // Reads one catalog file (web or local) into `out`. Any thread, no lock.
    [[nodiscard]] bool fetch (const juce::String& address, juce::MemoryBlock& out, juce::String& error) const;

    // Any thread: every web transfer of this engine ends within about 100 ms as stopped, and every
    // later one stops at once (shut-down).
    void stopWebTransfers() { webTransfersStopped = true; }

    static bool isLocal (const juce::String& address);
    static juce::String baseOf (const juce::String& address);
    static juce::File localFile (const juce::String& address);
    // Where the signature of a catalog address lives.
    static juce::String signatureAddressOf (const juce::String& address);

    // Answers one action with {ok, message, state}. Runs on the host's pool thread
    // (or the caller's thread in the command-line modes); never fails.
    juce::var handle (const juce::String& action, const juce::var& args);

    // Appends a job when the rules admit it. Takes the lock.
    bool enqueue (const juce::String& code, const juce::String& kind);

    // Removes a product's bundles (and presets unless kept). Caller's thread, lock not held.
    bool uninstall (const ProductInfo& product, bool keepPresets);

    // Worker thread only: updates one job by id (empty status / negative progress = unchanged)
    // and notifies onChange at most every 120 ms.
    void setJob (const juce::String& id, const juce::String& status, int progress);

    // Worker thread only, lock not held: carries out one job from its copy.
    [[nodiscard]] bool runJob (const Job& job, juce::Thread& thread, juce::String& reason);

    // Worker thread only: brings the release into `packageFile` (web or local copy).
    [[nodiscard]] bool download (const Job& job, const Release& release, const juce::File& packageFile,
                                 juce::Thread& thread, juce::String& reason);

    enum class Store
    {
        settings,
        profile,
        installed
    };

    // Writes one store whole to its file (CR LF, durable atomic replace): its text made under the
    // lock, the new file written and flushed without it, the lock taken again only for the rename,
    // the folder flushed after. A write that a newer one of the same store overtook is dropped, so
    // the newest text always wins; it returns once that newer one is lasting too. False when the
    // write failed, leaving the previous file; only the actions report it. Any thread, lock not
    // held: call it after the change, once the lock is released.
    bool saveStore (Store which);

    Paths paths;
    std::array<uint8_t, 32> publicKey {};
    juce::String catalogUrl;
    bool liveSystem = true;
    // Off where another running instance may be installing into the same folders (the interface
    // check beside a window): start then leaves their bundle and work folders as they are.
    bool ownsFolders = true;
    juce::var boot;
    std::function<void()> onChange;
    std::function<void (const juce::String& message, bool bad)> onToast;
    juce::CriticalSection lock;
    juce::var settings;
    juce::var profile;
    juce::Array<Job> queue;
    juce::String clipboardText;
    juce::var installed;
    Catalog catalog;
    int nextJobNumber = 1;
    std::atomic<juce::int64> lastPush { 0 };
    std::function<void()> onWake;
    corvanta::WebLimits webLimits;
    std::atomic<bool> webTransfersStopped { false };
    // Whether the cache's newest pair is known whole: restored from at start, or written in full
    // since. Keeping it as the previous pair then needs no read of it. Lock held.
    bool cachedPairWhole = false;
    // Counts the writes of a new pair into the cache, so that a refresh that found its pair already
    // cached can tell whether another one replaced it meanwhile. Lock held.
    juce::uint64 cachedPairWrites = 0;

private:
    // Reads the three stores and the cached catalog. Lock held.
    void loadStores();

    corvanta::FolderLock folderLock;
    std::mutex takingFolders; // one taker at a time runs the recovery
    std::atomic<bool> folderTaken { false };

    // The order of one store's writes: the number given to the newest text made, and that of the
    // newest text in place. Lock held.
    struct StoreWrites
    {
        juce::uint64 made = 0, placed = 0;
    };
    std::array<StoreWrites, 3> storeWrites {};

    // Brings back the cached catalog when it still verifies and parses. Lock held (inside start).
    void restoreCachedCatalog();

    // Applies "pause", "resume", "cancel" or "retry" to the considered jobs. Lock held.
    void applyQueueAction (const juce::String& action, bool all, const juce::String& jobId);
    // Removes the completed, cancelled and failed jobs, keeping the order of the rest. Lock held.
    void clearFinished();
};

// The application's own version, also the state document's `version`.
inline constexpr const char* appVersion = "1.0.0";

// Sets one property of the JSON object held in `object`.
void set (juce::var& object, const juce::String& key, const juce::var& value);
