/*
 * Checks the document signing helpers: Ed25519 key pairs built from a seed, the hex codec, and
 * `signDocument` and `verifyDocument`. Results are compared against libsodium directly, against
 * the RFC 8032 vectors and against an openssl run. A document signature covers a fixed prefix
 * followed by the document bytes, so a plain Ed25519 signature of the bare text must be refused.
 * Many malformed, forged or small-order inputs are also shown to fail.
 */
#include "SignedDocument.h"
#include "DevKey.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <random>
#include <string>
#include <vector>

using corvanta::fromHex;
using corvanta::signDocument;
using corvanta::toHex;
using corvanta::verifyDocument;

namespace
{
// The sample document holds a multi-byte UTF-8 sequence, so signing has to cover its raw bytes,
// not only ASCII.
constexpr const char* document = "{\"schema\":1,\"notice\":\"caf\xc3\xa9\"}";

// `bytesOf` turns 2n hex digits into n bytes. An empty string gives an empty vector, which is how
// the empty message of the first vector is read. A malformed string is reported as a test failure
// rather than thrown.
std::vector<uint8_t> bytesOf (const std::string& hex)
{
    std::vector<uint8_t> out (hex.size() / 2);
    EXPECT_TRUE (fromHex (hex, out.data(), out.size())) << hex;
    return out;
}

std::string devSignature (const std::string& text)
{
    return testsupport::signWithDevKey (text);
}

// This verifies with the development public key that `testsupport` derives from the same seed as
// `signWithDevKey`.
bool verifyWithDevKey (const std::string& text, const std::string& signature)
{
    const auto key = testsupport::devPublicKey();
    return verifyDocument (text, signature, key.data());
}

// RFC 8032, section 7.1, tests 1-3.
struct RfcVector
{
    // Each field is a hex string: a 32-byte seed, a 32-byte public key, a message that may be
    // empty, and a 64-byte signature.
    const char* name;
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
};

const RfcVector rfcVectors[] = {
    { "test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
    { "test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
    { "test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
      "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
      "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
};
} // namespace

TEST (SignedDocument, Rfc8032VectorsHoldForTheKeyPairAndTheBareMessage)
{
    // libsodium must be initialised before any of its calls. The function returns 1 when it was
    // already initialised, so any non-negative value is accepted.
    ASSERT_GE (sodium_init(), 0);
    for (const auto& v : rfcVectors)
    {
        SCOPED_TRACE (v.name);
        const auto seed = bytesOf (v.seed);
        const auto message = bytesOf (v.message);
        uint8_t secretKey[64], publicKey[32];
        // The key pair is built by the engine's own helper; the libsodium signing call below then
        // confirms the secret key has libsodium's layout.
        corvanta::makeKeyPair (seed.data(), secretKey, publicKey);
        EXPECT_EQ (toHex (publicKey, 32), v.publicKey);

        uint8_t signature[64];
        // Ed25519 is deterministic, so the same secret key and message must give exactly the
        // vector's signature.
        crypto_sign_detached (signature, nullptr, message.data(), message.size(), secretKey);
        EXPECT_EQ (toHex (signature, 64), v.signature);
        const auto expected = bytesOf (v.signature);
        EXPECT_EQ (crypto_sign_verify_detached (expected.data(), message.data(), message.size(), publicKey), 0);

        // Our documents are signed with a prefix: the bare-message signature is not a document signature.
        const std::string text (message.begin(), message.end());
        // The vector's signature covers the bare message, not the prefixed one, so the document
        // check must refuse it.
        EXPECT_FALSE (verifyDocument (text, v.signature, publicKey));
        EXPECT_NE (signDocument (text, secretKey), v.signature);
        EXPECT_TRUE (verifyDocument (text, signDocument (text, secretKey), publicKey));
    }
}

// A document signature is written as 128 lower-case hex digits (64 bytes). It verifies only with
// the matching public key and the exact document bytes.
TEST (SignedDocument, SignatureVerifiesOnlyWithItsOwnKeyAndDocument)
{
    const auto signature = devSignature (document);
    EXPECT_EQ (signature.size(), 128u);
    EXPECT_EQ (signature.find_first_not_of ("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE (verifyWithDevKey (document, signature));

    // `{ 1 }` sets only the first seed byte, which is enough to give a key pair different from the
    // development one.
    uint8_t otherSeed[32] = { 1 }, otherSecret[64], otherPublic[32];
    corvanta::makeKeyPair (otherSeed, otherSecret, otherPublic);
    EXPECT_FALSE (verifyDocument (document, signature, otherPublic));

    std::string changed = document;
    // This flips the low bit of one byte inside the JSON text.
    changed[5] ^= 0x01;
    EXPECT_FALSE (verifyWithDevKey (changed, signature)) << "one byte changed";
    EXPECT_FALSE (verifyWithDevKey (std::string (document) + "\n", signature)) << "extra line break";
    EXPECT_FALSE (verifyWithDevKey (std::string (document).substr (1), signature)) << "one byte short";
}

// Signing the bare document text with the right key is still refused, because the prefix is
// missing from what was signed.
TEST (SignedDocument, SignatureWithoutThePrefixIsRefused)
{
    uint8_t secretKey[64], publicKey[32];
    corvanta::makeKeyPair (testsupport::devSeed().data(), secretKey, publicKey);
    const std::string text = document;
    uint8_t bare[64];
    crypto_sign_detached (bare, nullptr, reinterpret_cast<const unsigned char*> (text.data()), text.size(), secretKey);
    EXPECT_FALSE (verifyDocument (text, toHex (bare, 64), publicKey));
}

// An empty document can still be signed because the signature covers the prefix. A single added
// blank makes that signature fail.
TEST (SignedDocument, EmptyDocumentCanBeSigned)
{
    const auto signature = devSignature ("");
    EXPECT_TRUE (verifyWithDevKey ("", signature));
    EXPECT_FALSE (verifyWithDevKey (" ", signature));
}

// Both the lowest and the highest bit of each of the 64 bytes are flipped, giving 128 forgeries
// that must all fail.
TEST (SignedDocument, EveryFlippedSignatureByteIsRefused)
{
    const auto signature = bytesOf (devSignature (document));
    for (size_t i = 0; i < signature.size(); ++i)
    {
        for (const uint8_t mask : { uint8_t (0x01), uint8_t (0x80) })
        {
            auto forged = signature;
            forged[i] ^= mask;
            EXPECT_FALSE (verifyWithDevKey (document, toHex (forged.data(), forged.size())))
                << "byte " << i << " mask " << int (mask);
        }
    }
}

TEST (SignedDocument, ZeroAndRandomSignaturesAreRefused)
{
    const std::string zeros (128, '0');
    EXPECT_FALSE (verifyWithDevKey (document, zeros));
    EXPECT_FALSE (verifyWithDevKey ("", zeros));

    // A fixed seed makes the 200 rounds repeat identically from run to run.
    std::mt19937 random (20240601u);
    for (int round = 0; round < 200; ++round)
    {
        uint8_t bytes[64];
        for (auto& b : bytes)
            b = (uint8_t) random();
        EXPECT_FALSE (verifyWithDevKey (document, toHex (bytes, 64))) << "round " << round;
    }
}

TEST (SignedDocument, SmallOrderKeysAndSignaturesAreRefused)
{
    // With R = A = a small-order point and S = 0, a lax verifier accepts any document.
    const char* smallOrderPoints[] = {
        "0100000000000000000000000000000000000000000000000000000000000000", // identity
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // order 2
        "0000000000000000000000000000000000000000000000000000000000000000", // order 4
    };
    for (const auto* point : smallOrderPoints)
    {
        SCOPED_TRACE (point);
        const auto key = bytesOf (point);
        // The key's hex is reused as R, and 64 zero digits make S zero, for a signature of 128
        // digits in all.
        const auto signature = std::string (point) + std::string (64, '0');
        for (const char* text : { "", "anything", document })
            EXPECT_FALSE (verifyDocument (text, signature, key.data())) << text;
    }
}

// The signature made by an outside tool must verify and must match `signDocument` byte for byte.
// The test is skipped when no openssl program is found on PATH.
TEST (SignedDocument, IndependentOpenSslSignatureVerifies)
{
    juce::String tool;
    // The loop does not stop at the first match, so the last PATH directory that holds openssl is
    // the one used.
    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", ""), ":", ""))
        if (juce::File (dir).getChildFile ("openssl").existsAsFile())
            tool = juce::File (dir).getChildFile ("openssl").getFullPathName();
    if (tool.isEmpty())
        GTEST_SKIP() << "no openssl program";

    testsupport::TempFolder folder;
    // PKCS#8 DER wrapping of a raw Ed25519 seed.
    const auto der = bytesOf (std::string ("302e020100300506032b657004220420") + testsupport::devSeedHex);
    const auto keyFile = folder.root.getChildFile ("key.der");
    ASSERT_TRUE (keyFile.replaceWithData (der.data(), der.size()));
    const auto messageFile = folder.root.getChildFile ("message.bin");
    // The message given to openssl is the prefix followed by the document, which is exactly what
    // `signDocument` signs.
    const std::string message = std::string ("ZQV-DOCUMENT-v1|") + document;
    ASSERT_TRUE (messageFile.replaceWithData (message.data(), message.size()));
    const auto signatureFile = folder.root.getChildFile ("signature.bin");

    juce::ChildProcess process;
    // Ed25519 signing in pkeyutl needs `-rawin`, so the tool signs the whole message file itself
    // rather than a digest of it.
    ASSERT_TRUE (process.start (juce::StringArray { tool, "pkeyutl", "-sign", "-rawin", "-keyform", "DER",
                                                    "-inkey", keyFile.getFullPathName(),
                                                    "-in", messageFile.getFullPathName(),
                                                    "-out", signatureFile.getFullPathName() }));
    // The output is read before waiting, and the process gets at most 30 seconds to finish.
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (30000));
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    juce::MemoryBlock signature;
    ASSERT_TRUE (signatureFile.loadFileAsData (signature));
    ASSERT_EQ (signature.getSize(), 64u);
    const auto hex = toHex (static_cast<const uint8_t*> (signature.getData()), 64);
    EXPECT_TRUE (verifyWithDevKey (document, hex));
    EXPECT_EQ (hex, devSignature (document));
}

// When parsing signature text, hex digits of either case are accepted and ASCII white space
// (space, tab, CR, LF, VT, FF) is skipped anywhere. Exactly 128 digits must remain. Anything else
// is refused, including a "0x" prefix, a NUL byte or a UTF-8 no-break space.
TEST (SignedDocument, SignatureTextWhiteSpaceAndHexRules)
{
    const auto good = devSignature (document);
    const auto upper = juce::String (good).toUpperCase().toStdString();
    struct Case
    {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        { "as written", good, true },
        { "upper case", upper, true },
        { "trailing line feed", good + "\n", true },
        { "trailing CR LF", good + "\r\n", true },
        { "two lines of 64", good.substr (0, 64) + "\n" + good.substr (64) + "\n", true },
        { "blanks around and inside", " \t" + good.substr (0, 10) + "\v\f " + good.substr (10) + "\r", true },
        { "empty", "", false },
        { "white space only", " \n\t\r", false },
        { "127 digits", good.substr (0, 127), false },
        { "129 digits", good + "0", false },
        { "'g' in place of a digit", "g" + good.substr (1), false },
        { "'-' in place of a digit", good.substr (0, 127) + "-", false },
        { "no-break space inside", good.substr (0, 64) + "\xc2\xa0" + good.substr (64), false },
        { "NUL inside", good.substr (0, 64) + std::string (1, '\0') + good.substr (64), false },
        { "0x prefix", "0x" + good, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (verifyWithDevKey (document, c.text), c.accepted) << c.name;
}

// `fromHex` skips white space and must fill exactly the given number of bytes. So "00" into zero
// bytes fails, and three or five digits for two bytes fail too. `toHex` always writes lower case.
TEST (SignedDocument, HexConversion)
{
    EXPECT_TRUE (fromHex ("", nullptr, 0));
    EXPECT_TRUE (fromHex (" \n\t", nullptr, 0));
    EXPECT_FALSE (fromHex ("00", nullptr, 0));

    uint8_t out[2] = {};
    EXPECT_TRUE (fromHex ("0a FF", out, 2));
    EXPECT_EQ (out[0], 10);
    EXPECT_EQ (out[1], 255);
    EXPECT_TRUE (fromHex ("\r\nfF\t0A ", out, 2));
    EXPECT_EQ (out[0], 255);
    EXPECT_EQ (out[1], 10);
    EXPECT_FALSE (fromHex ("0aF", out, 2));
    EXPECT_FALSE (fromHex ("0aFFF", out, 2));
    EXPECT_FALSE (fromHex ("0aFG", out, 2));

    const uint8_t bytes[] = { 0x00, 0x0f, 0xa0, 0xff };
    EXPECT_EQ (toHex (bytes, 4), "000fa0ff");
    EXPECT_EQ (toHex (bytes, 0), "");
}

// Building a key pair leaves the seed unchanged and gives the same keys each time. The 64-byte
// secret key is the seed followed by the public key.
TEST (SignedDocument, KeyPairIsDeterministicAndLeavesTheSeedAlone)
{
    const auto seed = testsupport::devSeed();
    auto copy = seed;
    uint8_t secret1[64], public1[32], secret2[64], public2[32];
    corvanta::makeKeyPair (copy.data(), secret1, public1);
    EXPECT_EQ (copy, seed);
    corvanta::makeKeyPair (copy.data(), secret2, public2);
    EXPECT_EQ (toHex (secret1, 64), toHex (secret2, 64));
    EXPECT_EQ (toHex (public1, 32), toHex (public2, 32));
    // Secret key = seed followed by public key.
    EXPECT_EQ (toHex (secret1, 32), testsupport::devSeedHex);
    EXPECT_EQ (toHex (secret1 + 32, 32), toHex (public1, 32));
    EXPECT_EQ (toHex (public1, 32), "0ebbab9161efac3fe9ffa4d4b95ff9765fadb130a5c0909c53f5b5ebf859c2ac");
}
