/*
 * Computes a file's SHA-256 with OpenSSL's digest API, reading 1 MiB chunks so memory stays
 * bounded and a stop request is seen between chunks. sha256OfFile does the work. fileMatchesSha256
 * and checkSha256 compare its hex result with an expected string, and checkSha256 also tells a
 * stop apart from a mismatch.
 */
#include "Sha256.h"

#include <openssl/evp.h>

#include <memory>

namespace corvanta
{
namespace
{
constexpr int readChunk = 1 << 20;

// Lets unique_ptr free the digest context on every early return.
struct DigestContextDeleter
{
    void operator() (EVP_MD_CTX* context) const { EVP_MD_CTX_free (context); }
};
} // namespace

bool sha256OfFile (const juce::File& file, juce::String& hex, const std::function<bool()>& stopRequested)
{
    hex.clear();
    if (! file.existsAsFile())
        return false;

    juce::FileInputStream input (file);
    if (! input.openedOk())
        return false;

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context (EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return false;

    juce::HeapBlock<char> buffer (readChunk);
    for (;;)
    {
        // Asked before each read, the first included.
        if (stopRequested && stopRequested())
            return false;
        const int got = input.read (buffer.get(), readChunk);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (EVP_DigestUpdate (context.get(), buffer.get(), (size_t) got) != 1)
            return false;
    }
    // A read error also ends the loop: only a file read to its end counts.
    if (input.getStatus().failed())
        return false;

    // Sized for any digest; SHA-256 fills 32 bytes of it and sets length to 32.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
        return false;

    // A group size of 0 puts no separators between the digits.
    hex = juce::String::toHexString (digest, (int) length, 0);
    return true;
}

bool fileMatchesSha256 (const juce::File& file, const juce::String& expected)
{
    juce::String actual;
    // The comparison is case-sensitive, so an expected value written in upper-case hex never
    // matches.
    return sha256OfFile (file, actual) && actual == expected;
}

FingerprintCheck checkSha256 (const juce::File& file, const juce::String& expected,
                              const std::function<bool()>& stopRequested)
{
    bool stopped = false;
    // Records whether the hash ended because of a stop rather than a failed open or read.
    const auto stop = [&stopRequested, &stopped]
    {
        stopped = stopRequested && stopRequested();
        return stopped;
    };
    juce::String actual;
    if (sha256OfFile (file, actual, stop))
        return actual == expected ? FingerprintCheck::matches : FingerprintCheck::differs;
    // A failure without a stop, such as a missing or unreadable file, counts as differs.
    return stopped ? FingerprintCheck::stopped : FingerprintCheck::differs;
}
} // namespace corvanta
