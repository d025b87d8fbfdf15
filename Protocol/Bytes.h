// Small byte helpers that every speaker of the relay protocol needs: little-endian integers,
// base64 (standard with padding, and the URL-safe form without), hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Protocol {

using Bytes = std::vector<std::uint8_t>;

void PutU16(std::string& out, std::uint16_t v);
void PutU32(std::string& out, std::uint32_t v);
// Reads 2 or 4 little-endian bytes at p; the caller has checked that they are there.
std::uint16_t GetU16(const std::uint8_t* p);
std::uint32_t GetU32(const std::uint8_t* p);

std::string Base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string Base64Encode(const Bytes& b) {
    return Base64Encode(b.data(), b.size());
}
// Standard alphabet with padding; none for a text that is not exactly one encoding of some bytes.
std::optional<Bytes> Base64Decode(std::string_view text);
// URL-safe alphabet without padding, as in signed tokens.
std::string Base64UrlEncode(std::string_view data);
std::optional<std::string> Base64UrlDecode(std::string_view text);

// Lower-case hexadecimal, two digits a byte.
std::string HexEncode(const std::uint8_t* data, std::size_t size);
inline std::string HexEncode(const Bytes& b) {
    return HexEncode(b.data(), b.size());
}
inline std::string HexEncode(std::string_view b) {
    return HexEncode(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}
// Hexadecimal digits in either case, white space between them ignored; none for anything else.
std::optional<Bytes> HexDecode(std::string_view text);

}  // namespace Protocol
