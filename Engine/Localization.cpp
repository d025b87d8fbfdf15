/*
 * Matches a platform language tag to one of the JSON files found at construction and serves the
 * texts of the file loaded last. The constructor fills the code list and no other method changes
 * it, so the pointers Find returns into it stay valid while the object lives. A tag becomes a code
 * in GetSupportedLanguage, the code selects a file in Load, and GetText then looks keys up in the
 * map that Load built.
 */
#include "Engine/Localization.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Engine/Log.h"

namespace Engine {
namespace {

// Folds ASCII letters only and passes other bytes through, so the result does not depend on the C
// locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// A code names a file, so only letters, digits, '-' and '_' may appear in it.
bool IsCodeName(std::string_view code) {
    // The empty name needs its own test, because all_of is true for no characters.
    return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// "ar_EG.UTF-8@euro" -> "ar-EG".
std::string NormaliseTag(std::string_view tag) {
    // With neither '.' nor '@' in the tag, find_first_of gives npos and substr keeps the whole
    // tag.
    tag = tag.substr(0, tag.find_first_of(".@"));
    std::string out(tag);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

std::string_view LanguagePart(std::string_view tag) {
    return tag.substr(0, tag.find('-'));
}

}  // namespace

Localization::Localization(std::filesystem::path assetsDir) : langDir_(std::move(assetsDir) / "lang") {
    std::error_code ec;
    // The error_code overload turns a missing folder into a warning and an empty list instead of
    // an exception.
    std::filesystem::directory_iterator it(langDir_, ec);
    if (ec) {
        Log::Warning("localisation: cannot list language files in " + langDir_.string() + ": " +
                     ec.message());
        return;
    }
    for (const auto& entry : it) {
        const auto& path = entry.path();
        const std::string code = path.stem().string();
        if (path.extension() == ".json" && IsCodeName(code) && entry.is_regular_file(ec)) {
            languages_.push_back(code);
        }
    }
    // Directory order is unspecified; sorting makes the fallback in GetSupportedLanguage
    // repeatable and puts "pt" ahead of "pt-PT".
    std::sort(languages_.begin(), languages_.end());
}

const std::string* Localization::Find(std::string_view code) const {
    for (const auto& language : languages_) {
        if (EqualNoCase(language, code)) {
            return &language;
        }
    }
    return nullptr;
}

std::optional<std::string> Localization::GetSupportedLanguage(std::string_view systemLanguage) const {
    const std::string tag = NormaliseTag(systemLanguage);
    if (tag.empty()) {
        return std::nullopt;
    }
    if (const std::string* exact = Find(tag)) {
        return *exact;
    }
    // With files "pt" and "pt-PT", "pt_BR.UTF-8" becomes "pt-BR", equals neither code and gets
    // "pt", the first with the same part before '-'.
    const std::string_view language = LanguagePart(tag);
    for (const auto& code : languages_) {
        if (EqualNoCase(LanguagePart(code), language)) {
            return code;
        }
    }
    return std::nullopt;
}

bool Localization::IsSupported(std::string_view code) const {
    return Find(code) != nullptr;
}

bool Localization::Load(std::string_view code) {
    const std::string* known = Find(code);
    if (known == nullptr) {
        Log::Warning("localisation: no language file for \"" + std::string(code) + "\"");
        return false;
    }
    // The path uses the listed spelling, not the caller's, so "PT-br" opens "pt-BR.json" even
    // where file names are case-sensitive.
    const auto path = langDir_ / (*known + ".json");
    std::ifstream in(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad()) {
        Log::Warning("localisation: cannot read " + path.string());
        return false;
    }
    // With exceptions off, a syntax error yields a discarded value, which is no object either, so
    // one test catches both failures.
    nlohmann::json doc = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
        Log::Warning("localisation: " + path.string() +
                     (doc.is_discarded() ? " is not valid JSON" : " does not hold a JSON object"));
        return false;
    }
    std::map<std::string, std::string, std::less<>> texts;
    for (const auto& [key, value] : doc.items()) {
        if (value.is_string()) {
            texts.emplace(key, value.get<std::string>());
        } else {
            Log::Warning("localisation: " + path.string() + ": the value of \"" + key +
                         "\" is not a text; ignored");
        }
    }
    // The members change only here, after the last failure exit, so map and code always belong to
    // the same file.
    texts_ = std::move(texts);
    loaded_ = *known;
    reportedMissing_.clear();
    return true;
}

std::optional<std::string> Localization::GetText(std::string_view key) const {
    if (const auto it = texts_.find(key); it != texts_.end()) {
        return it->second;
    }
    // insert reports true only for a key not yet in the set, which limits the warning to the first
    // miss after a Load.
    if (reportedMissing_.insert(std::string(key)).second) {
        Log::Warning("localisation: no text for \"" + std::string(key) + "\" in \"" + loaded_ + "\"");
    }
    return std::nullopt;
}

}  // namespace Engine
