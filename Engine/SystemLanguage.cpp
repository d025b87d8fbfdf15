#include "Engine/SystemLanguage.h"

#include <cstdlib>
#include <string_view>

#ifdef __EMSCRIPTEN__
#include <emscripten/em_js.h>

// At file scope: the browser build finds the function by its plain C name.
// Writes navigator.language into buf (at most size bytes with the terminating zero).
// clang-format off
EM_JS(void, ds_navigator_language, (char* buf, int size), {
    var lang = (typeof navigator !== "undefined" && navigator.language) ? navigator.language : "";
    stringToUTF8(lang, buf, size);
});
// clang-format on
#endif

namespace Engine {
namespace {

// "C", "POSIX", "C.UTF-8" and the like name no language.
bool NamesLanguage(const char* value) {
    if (value == nullptr || *value == '\0') {
        return false;
    }
    std::string_view v(value);
    v = v.substr(0, v.find_first_of(".@"));
    return !v.empty() && v != "C" && v != "POSIX";
}

}  // namespace

std::string LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (NamesLanguage(value)) {
            return value;
        }
    }
    return {};
}

std::string SystemLanguage() {
#ifdef __EMSCRIPTEN__
    char buf[64] = {};
    ds_navigator_language(buf, static_cast<int>(sizeof buf));
    return buf;
#else
    return LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
#endif
}

}  // namespace Engine
