// The advert and consent settings provided with the build, part of the build's settings
// (Assets/settings.json, BuildSettings::ads). Environment variables override the SDK settings, for
// tests and trial runs: DS_CONSENT_REGION, DS_ADS_FILL_RATE, DS_ADS_LOAD_DELAY, DS_ADS_SHOW_CAP,
// DS_ADS_CLOSE_DELAY. A bad value is logged and the default below stays in use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Engine {

struct AdSettings {
    // The advert unit of the interstitial ("adUnitId").
    std::string adUnitId = "ds-house/interstitial";
    // Handed to the advert SDK's request configuration ("testDeviceIds", two entries).
    std::vector<std::string> testDeviceIds = {"ds-test-device-1", "ds-test-device-2"};
    // The privacy-policy page ("privacyPolicyUrl"); its path is "/privacypolicy.html". Without the
    // entry, the build's settings take the services' own page.
    std::string privacyPolicyUrl = "http://127.0.0.1:8080/privacypolicy.html";

    // The SDKs' own settings, under "ads" in the file.
    // Two-letter region that decides whether a consent form is needed ("consentRegion"); empty:
    // the region of the system's locale, and none (so no form) under the C or POSIX locale.
    std::string consentRegion;
    // Whether adverts that use no personal data may be shown to a player who did not consent.
    bool adsWithoutConsent = true;
    float fillRate = 1;    // share of loads that get an advert, 0 to 1
    float loadDelay = 1;   // seconds a load takes
    float showCap = 90;    // at most one advert shown per this many seconds; 0: no cap
    float closeDelay = 2;  // seconds before the close button works, at most kMaxCloseDelay
    static constexpr float kMaxCloseDelay = 5;

    // The settings of a settings document; a text that is no JSON object gives the defaults
    // (without a word: the build's settings report that).
    static AdSettings Parse(std::string_view json, std::string_view where = "settings");
    // Applies the environment variables above to `s`.
    static void ApplyEnvironment(AdSettings& s);
};

// The region part of a locale name or language tag, upper case: "de_DE.UTF-8" and "pt-BR" give
// "DE" and "BR"; "C", "POSIX", "en" and "" give "".
std::string RegionFromLocale(const std::string& locale);

}  // namespace Engine
