#include "Engine/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <version>

namespace Engine {

std::string NumberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    std::string text = buf;
    // A locale that writes a decimal comma is none of this text's business.
    for (char& c : text) {
        if (c == ',') {
            c = '.';
        }
    }
    return text;
}

bool ParseFloat(std::string_view text, float& out) {
    if (text.empty()) {
        return false;
    }
#if defined(__cpp_lib_to_chars)
    float v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
#else
    // Older standard libraries have no floating-point from_chars. Their C library (musl in the
    // browser build) reads "." whatever the locale, so strtof serves; it is only given texts in
    // from_chars' grammar: no leading blanks or '+', no hexadecimal, "inf" or "nan".
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+';
        if (!ok) {
            return false;
        }
    }
    if (text.front() == '+') {
        return false;
    }
    const std::string copy(text);
    char* end = nullptr;
    const float v = std::strtof(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
#endif
}

bool ParseInt(std::string_view text, int& out) {
    int v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace Engine
