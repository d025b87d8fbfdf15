#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ds::services {

using Bytes = std::vector<std::uint8_t>;

// Cryptographically strong random bytes (OpenSSL); throws when the generator fails.
Bytes RandomBytes(std::size_t count);
// A random version-4 UUID in its 36-character text form.
std::string NewUuid();
// The 16 bytes of a UUID text, or none when the text is not a UUID.
std::optional<Bytes> UuidBytes(std::string_view uuid);
std::string UuidText(const std::uint8_t* bytes16);

std::string Base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string Base64Encode(const Bytes& b) {
    return Base64Encode(b.data(), b.size());
}
std::optional<Bytes> Base64Decode(std::string_view text);
// URL-safe alphabet without padding, as in signed tokens.
std::string Base64UrlEncode(std::string_view data);
std::optional<std::string> Base64UrlDecode(std::string_view text);

Bytes HmacSha256(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size);
// Comparison whose time does not depend on where the inputs differ.
bool ConstantTimeEqual(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize);

std::string HexEncode(const Bytes& bytes);

}  // namespace ds::services
