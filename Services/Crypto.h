#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol/Bytes.h"

namespace ds::services {

using Bytes = std::vector<std::uint8_t>;

// Cryptographically strong random bytes (OpenSSL); throws when the generator fails.
Bytes RandomBytes(std::size_t count);
// A random version-4 UUID in its 36-character text form.
std::string NewUuid();
// The 16 bytes of a UUID text, or none when the text is not a UUID.
std::optional<Bytes> UuidBytes(std::string_view uuid);
std::string UuidText(const std::uint8_t* bytes16);

// Base64 and hexadecimal text are the relay protocol's, one implementation for every speaker.
using Protocol::Base64Decode;
using Protocol::Base64Encode;
using Protocol::Base64UrlDecode;
using Protocol::Base64UrlEncode;
using Protocol::HexEncode;

Bytes HmacSha256(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size);
// Comparison whose time does not depend on where the inputs differ.
bool ConstantTimeEqual(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize);

}  // namespace ds::services
