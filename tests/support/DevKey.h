#pragma once

// The development catalog key's seed (SHA-256 of "corvanta development catalog key"). It guards
// nothing: only builds configured with the development public key trust what it signs.
namespace testsupport
{
inline constexpr const char* devSeedHex = "f41a338243dc8b0d598d7770e40257c9c9b975bc907c536421fbe97bcf237d2a";
} // namespace testsupport
