/*
 * Wraps OpenSSL for random bytes, HMAC-SHA-256 and comparison, and builds UUIDs on the random
 * bytes. Failures of the library are thrown as runtime_error, whereas malformed UUID text gives an
 * empty optional.
 */
#include "Crypto.h"

#include <array>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace ds::services {

Bytes RandomBytes(std::size_t count) {
    Bytes out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

std::string UuidText(const std::uint8_t* b) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            s.push_back('-');
        }
        s.push_back(hex[b[i] >> 4]);
        s.push_back(hex[b[i] & 15]);
    }
    return s;
}

std::string NewUuid() {
    Bytes b = RandomBytes(16);
    // Sets the version to 4 and, below, the variant bits to 10: 0xff becomes 0x4f here and 0xbf
    // there.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    return UuidText(b.data());
}

std::optional<Bytes> UuidBytes(std::string_view uuid) {
    // The length is tested first, which keeps the fixed indexes in range.
    if (uuid.size() != 36 || uuid[8] != '-' || uuid[13] != '-' || uuid[18] != '-' || uuid[23] != '-') {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i != 8 && i != 13 && i != 18 && i != 23) {
            digits.push_back(uuid[i]);
        }
    }
    auto bytes = Protocol::HexDecode(digits);
    if (!bytes || bytes->size() != 16) {
        return std::nullopt;
    }
    return bytes;
}

Bytes HmacSha256(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size) {
    Bytes out(32);
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key, static_cast<int>(keySize), data, size, out.data(), &length) == nullptr ||
        length != 32) {
        throw std::runtime_error("HMAC failed");
    }
    return out;
}

bool ConstantTimeEqual(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize) {
    if (aSize != bSize) {
        return false;
    }
    // Empty inputs are equal without reading the pointers, which may then be null.
    return aSize == 0 || CRYPTO_memcmp(a, b, aSize) == 0;
}

}  // namespace ds::services
