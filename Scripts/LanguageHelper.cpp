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
