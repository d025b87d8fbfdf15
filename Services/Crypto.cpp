/*
 * Wraps OpenSSL for random bytes, HMAC-SHA256 and comparison, and converts bytes to and from UUID,
 * Base64 and hex text. Failure takes two forms: text that does not decode gives an empty optional,
 * while a failing OpenSSL call throws. Both Base64 variants share Encode and Decode and differ in
 * alphabet and padding.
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
    // RAND_bytes reports success as 1. A count of zero skips the call and gives an empty vector.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

// Reads exactly 16 bytes from b, which the caller must provide.
std::string UuidText(const std::uint8_t* b) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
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
    // The upper half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant: 0xff turns into 0x4f and 0xbf. The other 122 bits stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    return UuidText(b.data());
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<Bytes> UuidBytes(std::string_view uuid) {
    if (uuid.size() != 36) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(16);
    // Each round takes a hyphen or a pair of digits. The groups between hyphens have even lengths,
    // so the last pair is 34 and 35 and i + 1 stays in range.
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (uuid[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        int hi = HexValue(uuid[i]);
        int lo = HexValue(uuid[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static std::string Encode(const std::uint8_t* data, std::size_t size, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for sizes 0 and 1.
    for (; i + 2 < size; i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    // One or two bytes are left. The single byte 0x4d gives "TQ==" with padding and "TQ" without.
    if (i < size) {
        std::uint32_t v = data[i] << 16;
        if (i + 1 < size) {
            v |= data[i + 1] << 8;
        }
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (i + 1 < size) {
            out.push_back(alphabet[(v >> 6) & 63]);
        } else if (pad) {
            out.push_back('=');
        }
        if (pad) {
            out.push_back('=');
        }
    }
    return out;
}

static std::optional<Bytes> Decode(std::string_view text, bool url) {
    std::array<int, 256> table;
    // -1 marks characters outside the alphabet, so blanks, line breaks and a misplaced '=' are
    // refused, not skipped.
    table.fill(-1);
    const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_" : kB64;
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    if (!url) {
        if (text.size() % 4 != 0) {
            return std::nullopt;
        }
        std::size_t padding = 0;
        while (!text.empty() && text.back() == '=' && padding < 2) {
            text.remove_suffix(1);
            ++padding;
        }
    }
    // A lone last character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) {
            return std::nullopt;
        }
        // Old bits fall out at the top, which is harmless: only the lowest bits are still to be
        // read, and unsigned shifts are well defined.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero, so that every byte string has exactly one encoding.
    if ((acc & ((1u << bits) - 1)) != 0) {
        // "TQ" gives 0x4d and leaves four zero bits; "TR" would give the same byte but leaves
        // 0001, so it is refused.
        return std::nullopt;
    }
    return out;
}

std::string Base64Encode(const std::uint8_t* data, std::size_t size) {
    return Encode(data, size, kB64, true);
}

std::optional<Bytes> Base64Decode(std::string_view text) {
    return Decode(text, false);
}

std::string Base64UrlEncode(std::string_view data) {
    return Encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
    auto bytes = Decode(text, true);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

Bytes HmacSha256(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size) {
    // SHA-256 yields 32 bytes, and HMAC writes straight into this buffer.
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
    // Two empty inputs are equal, and their pointers, which may be null, are not passed on.
    return aSize == 0 || CRYPTO_memcmp(a, b, aSize) == 0;
}

std::string HexEncode(const Bytes& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s.push_back(hex[b >> 4]);
        s.push_back(hex[b & 15]);
    }
    return s;
}

}  // namespace ds::services
