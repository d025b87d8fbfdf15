/*
 * Picks the user's language from the environment: the first of three variables, in order of
 * precedence, that names a language is returned whole.
 */
#include "Engine/SystemLanguage.h"

#include <cstdlib>
#include <string_view>

namespace Engine {
namespace {

// "C", "POSIX", "C.UTF-8" and the like name no language.
bool NamesLanguage(const char* value) {
    if (value == nullptr || *value == '\0') {
        return false;
    }
    std::string_view v(value);
    // Cuts encoding and modifier for this test only, so "C.UTF-8" is compared as "C".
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
    return LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace Engine
