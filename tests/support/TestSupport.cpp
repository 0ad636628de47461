#include "TestSupport.h"

#include "DevKey.h"
#include "SignedDocument.h"

namespace testsupport
{
TempFolder::TempFolder()
    : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                // Tests run as parallel processes: a random name keeps two from sharing one folder.
                .getNonexistentChildFile ("corvanta-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), {}, false))
{
    root.createDirectory();
}

TempFolder::~TempFolder()
{
    root.deleteRecursively();
}

const std::array<uint8_t, 32>& devSeed()
{
    static const std::array<uint8_t, 32> seed = []
    {
        std::array<uint8_t, 32> s {};
        [[maybe_unused]] bool ok = corvanta::fromHex (devSeedHex, s.data(), s.size());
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

bool writeText (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text);
}

juce::StringArray keysOf (const juce::var& value)
{
    juce::StringArray keys;
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys.add (property.name.toString());
    return keys;
}
} // namespace testsupport
