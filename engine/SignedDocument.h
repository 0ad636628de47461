#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta
{
// An Ed25519 signature over "ZQV-DOCUMENT-v1|" followed by the document's bytes,
// written as 128 hex digits. Stateless; any thread.

// True when `signatureText` (white space ignored) is a valid signature of `document`.
bool verifyDocument (std::string_view document, std::string_view signatureText, const uint8_t publicKey[32]);

// 128 lower-case hex digits.
std::string signDocument (std::string_view document, const uint8_t secretKey[64]);

// Secret key = seed followed by public key; the seed is left unchanged.
void makeKeyPair (const uint8_t seed[32], uint8_t secretKey[64], uint8_t publicKey[32]);

// True when `text` without white space is exactly 2n hex digits (decoded into `out`).
bool fromHex (std::string_view text, uint8_t* out, size_t n);

std::string toHex (const uint8_t* bytes, size_t length);
} // namespace corvanta
