// SHA-256, HMAC-SHA256 and base64 in plain C++: a page served over plain http to another device
// is not a secure context, so the browser's own crypto is not there to prove the relay key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Platform::Web {

std::array<uint8_t, 32> Sha256(const uint8_t* data, size_t size);
std::array<uint8_t, 32> HmacSha256(const uint8_t* key, size_t keySize, const uint8_t* data, size_t size);
// Standard base64 with padding; none for a text that is not.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace Platform::Web
