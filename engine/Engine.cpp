/*
 * Builds the engine with the configured catalog address and the public key decoded from hex,
 * prepares web transfers and the file-size signal, and supplies the default and test folder
 * layouts and a case-insensitive product lookup.
 */
#include "Engine.h"

#include "BuildConfig.h"
#include "FileCopy.h"
#include "SignedDocument.h"

Engine::Engine()
    : catalogUrl (CORVANTA_CATALOG_URL)
{
    // The decode result is checked only by the assertion, so only debug builds stop on a bad key.
    [[maybe_unused]] const bool ok = corvanta::fromHex (CORVANTA_PUBLIC_KEY_HEX, publicKey.data(), publicKey.size());
    jassert (ok);
    corvanta::initialiseWebTransfers();
    // Every write (packages, stores, unpacks) must fail and say so past a file-size limit, not end the program.
    corvanta::ignoreFileSizeSignal();
}

Engine::~Engine() = default;

Engine::Paths Engine::defaults()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto library = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return { home.getChildFile ("Library/Audio/Plug-Ins/VST3"),
             home.getChildFile ("Library/Audio/Plug-Ins/Components"),
             library.getChildFile ("Application Support/Tavimere Audio Lab/Corvanta"),
             home.getChildFile ("Library/Audio/Presets/Tavimere Audio Lab") };
}

Engine::Paths Engine::testLayout (const juce::File& root)
{
    return { root.getChildFile ("VST3"), root.getChildFile ("Components"),
             root.getChildFile ("Data"), root.getChildFile ("Presets") };
}

const ProductInfo* Engine::product (const juce::String& code)
{
    // Scans the table in order, so the first row whose code matches without regard to case wins;
    // "abc" finds a row coded "ABC".
    for (const auto& row : corvanta::products)
        if (code.equalsIgnoreCase (row.code))
            return &row;
    return nullptr;
}
