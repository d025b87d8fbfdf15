#include "Engine/ArabicShaper.h"

#include <climits>
#include <cstddef>
#include <vector>

#include <fribidi/fribidi.h>

namespace Engine {
namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

// Decodes UTF-8 the way the Unicode standard recommends: each maximal ill-formed subsequence
// (stray continuation bytes, truncated sequences, overlong forms, surrogates, values past
// U+10FFFF) becomes one U+FFFD, and no byte past the end is ever looked at.
std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) {
                lo = 0xA0;  // overlong
            } else if (b0 == 0xED) {
                hi = 0x9F;  // surrogates
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
            if (b0 == 0xF0) {
                lo = 0x90;  // overlong
            } else if (b0 == 0xF4) {
                hi = 0x8F;  // past U+10FFFF
            }
        } else {
            out.push_back(ReplacementChar);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            const auto b = static_cast<unsigned char>(s[i + j]);
            if (b < lo || b > hi) {
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        if (j == len) {
            out.push_back(cp);
        } else {
            out.push_back(ReplacementChar);
        }
        i += j;
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Arabic-script combining marks: harakat, tanween, shadda, sukun, superscript alef, Quranic
// annotation signs, and the spacing forms of harakat in Presentation Forms-B.
bool IsDiacritic(char32_t c) {
    return (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 ||
           (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) || c == 0x06E7 || c == 0x06E8 ||
           (c >= 0x06EA && c <= 0x06ED) || (c >= 0x08D3 && c <= 0x08E1) || (c >= 0x08E3 && c <= 0x08FF) ||
           (c >= 0xFE70 && c <= 0xFE72) || c == 0xFE74 || (c >= 0xFE76 && c <= 0xFE7F);
}

bool NeedsReordering(const std::u32string& line) {
    for (const char32_t c : line) {
        switch (fribidi_get_bidi_type(c)) {
            case FRIBIDI_TYPE_RTL:
            case FRIBIDI_TYPE_AL:
            case FRIBIDI_TYPE_RLE:
            case FRIBIDI_TYPE_RLO:
            case FRIBIDI_TYPE_RLI:
                return true;
            default:
                break;
        }
    }
    return false;
}

// Characters whose only job is to steer joining or direction; once the line is shaped and in
// visual order they have done it, and a renderer without shaping would draw them as boxes.
// U+FEFF is also what FriBidi leaves in the place of the second letter of a ligature.
bool IsSpentControl(char32_t c) {
    return c == 0x200C || c == 0x200D || c == 0x200E || c == 0x200F || c == 0x061C || c == 0xFEFF ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// One paragraph: bidi levels, Arabic joining, presentation forms and ligatures, mirrored brackets,
// then visual order. Leaves the line as it is if FriBidi reports a failure.
void ShapeLine(std::u32string& line) {
    if (line.size() > static_cast<std::size_t>(INT_MAX)) {
        return;
    }
    const auto len = static_cast<FriBidiStrIndex>(line.size());
    std::vector<FriBidiChar> str(line.begin(), line.end());
    std::vector<FriBidiCharType> types(line.size());
    std::vector<FriBidiBracketType> brackets(line.size());
    std::vector<FriBidiLevel> levels(line.size());
    std::vector<FriBidiJoiningType> joining(line.size());

    fribidi_get_bidi_types(str.data(), len, types.data());
    fribidi_get_bracket_types(str.data(), len, types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_WRTL;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &base, levels.data()) == 0) {
        return;
    }
    fribidi_get_joining_types(str.data(), len, joining.data());
    std::vector<FriBidiArabicProp> props(joining.begin(), joining.end());
    fribidi_join_arabic(types.data(), len, levels.data(), props.data());
    fribidi_shape(FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC, levels.data(), len, props.data(), str.data());
    if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), len, 0, base, levels.data(), str.data(),
                             nullptr) == 0) {
        return;
    }
    line.clear();
    for (const FriBidiChar c : str) {
        if (!IsSpentControl(c)) {
            line.push_back(c);
        }
    }
}

}  // namespace

std::string ArabicShaper::Shape(std::string_view utf8, bool keepDiacritics, bool easternDigits,
                                EasternDigits digits) const {
    const std::u32string text = DecodeUtf8(utf8);
    const char32_t zero = digits == EasternDigits::Persian ? 0x06F0 : 0x0660;

    std::string out;
    out.reserve(utf8.size() * 3 / 2);
    std::u32string line;
    auto flush = [&out, &line] {
        if (NeedsReordering(line)) {
            ShapeLine(line);
        }
        for (const char32_t c : line) {
            AppendUtf8(out, c);
        }
        line.clear();
    };
    for (const char32_t c : text) {
        if (c == U'\n') {
            flush();
            out.push_back('\n');
        } else if (!keepDiacritics && IsDiacritic(c)) {
            continue;
        } else if (easternDigits && c >= U'0' && c <= U'9') {
            line.push_back(zero + (c - U'0'));
        } else {
            line.push_back(c);
        }
    }
    flush();
    return out;
}

}  // namespace Engine
