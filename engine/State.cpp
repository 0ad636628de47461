#include "Engine.h"

#include <string_view>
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

// The version a bundle's property list gives, or "" when it names none. Lock held (caller's).
juce::String bundleVersion (const juce::File& bundle)
{
    // Opened directly: a missing file (or a folder in its place) simply reads as empty text.
    juce::FileInputStream in (juce::File::createFileWithoutCheckingPath (bundle.getFullPathName()
                                                                         + "/Contents/Info.plist"));
    const auto text = in.openedOk() ? in.readEntireStreamAsString() : juce::String();
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    const auto key = bytes.find ("CFBundleShortVersionString");
    if (key == std::string_view::npos)
        return {};
    const auto open = bytes.find ("<string>", key);
    if (open == std::string_view::npos)
        return {};
    const auto start = open + 8;
    const auto close = bytes.find ("</string>", start);
    const auto value = bytes.substr (start, close == std::string_view::npos ? std::string_view::npos : close - start);
    return juce::String::fromUTF8 (value.data(), static_cast<int> (value.size())).trim();
}

// What the document repeats for every product, made once: the product table never changes.
struct ProductTexts
{
    juce::String code, upperCode, name, thumb, category, vst3Bundle, auBundle;
    juce::Identifier storeKey;
};

const std::vector<ProductTexts>& productTexts()
{
    static const std::vector<ProductTexts> texts = []
    {
        std::vector<ProductTexts> list;
        for (const char* code : corvanta::order)
        {
            const auto* info = Engine::product (code);
            if (info == nullptr)
                continue;
            const juce::String c (code), name (info->name);
            list.push_back ({ c, c.toUpperCase(), name, "img/" + c.toUpperCase() + ".png",
                              corvanta::categoryOf (c), name + ".vst3", name + ".component",
                              juce::Identifier (info->code) });
        }
        return list;
    }();
    return texts;
}

juce::var object()
{
    return new juce::DynamicObject();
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

    // Bundle names hold no separator, so their paths are joined without File's parsing.
    const auto vst3Root = paths.vst3.getFullPathName(), auRoot = paths.au.getFullPathName();
    const auto inFolder = [] (const juce::String& root, const juce::String& name)
    { return juce::File::createFileWithoutCheckingPath (root + "/" + name); };
    juce::Array<juce::var> productList;
    productList.ensureStorageAllocated (static_cast<int> (corvanta::order.size()));
    for (const auto& t : productTexts())
    {
        const auto found = catalog.products.find (t.upperCode);
        const auto* entry = found != catalog.products.end() ? &found->second : nullptr;
        const bool available = entry != nullptr && entry->mac.isUsable();
        const juce::String latest = entry != nullptr ? entry->version : juce::String();

        // Installed means a bundle folder exists; the user's chosen formats play no part.
        juce::File bundle;
        if (auto vst3 = inFolder (vst3Root, t.vst3Bundle); vst3Root.isNotEmpty() && vst3.isDirectory())
            bundle = std::move (vst3);
        else if (auto au = inFolder (auRoot, t.auBundle); auRoot.isNotEmpty() && au.isDirectory())
            bundle = std::move (au);
        const bool isInstalled = bundle != juce::File();

        juce::String installedVersion;
        if (isInstalled)
        {
            installedVersion = corvanta::toText (installed[t.storeKey][k.version]);
            if (installedVersion.isEmpty())
                installedVersion = bundleVersion (bundle);
        }

        const bool update = available && isInstalled && installedVersion.isNotEmpty()
                            && compareVersions (latest, installedVersion) > 0;

        juce::var item = object();
        auto* p = item.getDynamicObject();
        p->setProperty (k.code, t.code);
        p->setProperty (k.name, t.name);
        p->setProperty (k.category, entry != nullptr && entry->category.isNotEmpty() ? entry->category : t.category);
        p->setProperty (k.thumb, t.thumb);
        p->setProperty (k.installed, isInstalled);
        p->setProperty (k.installedVersion, installedVersion);
        p->setProperty (k.latest, latest);
        p->setProperty (k.available, available);
        p->setProperty (k.update, update);
        productList.add (std::move (item));
    }
    d->setProperty (k.products, productList);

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
