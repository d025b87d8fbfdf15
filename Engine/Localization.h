#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

// The localisation store: one language file per language, "<assets>/lang/<code>.json", each a JSON
// object from localisation key to text. One language is loaded at a time. Problems are logged as
// warnings. Main thread only.
class Localization {
  public:
    // Lists the language files under assetsDir/"lang"; loads none.
    explicit Localization(std::filesystem::path assetsDir);

    // Codes of the languages that have a file, sorted, e.g. {"ar", "de", "en", ...}.
    const std::vector<std::string>& SupportedLanguages() const { return languages_; }

    // The supported code for a platform language such as "ar_EG.UTF-8", "pt-BR" or "fa": the code
    // equal to the whole tag if there is one, else the first with the same language part; compared
    // without regard to case. None when no language file fits.
    std::optional<std::string> GetSupportedLanguage(std::string_view systemLanguage) const;

    // Whether code names a language file (case does not matter).
    bool IsSupported(std::string_view code) const;

    // Makes code's file the loaded language. A code without a file, or a file that cannot be read
    // or is no JSON object, is logged and fails, and the language loaded before stays loaded.
    bool Load(std::string_view code);

    // The code of the loaded language as listed in SupportedLanguages(); empty before a Load.
    const std::string& LoadedLanguage() const { return loaded_; }

    // The text of key in the loaded language; none when it has none, logged once per key and language.
    std::optional<std::string> GetText(std::string_view key) const;

  private:
    const std::string* Find(std::string_view code) const;

    std::filesystem::path langDir_;
    std::vector<std::string> languages_;
    std::string loaded_;
    std::map<std::string, std::string, std::less<>> texts_;
    mutable std::set<std::string, std::less<>> reportedMissing_;
};

}  // namespace Engine
