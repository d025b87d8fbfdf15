// The consent flow on the real scene with the real consent SDK: the form where the region needs it,
// the three answers and where they are kept, the errors, adverts not allowed, and the two privacy
// buttons.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AdsFixture.h"
#include "Engine/Log.h"
#include "Scripts/Game.h"

namespace {

using AdsTest::App;
using AdsTest::ReadFile;
using AdsTest::SdkSetup;
using AdsTest::TempDir;
using AdsTest::WriteFile;

class ConsentFlow : public testing::Test {
  protected:
    void SetUp() override { Engine::Log::SetQuiet(true); }
    void TearDown() override {
        app.reset();
        Engine::Log::SetQuiet(false);
    }
    void Start(const SdkSetup& setup) {
        app.reset();
        app = std::make_unique<App>(dir.Path(), setup);
        app->Settle();
    }
    nlohmann::json Stored() const {
        return nlohmann::json::parse(ReadFile(dir / "consent.json"), nullptr, false);
    }
    static SdkSetup In(const char* region) {
        SdkSetup s;
        s.region = region;
        return s;
    }
    TempDir dir;
    std::unique_ptr<App> app;
};

// A region that does not need consent shows no form, initialises the adverts at once and keeps
// the privacy-options button hidden. So does a region-less locale (C, POSIX).
TEST_F(ConsentFlow, NoFormWhereTheRegionDoesNotNeedOne) {
    for (const char* region : {"US", "JP", ""}) {
        SCOPED_TRACE(region);
        Start(In(region));
        EXPECT_FALSE(app->FormOnScreen());
        EXPECT_TRUE(app->sdk.ads->initialized());
        EXPECT_NE(app->manager->interstitial, nullptr);
        EXPECT_FALSE(app->Shown("PrivacyOptionsButton"));
        EXPECT_FALSE(std::filesystem::exists(dir / "consent.json"));
    }
}

// In a consent region the form is on screen at first start, over the menu, and nothing is
// requested before it is answered. Each answer is kept beside the settings, adverts are allowed
// (without personal data after "do not consent"), and the privacy-options button shows; at the
// next start the form stays away.
TEST_F(ConsentFlow, TheFormAtFirstStartAndItsThreeAnswers) {
    struct Case {
        const char* name;
        std::vector<const char*> presses;
        const char* answer;
        std::vector<bool> purposes;
        bool personalData;
    };
    const Case cases[] = {
        {"consent", {"ConsentButton"}, "consent", {true, true, true, true}, true},
        {"do not consent", {"DoNotConsentButton"}, "do not consent", {false, false, false, false}, false},
        {"two purposes",
         {"ManageOptionsButton", "ConsentPurpose0", "ConsentPurpose3", "ConfirmChoicesButton"},
         "custom",
         {true, false, false, true},
         false},
        {"back to the choices",
         {"ManageOptionsButton", "ConsentOptionsBack", "ConsentButton"},
         "consent",
         {true, true, true, true},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "consent.json");
        Start(In("DE"));
        ASSERT_TRUE(app->FormOnScreen());
        EXPECT_TRUE(app->Shown("ConsentChoices"));
        EXPECT_FALSE(app->Shown("ConsentOptions"));
        EXPECT_FALSE(app->sdk.ads->initialized()) << "nothing is requested before the answer";
        EXPECT_EQ(app->game->privacyOptionsButton->activeSelf(), false);
        auto* title = app->runtime->Find("ConsentTitle")->GetComponent<Engine::TextLabel>();
        EXPECT_EQ(title->text, "Your privacy");
        for (const char* p : c.presses) {
            ASSERT_TRUE(app->Press(p)) << p;
        }
        EXPECT_FALSE(app->FormOnScreen());
        app->Settle();
        EXPECT_TRUE(app->sdk.ads->initialized());
        EXPECT_NE(app->manager->interstitial, nullptr);
        EXPECT_TRUE(app->Shown("PrivacyOptionsButton"));
        EXPECT_EQ(app->sdk.consent->CanUsePersonalData(), c.personalData);
        const nlohmann::json stored = Stored();
        ASSERT_TRUE(stored.is_object()) << ReadFile(dir / "consent.json");
        EXPECT_EQ(stored.value("answer", ""), c.answer);
        EXPECT_EQ(stored["purposes"].get<std::vector<bool>>(), c.purposes);

        Start(In("DE"));
        EXPECT_FALSE(app->FormOnScreen()) << "answered once";
        EXPECT_TRUE(app->Shown("PrivacyOptionsButton"));
        EXPECT_EQ(app->sdk.consent->CanUsePersonalData(), c.personalData);
    }
}

// A damaged answer file never stops the app: it is set aside and the form is asked again.
TEST_F(ConsentFlow, ADamagedAnswerIsSetAsideAndAskedAgain) {
    for (const char* content : {"{not json", "[1,2]", "{\"version\":1,\"answer\":\"maybe\",\"purposes\":[]}",
                                "{\"version\":1,\"answer\":\"consent\",\"purposes\":[1,2,3,4]}"}) {
        SCOPED_TRACE(content);
        WriteFile(dir / "consent.json", content);
        Engine::LogCapture log;
        Start(In("FR"));
        EXPECT_TRUE(app->FormOnScreen());
        EXPECT_FALSE(std::filesystem::exists(dir / "consent.json"));
        EXPECT_TRUE(log.Contains("set aside as consent.json.corrupt-"));
        ASSERT_TRUE(app->Press("DoNotConsentButton"));
        EXPECT_EQ(Stored().value("answer", ""), "do not consent");
    }
}

// The failures of the consent flow: each is logged, the adverts are not initialised, the
// privacy-options button stays hidden and every advert step goes on at once.
TEST_F(ConsentFlow, FailuresLeaveTheAdvertsOffAndTheStepsGoOn) {
    struct Case {
        const char* name;
        SdkSetup setup;
        const char* logged;
    };
    SdkSetup badRegion = In("D1");
    SdkSetup noScreen = In("DE");
    noScreen.screens = false;
    SdkSetup declined = In("DE");
    declined.adsWithoutConsent = false;
    const Case cases[] = {
        {"consent error", badRegion, "is not a two-letter region code"},
        {"form error", noScreen, "no screen to show the form on"},
        {"adverts not allowed", declined, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "consent.json");
        Engine::LogCapture log;
        Start(c.setup);
        if (std::string(c.name) == "adverts not allowed") {
            ASSERT_TRUE(app->Press("DoNotConsentButton"));
            app->Settle();
            EXPECT_FALSE(app->sdk.consent->CanRequestAds());
            EXPECT_TRUE(app->Shown("PrivacyOptionsButton")) << "the answer can still be changed";
        } else {
            EXPECT_EQ(log.Count(Engine::LogLevel::Error, c.logged), 1);
            EXPECT_FALSE(app->Shown("PrivacyOptionsButton"));
        }
        EXPECT_FALSE(app->sdk.ads->initialized());
        EXPECT_EQ(app->sdk.ads->loadsStarted(), 0);
        app->PlayOnePlayer();
        EXPECT_FALSE(app->game->isMenu) << "Play starts the game at once";
        ASSERT_TRUE(app->RunUntil([this] { return app->Shown("BackButton"); }, 10));
        ASSERT_TRUE(app->Press("BackButton"));
        EXPECT_TRUE(app->HomePage());
        EXPECT_EQ(app->sdk.ads->loadsStarted(), 0) << "no advert is requested";
    }
}

// The privacy button opens the policy page of the settings; the privacy-options button shows the
// form where the answer is changed, and logs the form's errors. A game hides both; Back shows the
// privacy button again but not the privacy-options button.
TEST_F(ConsentFlow, ThePrivacyButtons) {
    Start(In("DE"));
    ASSERT_TRUE(app->Press("ConsentButton"));
    app->Settle();
    ASSERT_TRUE(app->Press("PrivacyButton"));
    ASSERT_EQ(app->opened.size(), 1u);
    EXPECT_EQ(app->opened[0], "http://127.0.0.1:8080/privacypolicy.html");

    {
        Engine::LogCapture log;
        ASSERT_TRUE(app->Press("PrivacyOptionsButton"));
        EXPECT_TRUE(log.Contains("Showing privacy options form."));
        ASSERT_TRUE(app->FormOnScreen());
        auto* title = app->runtime->Find("ConsentTitle")->GetComponent<Engine::TextLabel>();
        EXPECT_EQ(title->text, "Privacy options");
        ASSERT_TRUE(app->Press("ManageOptionsButton"));
        EXPECT_EQ(app->runtime->Find("ConsentPurpose2Check")->GetComponent<Engine::Image>()->sprite->name,
                  "toggle-on")
            << "the options show the answer given";
        ASSERT_TRUE(app->Press("ConsentPurpose2"));
        ASSERT_TRUE(app->Press("ConfirmChoicesButton"));
        app->Settle();
        EXPECT_FALSE(app->sdk.consent->CanUsePersonalData());
        EXPECT_EQ(Stored().value("answer", ""), "custom");
        EXPECT_EQ(log.Count(Engine::LogLevel::Error), 0);
    }
    {
        // With an advert on screen the form cannot show: the error is logged with its message.
        Engine::LogCapture log;
        app->PlayOnePlayer();
        ASSERT_TRUE(app->AdvertOnScreen());
        Engine::Button* options = app->built->ButtonNamed(*app->runtime, "PrivacyOptionsButton");
        options->onClick();
        app->Settle();
        EXPECT_TRUE(log.Contains(
            "Error showing privacy options form with error: another form or an advert is on screen"));
        app->CloseAdvert();
        EXPECT_FALSE(app->Shown("PrivacyButton"));
        EXPECT_FALSE(app->Shown("PrivacyOptionsButton"));
        ASSERT_TRUE(app->RunUntil([this] { return app->Shown("BackButton"); }, 10));
        ASSERT_TRUE(app->Press("BackButton"));
        app->CloseAdvert();
        EXPECT_TRUE(app->Shown("PrivacyButton"));
        EXPECT_FALSE(app->Shown("PrivacyOptionsButton"));
    }
    {
        // An address that is not a web page is never handed to the system.
        Engine::LogCapture log;
        app->services->adSettings().privacyPolicyUrl = "file:///etc/passwd";
        ASSERT_TRUE(app->Press("PrivacyButton"));
        EXPECT_EQ(app->opened.size(), 1u);
        EXPECT_TRUE(log.Contains("not an http or https address"));
    }
}

}  // namespace
