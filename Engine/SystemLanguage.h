#pragma once

#include <string>

namespace Engine {

// The desktop's language from the locale environment, e.g. "ar_EG.UTF-8"; empty when none is set.
// The first of LC_ALL, LC_MESSAGES and LANG that is set, not empty and not "C" or "POSIX" (with or
// without a codeset) gives it. Platforms with a language of their own (a browser's
// navigator.language, "pt-BR") set Runtime::systemLanguage before the scene is built instead.
std::string SystemLanguage();

// The desktop rule above on given values (null for an unset variable).
std::string LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);

}  // namespace Engine
