/*
 * Looks up localised strings and readies them for display, shaping them when the language setting
 * is "ar" or "fa" and passing them on unchanged otherwise. The calls share one context that Bind
 * fills and that has to be set first; without a store a look-up gives an empty string, and without
 * settings or shaper the text stays unshaped. Numbers and names that need no special care are put
 * into the raw text before shaping, so that the line is shaped as a whole.
 */
#include "Scripts/LanguageHelper.h"

#include <string_view>

#include "Engine/ArabicShaper.h"
#include "Engine/Localization.h"
#include "Engine/Log.h"
#include "Engine/PlayerPrefs.h"

namespace {

struct Context {
    Engine::Localization* store = nullptr;
    Engine::PlayerPrefs* prefs = nullptr;
    const Engine::ArabicShaper* shaper = nullptr;
    bool reportedUnbound = false;
};

Context& Bound() {
    static Context context;
    return context;
}

void ReportUnboundOnce(std::string_view what) {
    Context& c = Bound();
    // One flag serves the store, the settings and the shaper alike: the first report silences the
    // others until Bind resets it.
    if (!c.reportedUnbound) {
        c.reportedUnbound = true;
        Engine::Log::Error("LanguageHelper: " + std::string(what) + " used before Bind");
    }
}

std::string Shaped(const std::string& text) {
    const Context& c = Bound();
    if (c.prefs == nullptr) {
        return text;
    }
    // Read on each call, so a change of language applies to the next text.
    const std::string language = c.prefs->GetString("language", "");
    if (language != "ar" && language != "fa") {
        return text;
    }
    if (c.shaper == nullptr) {
        ReportUnboundOnce("the Arabic text shaper");
        return text;
    }
    const auto digits =
        language == "fa" ? Engine::EasternDigits::Persian : Engine::EasternDigits::ArabicIndic;
    return c.shaper->Shape(text, /*keepDiacritics=*/false, /*easternDigits=*/true, digits);
}

}  // namespace

void LanguageHelper::Bind(Engine::Localization* store, Engine::PlayerPrefs* prefs,
                          const Engine::ArabicShaper* shaper) {
    // The pointers are kept without ownership, so the three objects must outlive the text calls.
    Bound() = Context{store, prefs, shaper, false};
}

std::string LanguageHelper::GetTextValue(const std::string& s) {
    const Context& c = Bound();
    if (c.store == nullptr) {
        ReportUnboundOnce("the localisation store");
        return {};
    }
    const auto text = c.store->GetText(s);
    if (!text) {
        return {};
    }
    return Shaped(*text);
}

std::string LanguageHelper::JoinText(const std::string& s) {
    if (Bound().prefs == nullptr) {
        ReportUnboundOnce("the settings store");
    }
    return Shaped(s);
}

std::string LanguageHelper::TextWithNumber(const std::string& s, int n) {
    std::string text = GetRawTextValue(s);
    // Filled in before shaping, so the digits are converted with the rest: "Round {0}" with 3
    // first becomes "Round 3". Just the first {0} is replaced, and a text without one comes back
    // without the number.
    const size_t at = text.find("{0}");
    if (at != std::string::npos) {
        text.replace(at, 3, std::to_string(n));
    }
    return Shaped(text);
}

std::string LanguageHelper::GetRawTextValue(const std::string& s) {
    const Context& c = Bound();
    if (c.store == nullptr) {
        ReportUnboundOnce("the localisation store");
        return {};
    }
    const auto text = c.store->GetText(s);
    return text ? std::string(*text) : std::string();
}

namespace {
// Decodes the first code point of a UTF-8 text at i; advances i (a malformed byte counts as one).
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes follow. For C3 A9 that is 1; the mask 0x1F leaves 3, and
    // 3 * 64 + 0x29 gives 0xE9. The caller must keep i inside the text.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // i moves on even here, so the loop in NameAndText comes to an end.
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

// These blocks hold Arabic letters in their joined forms, so one of them in a name shows that it
// has been shaped already.
bool IsPresentationForm(uint32_t cp) {
    return (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}
bool IsRightToLeft(uint32_t cp) {
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFEFF);
}
// Digits, spaces and ASCII punctuation fail, so in "12 abc" the letter a sets the direction.
bool IsLetter(uint32_t cp) {
    return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp >= 0xC0;
}
}  // namespace

std::string LanguageHelper::NameAndText(const std::string& name, const std::string& key) {
    const std::string text = GetRawTextValue(key);
    const Context& c = Bound();
    const std::string language = c.prefs ? c.prefs->GetString("language", "") : std::string();
    if (language != "ar" && language != "fa") {
        return name + " " + text;
    }
    bool shaped = false;
    bool firstStrongRtl = false, seenStrong = false;
    // Runs through the whole name: the first letter settles the direction, but a shaped form may
    // come later.
    for (size_t i = 0; i < name.size();) {
        const uint32_t cp = NextCodePoint(name, i);
        shaped = shaped || IsPresentationForm(cp);
        if (!seenStrong && IsLetter(cp)) {
            seenStrong = true;
            firstStrongRtl = IsRightToLeft(cp);
        }
    }
    // An unshaped name is joined to the text and shaped with it. A shaped one must stay out of
    // Shaped, which would process it a second time.
    if (!shaped) {
        return Shaped(name + " " + text);
    }
    // The name is in display order already: the line's direction is the name's, so a right-to-left
    // name comes last on the line (at its right), a left-to-right one first.
    return firstStrongRtl ? Shaped(text) + " " + name : name + " " + Shaped(text);
}
