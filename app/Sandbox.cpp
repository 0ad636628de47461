/*
 * Builds the sandbox environment. A randomly named folder under the temporary directory holds the
 * engine's data and plug-in folders. It also holds a catalog signed with a key derived from a
 * fixed seed, and two plug-in bundles that appear installed at version 1.0.0. The engine gets the
 * matching public key, its live-system flag turned off and the catalog's folder as its address,
 * then reads the catalog once.
 */
#include "Folders.h"
#include "Modes.h"
#include "SignedDocument.h"

namespace corvanta::modes
{
namespace
{
// Signs only the sandbox's own throw-away catalog; trusted by no other engine.
constexpr uint8_t sandboxSeed[32] = {
    0xa3, 0x6d, 0x10, 0xf8, 0x4b, 0xc2, 0x57, 0x9e, 0x31, 0x0c, 0xe5, 0x7b, 0x86, 0x2a, 0xd4, 0x19,
    0x6f, 0xb0, 0x43, 0x98, 0x25, 0xea, 0x7c, 0x01, 0xbd, 0x52, 0x3e, 0xc7, 0x68, 0x94, 0x0f, 0xd1
};

// The Info.plist content each fake installed bundle carries; only this version key is written.
const juce::String versionPlist { "<key>CFBundleShortVersionString</key><string>1.0.0</string>" };

// Every product in display order; two have no download and Qcrw is one version ahead.
juce::String testCatalog()
{
    juce::StringArray entries;
    for (auto* code : corvanta::order)
    {
        juce::String c (code);
        // Example: for Qcrw the entry starts {"code":"Qcrw","version":"1.0.2"; every other code
        // gets 1.0.0.
        auto entry = "{\"code\":\"" + c + "\",\"version\":\"1.0." + (c == "Qcrw" ? "2" : "0") + "\"";
        // Each other code carries a mac block with a URL under mac/, a sha256 of 64 zero digits
        // and a size of 1000 bytes.
        if (c != "Qp35" && c != "Qw19")
            entry << ",\"mac\":{\"url\":\"mac/" << c << ".zip\",\"sha256\":\"" << juce::String::repeatedString ("0", 64)
                  << "\",\"bytes\":1000}";
        entries.add (entry + "}");
    }
    return "{\"schema\":1,\"notice\":\"\",\"storeUrl\":\"https://store.example.com/\",\"supportEmail\":\"\",\"products\":["
         + entries.joinIntoString (",") + "]}";
}
} // namespace

void setUpSandbox (Engine& engine)
{
    // A random hex suffix gives each sandbox run folders of its own.
    auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("tkx-sandbox-" + juce::String::toHexString ((juce::uint32) juce::Random::getSystemRandom().nextInt()));

    uint8_t secretKey[64], publicKey[32];
    // The secret key stays local to this function; the engine keeps only the public half, which
    // verifies the catalog signed below.
    corvanta::makeKeyPair (sandboxSeed, secretKey, publicKey);
    engine.liveSystem = false;
    std::copy (std::begin (publicKey), std::end (publicKey), engine.publicKey.begin());
    engine.paths = Engine::testLayout (root);

    auto release = root.getChildFile ("release");
    (void) corvanta::createFolder (release);
    auto text = testCatalog();
    (void) release.getChildFile ("catalog.json").replaceWithText (text, false, false, nullptr);
    // Signs exactly the text written to catalog.json, so verification depends on both files
    // holding what was written here.
    auto signature = corvanta::signDocument (text.toStdString(), secretKey);
    (void) release.getChildFile ("catalog.sig").replaceWithText (juce::String (signature), false, false, nullptr);
    engine.catalogUrl = release.getFullPathName();

    (void) corvanta::createFolder (engine.paths.data);
    // Each bundle gets Contents/Info.plist under the engine's VST3 folder, so both read as
    // installed at 1.0.0.
    for (auto* name : { "Gavelsong", "Q-Carrow Tube Compressor" })
    {
        auto contents = engine.paths.vst3.getChildFile (juce::String (name) + ".vst3").getChildFile ("Contents");
        (void) corvanta::createFolder (contents);
        (void) contents.getChildFile ("Info.plist").replaceWithText (versionPlist, false, false, nullptr);
    }

    (void) engine.refreshCatalog();
}
} // namespace corvanta::modes
