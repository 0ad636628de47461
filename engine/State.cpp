#include "DurableFile.h"
#include "Engine.h"
#include "Utf8.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace
{
// Interned once: building a document then costs no string-pool lookups.
struct Keys
{
    const juce::Identifier version { "version" }, platform { "platform" }, products { "products" },
        queue { "queue" }, settings { "settings" }, profile { "profile" }, catalog { "catalog" },
        paths { "paths" }, boot { "boot" };
    const juce::Identifier code { "code" }, name { "name" }, category { "category" }, thumb { "thumb" },
        installed { "installed" }, installedVersion { "installedVersion" }, latest { "latest" },
        available { "available" }, update { "update" };
    const juce::Identifier id { "id" }, kind { "kind" }, status { "status" }, progress { "progress" },
        message { "message" };
    const juce::Identifier source { "source" }, host { "host" }, checked { "checked" }, verified { "verified" },
        notice { "notice" }, storeUrl { "storeUrl" }, supportEmail { "supportEmail" }, app { "app" },
        newer { "newer" }, vst3 { "vst3" }, au { "au" };
};

const Keys& keys()
{
    static const Keys k;
    return k;
}

bool isFolder (const std::string& path)
{
    struct stat info;
    return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

// Real property lists are a few KB; a larger one is read as naming no version.
constexpr size_t propertyListLimit = 256 * 1024;

// The version a bundle's property list gives, or "" when it names none. `path` holds the bundle's
// path and is changed; `text` is a buffer the caller reuses. Lock held (caller's).
juce::String bundleVersion (std::string& path, std::string& text)
{
    // A missing file (or anything but a regular file in its place) simply reads as empty text.
    (void) corvanta::readRegularFile (path.append ("/Contents/Info.plist").c_str(), propertyListLimit, text);
    const std::string_view bytes (text);

    const auto key = bytes.find ("CFBundleShortVersionString");
    if (key == std::string_view::npos)
        return {};
    const auto open = bytes.find ("<string>", key);
    if (open == std::string_view::npos)
        return {};
    const auto start = open + 8;
    const auto close = bytes.find ("</string>", start);
    const auto value = bytes.substr (start, close == std::string_view::npos ? std::string_view::npos : close - start);
    return corvanta::utf8::decode (value.data(), value.size()).trim();
}

juce::var object()
{
    return new juce::DynamicObject();
}

// What the document repeats for every product, made once: the product table never changes.
struct ProductTexts
{
    juce::String upperCode;
    std::string vst3Bundle, auBundle; // "/" + bundle folder name
    juce::Identifier storeKey;
    // The product object with its keys in order and the values of a product neither installed nor in
    // the catalog; each document copies it (one allocation) and sets what differs. Never changed.
    juce::DynamicObject prototype;
};

const std::vector<ProductTexts>& productTexts()
{
    static const std::vector<ProductTexts> texts = []
    {
        const auto& k = keys();
        std::vector<ProductTexts> list;
        list.reserve (corvanta::order.size());
        for (const char* code : corvanta::order)
        {
            const auto* info = Engine::product (code);
            if (info == nullptr)
                continue;
            const juce::String c (code);
            auto& t = list.emplace_back();
            t.upperCode = c.toUpperCase();
            t.vst3Bundle = "/" + std::string (info->name) + ".vst3";
            t.auBundle = "/" + std::string (info->name) + ".component";
            t.storeKey = juce::Identifier (info->code);
            t.prototype.setProperty (k.code, c);
            t.prototype.setProperty (k.name, juce::String (info->name));
            t.prototype.setProperty (k.category, corvanta::categoryOf (c));
            t.prototype.setProperty (k.thumb, "img/" + t.upperCode + ".png");
            t.prototype.setProperty (k.installed, false);
            t.prototype.setProperty (k.installedVersion, juce::String());
            t.prototype.setProperty (k.latest, juce::String());
            t.prototype.setProperty (k.available, false);
            t.prototype.setProperty (k.update, false);
        }
        return list;
    }();
    return texts;
}
} // namespace

juce::var Engine::state()
{
    const auto& k = keys();
    const juce::ScopedLock guard (lock);

    juce::var document = object();
    auto* d = document.getDynamicObject();
    d->setProperty (k.version, appVersion);
    d->setProperty (k.platform, "mac");

    // Plain system calls: these probes are most of the document's cost. Bundle names hold no separator.
    const auto vst3Root = paths.vst3.getFullPathName().toStdString(), auRoot = paths.au.getFullPathName().toStdString();
    juce::Array<juce::var> productList;
    productList.ensureStorageAllocated (static_cast<int> (corvanta::order.size()));
    std::string bundle, propertyList; // reused by every product
    for (const auto& t : productTexts())
    {
        const auto found = catalog.products.find (t.upperCode);
        const auto* entry = found != catalog.products.end() ? &found->second : nullptr;
        const bool available = entry != nullptr && entry->mac.isUsable();

        // Installed means a bundle folder exists; the user's chosen formats play no part.
        bool isInstalled = false;
        if (! vst3Root.empty())
            isInstalled = isFolder (bundle.assign (vst3Root).append (t.vst3Bundle));
        if (! isInstalled && ! auRoot.empty())
            isInstalled = isFolder (bundle.assign (auRoot).append (t.auBundle));

        juce::String installedVersion;
        if (isInstalled)
        {
            installedVersion = corvanta::toText (installed[t.storeKey][k.version]);
            if (installedVersion.isEmpty())
                installedVersion = bundleVersion (bundle, propertyList);
        }

        auto* p = new juce::DynamicObject (t.prototype);
        juce::var item (p);
        auto& values = p->getProperties();
        if (entry != nullptr)
        {
            if (entry->category.isNotEmpty())
                values.set (k.category, entry->category);
            values.set (k.latest, entry->version);
            values.set (k.available, available);
            values.set (k.update, available && isInstalled && installedVersion.isNotEmpty()
                                      && compareVersions (entry->version, installedVersion) > 0);
        }
        if (isInstalled)
        {
            values.set (k.installed, true);
            values.set (k.installedVersion, std::move (installedVersion));
        }
        productList.add (std::move (item));
    }
    d->getProperties().set (k.products, std::move (productList));

    juce::Array<juce::var> jobs;
    for (const auto& job : queue)
    {
        juce::var item = object();
        auto* j = item.getDynamicObject();
        j->setProperty (k.id, job.id);
        j->setProperty (k.code, job.code);
        j->setProperty (k.name, job.name);
        j->setProperty (k.kind, job.kind);
        j->setProperty (k.status, job.status);
        j->setProperty (k.progress, job.progress);
        j->setProperty (k.message, job.message);
        j->setProperty (k.version, job.version);
        jobs.add (std::move (item));
    }
    d->setProperty (k.queue, jobs);

    // Deep copies: a later save must not reach a document already handed out.
    d->setProperty (k.settings, settings.clone());
    d->setProperty (k.profile, profile.clone());

    juce::var app = object();
    app.getDynamicObject()->setProperty (k.version, catalog.appVersion);
    app.getDynamicObject()->setProperty (
        k.newer, catalog.appMac.isUsable() && compareVersions (catalog.appVersion, appVersion) > 0);

    juce::var about = object();
    auto* c = about.getDynamicObject();
    c->setProperty (k.source, catalog.source);
    c->setProperty (k.host, catalog.host);
    c->setProperty (k.checked, catalog.checked);
    c->setProperty (k.verified, catalog.verified);
    c->setProperty (k.notice, catalog.notice);
    c->setProperty (k.storeUrl, catalog.storeUrl);
    c->setProperty (k.supportEmail, catalog.supportEmail);
    c->setProperty (k.app, app);
    d->setProperty (k.catalog, about);

    juce::var folders = object();
    folders.getDynamicObject()->setProperty (k.vst3, paths.vst3.getFullPathName());
    folders.getDynamicObject()->setProperty (k.au, paths.au.getFullPathName());
    d->setProperty (k.paths, folders);

    // Fixed at start-up, so sharing it is safe; void (outside the interface check) is JSON null.
    d->setProperty (k.boot, boot);
    return document;
}
