// SHA-256 and HMAC-SHA256 in plain C++, for the relay's bind proof everywhere it is made or checked:
// a page served over plain http to another device is not a secure context, so the browser's own
// crypto is not there to prove the relay key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Protocol {

std::array<uint8_t, 32> Sha256(const uint8_t* data, size_t size);
std::array<uint8_t, 32> HmacSha256(const uint8_t* key, size_t keySize, const uint8_t* data, size_t size);

}  // namespace Protocol
