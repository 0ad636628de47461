/*
 * Signs and verifies documents with libsodium's detached Ed25519 signatures over a fixed prefix
 * followed by the document, and converts signatures to and from hex. signedMessage builds the
 * exact bytes that both sides sign. fromHex accepts white space anywhere in its text. Every public
 * entry that uses libsodium first runs sodium_init through a once flag.
 */
#include "SignedDocument.h"

#include <sodium.h>

#include <cctype>
#include <mutex>
#include <vector>

namespace corvanta
{
namespace
{
// Part of every signed message, so changing it makes every existing signature fail to verify.
constexpr std::string_view prefix = "ZQV-DOCUMENT-v1|";

void initialiseSodium()
{
    static std::once_flag once;
    // call_once makes concurrent first calls run sodium_init only once.
    std::call_once (once, [] { [[maybe_unused]] const int rc = sodium_init(); });
}

// White space as the C locale classes it: space, \t, \n, \v, \f, \r.
bool isBlank (char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string withoutBlanks (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    for (char c : text)
        if (! isBlank (c))
            out += c;
    return out;
}

int hexValue (char c)
{
    // Accepts either case; -1 marks a character that is not a hex digit.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<unsigned char> signedMessage (std::string_view document)
{
    // Sized once: GCC 12 warns falsely (-Warray-bounds) about inserting into a 16-byte vector.
    std::vector<unsigned char> message (prefix.size() + document.size());
    std::copy (prefix.begin(), prefix.end(), message.begin());
    std::copy (document.begin(), document.end(), message.begin() + (std::ptrdiff_t) prefix.size());
    return message;
}
} // namespace

bool fromHex (std::string_view text, uint8_t* out, size_t n)
{
    const auto digits = withoutBlanks (text);
    // Blanks are removed first, so "ab cd" decodes like "abcd"; a 64-byte signature needs exactly
    // 128 digits.
    if (digits.size() != 2 * n)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        const int high = hexValue (digits[2 * i]);
        const int low = hexValue (digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For example, "3f" gives 3 × 16 + 15 = 63.
        out[i] = (uint8_t) (high * 16 + low);
    }
    return true;
}

std::string toHex (const uint8_t* bytes, size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve (length * 2);
    for (size_t i = 0; i < length; ++i)
    {
        // High nibble first: the byte 0xa5 becomes "a5".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

bool verifyDocument (std::string_view document, std::string_view signatureText, const uint8_t publicKey[32])
{
    initialiseSodium();
    // An empty signature is refused before any decoding.
    if (signatureText.empty())
        return false;
    uint8_t signature[64];
    if (! fromHex (signatureText, signature, sizeof (signature)))
        return false;
    const auto message = signedMessage (document);
    // crypto_sign_verify_detached returns 0 only when the signature is valid for these bytes and
    // key.
    return crypto_sign_verify_detached (signature, message.data(), message.size(), publicKey) == 0;
}

std::string signDocument (std::string_view document, const uint8_t secretKey[64])
{
    initialiseSodium();
    const auto message = signedMessage (document);
    uint8_t signature[64];
    // The length output is not needed: a detached Ed25519 signature is always 64 bytes.
    crypto_sign_detached (signature, nullptr, message.data(), message.size(), secretKey);
    return toHex (signature, sizeof (signature));
}

void makeKeyPair (const uint8_t seed[32], uint8_t secretKey[64], uint8_t publicKey[32])
{
    initialiseSodium();
    // The seed is copied into a local buffer, which sodium_memzero wipes afterwards so that copy
    // does not stay on the stack; secretKey itself still begins with the seed.
    uint8_t copy[32];
    std::copy (seed, seed + 32, copy);
    crypto_sign_seed_keypair (publicKey, secretKey, copy);
    sodium_memzero (copy, sizeof (copy));
}
} // namespace corvanta
