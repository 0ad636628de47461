#include "TestSupport.h"

#include "SignedDocument.h"

namespace testsupport
{
TempFolder::TempFolder()
    : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getNonexistentChildFile ("corvanta-test", {}, false))
{
    root.createDirectory();
}

TempFolder::~TempFolder()
{
    root.deleteRecursively();
}

const std::array<uint8_t, 32>& devSeed()
{
    // sha256("corvanta development catalog key"); guards nothing, signs test catalogs only.
    static const std::array<uint8_t, 32> seed = []
    {
        std::array<uint8_t, 32> s {};
        [[maybe_unused]] bool ok = corvanta::fromHex (
            "f41a338243dc8b0d598d7770e40257c9c9b975bc907c536421fbe97bcf237d2a", s.data(), s.size());
        return s;
    }();
    return seed;
}

std::array<uint8_t, 32> devPublicKey()
{
    uint8_t secret[64];
    std::array<uint8_t, 32> pub {};
    corvanta::makeKeyPair (devSeed().data(), secret, pub.data());
    return pub;
}

std::string signWithDevKey (const std::string& document)
{
    uint8_t secret[64], pub[32];
    corvanta::makeKeyPair (devSeed().data(), secret, pub);
    return corvanta::signDocument (document, secret);
}
} // namespace testsupport
