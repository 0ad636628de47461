#pragma once

// Every sentence the engine shows to the user, in one place, grouped by phase.
namespace corvanta::messages
{
// Catalog
inline constexpr const char* noCatalog = "No catalog is published yet: plugins will be available here soon.";
inline constexpr const char* cannotReachPrefix = "Cannot reach the Tavimere catalog (";
inline constexpr const char* cannotReachSuffix = "). Showing what this computer already has.";
inline constexpr const char* badSignature = "The catalog downloaded does not carry Tavimere Audio Lab's signature: it was ignored.";
inline constexpr const char* unreadableCatalog = "The catalog downloaded cannot be read by this version: update the Corvanta.";
inline constexpr const char* catalogUpdated = "Catalog updated.";

// Fetch reasons
inline constexpr const char* offline = "offline";
inline constexpr const char* noCatalogIn = "no catalog in ";
inline constexpr const char* tooLarge = "too large";

// Actions
inline constexpr const char* nothingToInstall = "Nothing to install: choose plugins that have a download.";
inline constexpr const char* addedToDownloads = " added to Downloads.";
inline constexpr const char* removedSuffix = " was removed from this computer.";
inline constexpr const char* cannotRemove = "Cannot remove that plugin.";
inline constexpr const char* downloadingApp = "Downloading the new Corvanta...";
inline constexpr const char* noNewerApp = "No newer Corvanta is published.";
inline constexpr const char* cannotSaveSettings = "Could not save your settings: the disk is full or cannot be written.";
inline constexpr const char* cannotSaveProfile = "Could not save your profile: the disk is full or cannot be written.";
// Refused while another process still holds the data folder (a window that is still closing).
inline constexpr const char* folderBusy = "The previous window is still finishing: try again once it has closed.";

// Job download
inline constexpr const char* notInCatalog = "not in the catalog any more";
inline constexpr const char* downloadCouldNotStart = "the download could not start";
inline constexpr const char* downloadFailedPrefix = "the download failed (";
inline constexpr const char* packageMissing = "the package is missing";
inline constexpr const char* stopped = "~stopped";
// A job left queued when no worker thread could be started.
inline constexpr const char* noWorker = "downloads cannot run: the system allowed no new thread";
inline constexpr const char* damaged = "the download is damaged (its fingerprint does not match the catalog)";

// Any step that writes: a write failed, or it would leave less free space than the disk reserve
inline constexpr const char* diskFull = "the disk is full or cannot be written";

// Job install
inline constexpr const char* unknownPackage = "unknown package type";
inline constexpr const char* cannotOpenPackage = "cannot open the package";
inline constexpr const char* cannotWritePrefix = "cannot write ";
inline constexpr const char* noChosenFormats = "the package has none of your chosen formats";
inline constexpr const char* cannotOpenInstaller = "cannot open the installer";
inline constexpr const char* installerSaidPrefix = "the installer said: ";
inline constexpr const char* noInstaller = "the disk image holds no installer";
inline constexpr const char* completeSuffix = " complete.";
} // namespace corvanta::messages
