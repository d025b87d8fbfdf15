#pragma once

#include <string>

namespace Engine {

// The device's language as the platform spells it, e.g. "ar_EG.UTF-8" on a desktop or "pt-BR" in a
// browser; empty when none is set. On a desktop the first of LC_ALL, LC_MESSAGES and LANG that is
// set, not empty and not "C" or "POSIX" (with or without a codeset) gives it.
std::string SystemLanguage();

// The desktop rule above on given values (null for an unset variable).
std::string LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);

}  // namespace Engine
