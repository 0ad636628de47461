/*
 * The Linux side of reaching the platform web view: both entries look up the WebKitGTK view for a
 * window handle through the GTK helper. A snapshot request hands a heap-allocated PendingSnapshot
 * to WebKit's asynchronous snapshot call. The callback then takes ownership of it, writes the
 * picture and calls the completion. The display-rate entry scans WebKit's feature list for one
 * preference and turns it off.
 */
#include "PlatformWebView.h"

#include "Gtk_linux.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>

namespace
{
// Carries the target path and the completion through WebKit's untyped user-data pointer; the
// callback owns it once the request is made.
struct PendingSnapshot
{
    juce::String path;
    std::function<void (bool)> completion;
};

// Writes beside the target, then renames over it.
bool writePng (cairo_surface_t* surface, const juce::String& path)
{
    const juce::File target (path);
    // A hidden sibling with a random suffix, e.g. shot.png becomes .shot.png.partial-12345. It
    // sits in the same folder so the rename stays within one file system.
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".partial-"
                                                  + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
    if (cairo_surface_write_to_png (surface, temporary.getFullPathName().toRawUTF8()) != CAIRO_STATUS_SUCCESS)
    {
        [[maybe_unused]] const auto removed = temporary.deleteFile();
        return false;
    }
    // POSIX rename replaces an existing target in one step, so a reader sees either the old file
    // or the whole new one. A failed write or rename removes the partial file.
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        [[maybe_unused]] const auto removed = temporary.deleteFile();
        return false;
    }
    return true;
}

void snapshotTaken (GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back ownership so the pending record is freed on every path out of the callback.
    std::unique_ptr<PendingSnapshot> pending (static_cast<PendingSnapshot*> (data));
    GError* error = nullptr;
    auto* surface = webkit_web_view_get_snapshot_finish (WEBKIT_WEB_VIEW (source), result, &error);
    // The error's detail is discarded; a null surface alone marks the failure.
    if (error != nullptr)
        g_error_free (error);
    const bool written = surface != nullptr && writePng (surface, pending->path);
    if (surface != nullptr)
        cairo_surface_destroy (surface);
    // Called once for each started snapshot, with false when there was no surface or the write
    // failed.
    if (pending->completion)
        pending->completion (written);
}
} // namespace

bool ostrelSnapshot (void* nativeViewHandle, const char* pathUtf8, std::function<void (bool)> completion)
{
    auto* view = corvanta::gtk::findWebView (nativeViewHandle);
    if (view == nullptr)
        return false;
    // A null path is taken as empty.
    auto* pending = new PendingSnapshot { juce::String::fromUTF8 (pathUtf8 != nullptr ? pathUtf8 : ""), std::move (completion) };
    // The view is referenced until the platform has delivered the picture.
    webkit_web_view_get_snapshot (view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                  snapshotTaken, pending);
    return true;
}

bool ostrelFollowDisplayRate (void* nativeViewHandle)
{
    auto* view = corvanta::gtk::findWebView (nativeViewHandle);
    if (view == nullptr)
        return false;
    auto* settings = webkit_web_view_get_settings (view);
    auto* features = webkit_settings_get_all_features();
    bool found = false;
    // Stops at the first matching identifier. found stays false when WebKit lists neither
    // spelling.
    for (gsize i = 0; i < webkit_feature_list_get_length (features) && ! found; ++i)
    {
        auto* feature = webkit_feature_list_get (features, i);
        const juce::String id (webkit_feature_get_identifier (feature));
        // WebKitGTK drops the "Enabled" that other ports append.
        if (id == "PreferPageRenderingUpdatesNear60FPSEnabled" || id == "PreferPageRenderingUpdatesNear60FPS")
        {
            webkit_settings_set_feature_enabled (settings, feature, FALSE);
            found = true;
        }
    }
    // The feature list is released whether or not the preference was found.
    webkit_feature_list_unref (features);
    return found;
}
