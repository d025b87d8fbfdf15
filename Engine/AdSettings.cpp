/*
 * Fills the settings in layers: the struct's defaults first, then a JSON document, then
 * environment variables. Parse starts from the defaults and hands a parsed object to Read, which
 * overwrites just the fields whose entries pass their checks. ApplyEnvironment changes an existing
 * value in place, so it has to run after Parse for the variables to win. Both send their numbers
 * through ReadNumber, which writes the target only after the type and range checks.
 * RegionFromLocale uses none of the settings; it cuts a region code out of a locale name.
 */
#include "Engine/AdSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include <nlohmann/json.hpp>

#include "Engine/Log.h"
#include "Engine/NumberText.h"

namespace Engine {
namespace {

using Json = nlohmann::json;

bool IsRegion(const std::string& s) {
    // The casts matter: std::isalpha is undefined for negative values, which a plain char can hold
    // for bytes past 0x7F.
    return s.size() == 2 && std::isalpha(static_cast<unsigned char>(s[0])) &&
           std::isalpha(static_cast<unsigned char>(s[1]));
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// A number in [lo, hi]; anything else is logged and leaves `target` as it was.
void ReadNumber(const Json& value, std::string_view where, std::string_view name, float lo, float hi,
                float& target) {
    // The type is tested first because get<double>() throws on a value that is not a number. Text
    // that failed to parse arrives as a discarded value, which is no number either, so it ends
    // here too.
    if (!value.is_number() || !std::isfinite(value.get<double>())) {
        Log::Warning(std::string(where) + ": \"" + std::string(name) + "\" is not a number; keeping " +
                     NumberText(target));
        return;
    }
    const double v = value.get<double>();
    // Both ends of the range are allowed, and the double is compared before it is narrowed. With 0
    // to 1, a 1 is taken, while 1.5 is logged and the target keeps its value.
    if (v < lo || v > hi) {
        Log::Warning(std::string(where) + ": \"" + std::string(name) + "\" is " + value.dump() +
                     ", outside " + NumberText(lo) + " to " + NumberText(hi) + "; keeping " +
                     NumberText(target));
        return;
    }
    target = static_cast<float>(v);
}

void ReadString(const Json& doc, std::string_view where, const char* key, std::string& target) {
    // A missing entry is normal and passes in silence. This test must come before the lookup,
    // since operator[] on a const object has no defined result for an absent key.
    if (!doc.contains(key)) {
        return;
    }
    if (!doc[key].is_string()) {
        Log::Warning(std::string(where) + ": \"" + key + "\" is not a text; keeping the default");
        return;
    }
    target = doc[key].get<std::string>();
}

void Read(const Json& doc, AdSettings& s, std::string_view where) {
    ReadString(doc, where, "adUnitId", s.adUnitId);
    ReadString(doc, where, "privacyPolicyUrl", s.privacyPolicyUrl);
    if (doc.contains("testDeviceIds")) {
        const Json& ids = doc["testDeviceIds"];
        // The whole list is checked before it is converted, so a single number among the texts
        // rejects it all instead of making get() throw. An empty list passes and replaces the
        // default ids with none.
        const bool texts = ids.is_array() &&
                           std::all_of(ids.begin(), ids.end(), [](const Json& v) { return v.is_string(); });
        if (texts) {
            s.testDeviceIds = ids.get<std::vector<std::string>>();
        } else {
            Log::Warning(std::string(where) +
                         ": \"testDeviceIds\" is not a list of texts; keeping the default");
        }
    }
    if (!doc.contains("ads")) {
        return;
    }
    const Json& ads = doc["ads"];
    if (!ads.is_object()) {
        Log::Warning(std::string(where) + ": \"ads\" is not an object; keeping the defaults");
        return;
    }
    ReadString(ads, where, "consentRegion", s.consentRegion);
    if (ads.contains("adsWithoutConsent")) {
        if (ads["adsWithoutConsent"].is_boolean()) {
            s.adsWithoutConsent = ads["adsWithoutConsent"].get<bool>();
        } else {
            Log::Warning(std::string(where) +
                         ": \"adsWithoutConsent\" is not true or false; keeping the default");
        }
    }
    const std::pair<const char*, float*> numbers[] = {
        {"fillRate", &s.fillRate}, {"loadDelay", &s.loadDelay}, {"showCap", &s.showCap}};
    // Upper bounds, matched to `numbers` by position; a new entry needs its bound at the same
    // place.
    const float highs[] = {1, 60, 86400};
    for (size_t i = 0; i < std::size(numbers); ++i) {
        if (ads.contains(numbers[i].first)) {
            ReadNumber(ads[numbers[i].first], where, numbers[i].first, 0, highs[i], *numbers[i].second);
        }
    }
    if (ads.contains("closeDelay")) {
        ReadNumber(ads["closeDelay"], where, "closeDelay", 0, AdSettings::kMaxCloseDelay, s.closeDelay);
    }
}

}  // namespace

AdSettings AdSettings::Parse(std::string_view json, std::string_view where) {
    AdSettings s;
    // With exceptions off, malformed text gives a discarded value instead of throwing. That, or
    // valid JSON such as a list, skips Read.
    const Json doc = Json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded() && doc.is_object()) {
        Read(doc, s, where);
    }
    return s;
}

void AdSettings::ApplyEnvironment(AdSettings& s) {
    // A variable set to empty text counts here and clears the region from the file, while the
    // numeric ones below treat empty as unset.
    if (const char* region = std::getenv("DS_CONSENT_REGION")) {
        s.consentRegion = region;
    }
    const std::pair<const char*, float*> numbers[] = {{"DS_ADS_FILL_RATE", &s.fillRate},
                                                      {"DS_ADS_LOAD_DELAY", &s.loadDelay},
                                                      {"DS_ADS_SHOW_CAP", &s.showCap},
                                                      {"DS_ADS_CLOSE_DELAY", &s.closeDelay}};
    const float highs[] = {1, 60, 86400, kMaxCloseDelay};
    for (size_t i = 0; i < std::size(numbers); ++i) {
        const char* text = std::getenv(numbers[i].first);
        if (text == nullptr || *text == '\0') {
            continue;
        }
        // JSON's number grammar: "." as the decimal separator whatever the locale.
        ReadNumber(Json::parse(text, nullptr, false), "environment", numbers[i].first, 0, highs[i],
                   *numbers[i].second);
    }
}

std::string RegionFromLocale(const std::string& locale) {
    // "de_DE.UTF-8@euro": the language, then "_" or "-", then the region, then the rest.
    const std::string tag = locale.substr(0, locale.find_first_of(".@"));
    // For "de_DE.UTF-8" the tag is "de_DE", the separator sits at index 2 and the rest is "DE".
    const size_t sep = tag.find_first_of("_-");
    if (sep == std::string::npos) {
        return {};
    }
    // "zh-Hant-TW": skip a four-letter script.
    std::string rest = tag.substr(sep + 1);
    // "zh-Hant-TW" leaves "Hant-TW" here: index 4 is "-", so the text from index 5, "TW", remains.
    if (rest.size() > 4 && (rest[4] == '-' || rest[4] == '_')) {
        rest = rest.substr(5);
    }
    rest = rest.substr(0, rest.find_first_of("_-"));
    // A numeric area code is no region here: "es-419" leaves "419" and gives an empty string.
    return IsRegion(rest) ? Upper(rest) : std::string();
}

}  // namespace Engine
