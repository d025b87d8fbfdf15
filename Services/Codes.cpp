/*
 * Draws random join codes and brings typed ones into the form used for lookups; whether a code is
 * already taken is for the caller to find out.
 */
#include "Codes.h"

#include "Crypto.h"

namespace ds::services {

std::string NewCode() {
    std::string code;
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - 256 % kCodeAlphabet.size();
    while (code.size() < kCodeLength) {
        for (auto b : RandomBytes(16)) {
            // With 31 characters limit is 248: bytes 248 to 255 would favour the first eight.
            if (b < limit && code.size() < kCodeLength) {
                code.push_back(kCodeAlphabet[b % kCodeAlphabet.size()]);
            }
        }
    }
    return code;
}

std::optional<std::string> NormaliseCode(std::string_view code) {
    if (code.size() != kCodeLength) {
        return std::nullopt;
    }
    std::string out;
    for (char c : code) {
        char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (kCodeAlphabet.find(u) == std::string_view::npos) {
            return std::nullopt;
        }
        out.push_back(u);
    }
    return out;
}

}  // namespace ds::services
