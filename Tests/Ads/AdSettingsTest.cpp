// The advert and consent settings of the build: the file, its damaged values, the environment's
// overrides, and the region read from a locale.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "AdsFixture.h"
#include "Engine/AdSettings.h"
#include "Engine/BuildSettings.h"
#include "Engine/Log.h"

namespace {

using AdsTest::TempDir;
using AdsTest::WriteFile;

// Rule: the region is the part after "_" or "-" (past a four-letter script), up to "." or "@",
// when it is two letters; upper case.
TEST(AdSettings, RegionFromLocale) {
    // "zh-Hant-TW" has a script to step over, "fr_fr" needs upper case, and "C.UTF-8" has its only
    // hyphen inside the encoding, where no region may be read. "es-419" and "de_DEU" have a part
    // in the right place but not of two letters, and "en_" has nothing after its separator.
    const std::pair<const char*, const char*> cases[] = {{"de_DE.UTF-8", "DE"},
                                                         {"pt-BR", "BR"},
                                                         {"fr_fr", "FR"},
                                                         {"zh-Hant-TW", "TW"},
                                                         {"sr_RS@latin", "RS"},
                                                         {"C", ""},
                                                         {"POSIX", ""},
                                                         {"C.UTF-8", ""},
                                                         {"en", ""},
                                                         {"", ""},
                                                         {"es-419", ""},
                                                         {"en_", ""},
                                                         {"de_DEU.UTF-8", ""}};
    for (const auto& [locale, want] : cases) {
        EXPECT_EQ(Engine::RegionFromLocale(locale), want) << "locale \"" << locale << "\"";
    }
}

// The privacy page is the services' own, which serve it from the game's assets.
TEST(AdSettings, TheShippedFileHoldsTheThreeSettings) {
    const Engine::BuildSettings build =
        Engine::BuildSettings::Load(std::filesystem::path(DS_ASSETS_DIR) / "settings.json");
    const Engine::AdSettings& s = build.ads;
    // Ties the two settings together: moving the services to another address must move the privacy
    // page with them.
    EXPECT_EQ(s.privacyPolicyUrl, build.servicesAddress + "/privacypolicy.html");
    EXPECT_FALSE(s.adUnitId.empty());
    // The count is fixed here, so adding or removing a test device in the shipped file means
    // changing this line too.
    EXPECT_EQ(s.testDeviceIds.size(), 2u);
    const std::string suffix = "/privacypolicy.html";
    // An ASSERT, because with a shorter address the unsigned subtraction below would wrap and
    // substr would throw.
    ASSERT_GE(s.privacyPolicyUrl.size(), suffix.size());
    EXPECT_EQ(s.privacyPolicyUrl.substr(s.privacyPolicyUrl.size() - suffix.size()), suffix);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(DS_ASSETS_DIR) / "web" / "privacypolicy.html"));
}

// Rule: a value of the wrong kind or out of range is logged and the default kept; the rest of the
// file is still read. A file that is no JSON object gives the defaults.
TEST(AdSettings, DamagedValuesKeepTheirDefaults) {
    Engine::Log::SetQuiet(true);
    TempDir dir;
    // The expected values come from a default-constructed object, so the cases follow a changed
    // default. It must outlive the table, which keeps pointers into its adUnitId.
    const Engine::AdSettings defaults;
    struct Case {
        const char* content;
        int warnings;
        float fillRate, showCap, closeDelay;
        const char* adUnitId;
    };
    // Each bad value costs one warning: the second case has a number for adUnitId and three values
    // out of range, which makes 4. In the fourth, an array for ads counts once however many
    // settings it should hold, and testDeviceIds adds the other. Broken JSON is a single warning
    // for the whole file.
    const Case cases[] = {
        {R"({"adUnitId":"ds-house/x","ads":{"fillRate":0.25,"showCap":0,"closeDelay":1}})", 0, 0.25f, 0, 1,
         "ds-house/x"},
        {R"({"adUnitId":7,"ads":{"fillRate":2,"showCap":-1,"closeDelay":30}})", 4, defaults.fillRate,
         defaults.showCap, defaults.closeDelay, defaults.adUnitId.c_str()},
        {R"({"ads":{"fillRate":"half","closeDelay":null}})", 2, defaults.fillRate, defaults.showCap,
         defaults.closeDelay, defaults.adUnitId.c_str()},
        {R"({"ads":[],"testDeviceIds":"x"})", 2, defaults.fillRate, defaults.showCap, defaults.closeDelay,
         defaults.adUnitId.c_str()},
        {"{broken", 1, defaults.fillRate, defaults.showCap, defaults.closeDelay, defaults.adUnitId.c_str()},
    };
    // Every case overwrites the same file and is loaded afresh, so no value carries over from the
    // case before.
    for (const Case& c : cases) {
        WriteFile(dir / "settings.json", c.content);
        // Made inside the loop so that the count covers this load alone.
        Engine::LogCapture log;
        const Engine::AdSettings s = Engine::BuildSettings::Load(dir / "settings.json").ads;
        EXPECT_EQ(log.Count(Engine::LogLevel::Warning), c.warnings) << c.content;
        // Exact comparison works for the floats here, since 0.25, 0 and 1 have exact binary forms
        // and the others are copies of the defaults.
        EXPECT_EQ(s.fillRate, c.fillRate) << c.content;
        EXPECT_EQ(s.showCap, c.showCap) << c.content;
        EXPECT_EQ(s.closeDelay, c.closeDelay) << c.content;
        EXPECT_EQ(s.adUnitId, c.adUnitId) << c.content;
    }
    // Quiet is set on the log as a whole and would outlast this test. The checks above are
    // EXPECTs, which do not return early, so a failed one still gets here.
    Engine::Log::SetQuiet(false);
}

// The game reads its settings file twice as it starts; a damaged value is told once, with its
// numbers as a person writes them. A changed file is read afresh.
TEST(AdSettings, EachWarningOnceWithNumbersAsWritten) {
    Engine::Log::SetQuiet(true);
    TempDir dir;
    WriteFile(dir / "settings.json", R"({"ads":{"closeDelay":30,"fillRate":0.25}})");
    Engine::LogCapture log;
    Engine::BuildSettings::Load(dir / "settings.json");
    const Engine::AdSettings s = Engine::BuildSettings::Load(dir / "settings.json").ads;
    EXPECT_EQ(s.fillRate, 0.25f);
    ASSERT_EQ(log.Count(Engine::LogLevel::Warning), 1);
    EXPECT_NE(log.Lines().front().text.find("is 30, outside 0 to 5; keeping 2"), std::string::npos)
        << log.Lines().front().text;
    WriteFile(dir / "settings.json", R"({"ads":{"fillRate":1.5}})");
    Engine::BuildSettings::Load(dir / "settings.json");
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "is 1.5, outside 0 to 1; keeping 1"), 1);
    Engine::Log::SetQuiet(false);
}

TEST(AdSettings, ThePrivacyPageIsTheServicesOwnUnlessNamed) {
    // The services' address ends in a slash here and the expected page has just one, so the two
    // must be joined without doubling it.
    EXPECT_EQ(Engine::BuildSettings::Parse(R"({"servicesAddress":"https://ds.example:8443/"})")
                  .ads.privacyPolicyUrl,
              "https://ds.example:8443/privacypolicy.html");
    // A page named in the file is taken as written, with nothing derived from the services'
    // address.
    EXPECT_EQ(
        Engine::BuildSettings::Parse(R"({"privacyPolicyUrl":"https://maker.example/privacypolicy.html"})")
            .ads.privacyPolicyUrl,
        "https://maker.example/privacypolicy.html");
}

TEST(AdSettings, TheEnvironmentOverridesTheSdkSettings) {
    Engine::Log::SetQuiet(true);
    ::setenv("DS_CONSENT_REGION", "IE", 1);
    ::setenv("DS_ADS_SHOW_CAP", "0", 1);
    ::setenv("DS_ADS_CLOSE_DELAY", "0.5", 1);
    ::setenv("DS_ADS_FILL_RATE", "lots", 1);
    Engine::AdSettings s;
    // The variables are removed straight after this call and before the checks, so later tests in
    // the same process do not see them.
    Engine::AdSettings::ApplyEnvironment(s);
    ::unsetenv("DS_CONSENT_REGION");
    ::unsetenv("DS_ADS_SHOW_CAP");
    ::unsetenv("DS_ADS_CLOSE_DELAY");
    ::unsetenv("DS_ADS_FILL_RATE");
    EXPECT_EQ(s.consentRegion, "IE");
    EXPECT_EQ(s.showCap, 0);
    EXPECT_EQ(s.closeDelay, 0.5f);
    // "lots" is no number, so the rate stays as it was while the three well-formed variables still
    // take effect.
    EXPECT_EQ(s.fillRate, Engine::AdSettings{}.fillRate) << "a malformed value is ignored";
    Engine::Log::SetQuiet(false);
}

}  // namespace
