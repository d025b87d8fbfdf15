#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ds::services {

// Characters of lobby and relay join codes: digits and capitals without the look-alikes 0, 1, I, L, O.
// The game's keypad offers exactly these.
inline constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::size_t kCodeLength = 6;

std::string NewCode();
// The code in its canonical (upper-case) form, or none when it is not 6 characters of the alphabet.
std::optional<std::string> NormaliseCode(std::string_view code);

}  // namespace ds::services
