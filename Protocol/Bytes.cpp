/*
 * Turns integers, base64 and hexadecimal into bytes or text and back, keeping no state between
 * calls. Both base64 forms share one Encode and one Decode, which are told the alphabet and the
 * padding rule; the public base64 functions choose between them. The text decoders give either the
 * whole result or none, so a caller never sees a partly decoded value, and an empty text gives an
 * empty result rather than none.
 */
#include "Protocol/Bytes.h"

#include <array>

namespace Protocol {

// The low byte goes first: 0x1234 is appended as 34 12.
void PutU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t GetU32(const std::uint8_t* p) {
    // Each byte is widened before its shift, because p[3] << 24 on a promoted int could reach the
    // sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

namespace {

constexpr const char* kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(const std::uint8_t* data, std::size_t size, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for an input of 0 or 1 bytes.
    for (; i + 2 < size; i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    // One or two bytes remain, and the missing ones count as zero bits. The single byte ff gives
    // the indexes 63 and 48, so "/w==" with padding and "_w" without.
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

std::optional<Bytes> Decode(std::string_view text, bool url) {
    std::array<int, 256> table;
    table.fill(-1);
    const char* alphabet = url ? kUrlSafe : kStandard;
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    // Only the padded form may carry '=', and at most two are stripped. A third one, or one inside
    // the text, has no entry in the table and is refused below.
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
    // A single character left over holds 6 bits, too few for a byte. Only the unpadded form can
    // get here with such a length.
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
        // Older bits fall off the top of acc, which does no harm: at most 6 bits are pending
        // before a character is added. In "/w", 12 bits yield ff and leave four zero bits; "/x"
        // would leave 0001 and be refused.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero, so that every byte string has exactly one encoding.
    if ((acc & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

int HexValue(char c) {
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

}  // namespace

std::string Base64Encode(const std::uint8_t* data, std::size_t size) {
    return Encode(data, size, kStandard, true);
}

std::optional<Bytes> Base64Decode(std::string_view text) {
    return Decode(text, false);
}

std::string Base64UrlEncode(std::string_view data) {
    return Encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), kUrlSafe, false);
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
    auto bytes = Decode(text, true);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

std::string HexEncode(const std::uint8_t* data, std::size_t size) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        s.push_back(hex[data[i] >> 4]);
        s.push_back(hex[data[i] & 15]);
    }
    return s;
}

std::optional<Bytes> HexDecode(std::string_view text) {
    Bytes out;
    // The first digit of a pair waits here, and -1 means that none does. White space may therefore
    // even split a pair: "7 f" gives 7 * 16 + 15 = 127.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            continue;
        }
        const int v = HexValue(c);
        if (v < 0) {
            return std::nullopt;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A digit still waiting means an odd number of digits.
    if (high >= 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace Protocol
