// The advert step on the real scene with the real advert SDK: Play and Back with and without an
// advert, the close button, the cap, loads that fail, shows that fail, pause and quit.
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "AdsFixture.h"
#include "Engine/Ads.h"
#include "Engine/Log.h"
#include "Scripts/Game.h"

namespace {

using AdsTest::App;
using AdsTest::SdkSetup;
using AdsTest::TempDir;

class AdvertStep : public testing::Test {
  protected:
    void SetUp() override { Engine::Log::SetQuiet(true); }
    void TearDown() override {
        app.reset();
        Engine::Log::SetQuiet(false);
    }
    void Start(const SdkSetup& setup) {
        app = std::make_unique<App>(dir.Path(), setup);
        app->Settle();
    }
    TempDir dir;
    std::unique_ptr<App> app;
};

// No advert: no SDK at all, or a load that found none. Play starts the game at once and Back
// brings the home page at once; a failed load is asked again at the end of each step.
TEST_F(AdvertStep, WithoutAnAdvertEveryStepContinuesAtOnce) {
    struct Case {
        const char* name;
        SdkSetup setup;
    };
    SdkSetup none;
    none.install = false;
    SdkSetup noFill;
    noFill.fillRate = 0;
    for (const Case& c : {Case{"no SDK", none}, Case{"no fill", noFill}}) {
        SCOPED_TRACE(c.name);
        app.reset();
        Start(c.setup);
        EXPECT_EQ(app->manager->interstitial, nullptr);
        const int loads = app->sdk.ads ? app->sdk.ads->loadsStarted() : 0;
        app->PlayOnePlayer();
        EXPECT_FALSE(app->game->isMenu) << "StartGame runs in the same call as Play";
        EXPECT_FALSE(app->manager->go2Menu);
        EXPECT_FALSE(app->manager->showingAd);
        EXPECT_FALSE(app->AdvertOnScreen());
        if (app->sdk.ads) {
            EXPECT_EQ(app->sdk.ads->loadsStarted(), loads + 1)
                << "the step ends by asking for the next advert";
        }
        ASSERT_TRUE(app->RunUntil([this] { return app->Shown("BackButton"); }, 10));
        ASSERT_TRUE(app->Press("BackButton"));
        EXPECT_TRUE(app->manager->go2Menu);
        EXPECT_TRUE(app->HomePage()) << "Back without an advert shows the home page at once";
        EXPECT_FALSE(app->AdvertOnScreen());
    }
}

// With an advert ready, Play shows it and the game starts only when it is closed; Back shows the
// next one and the mode buttons and the sound button come back only when it is closed. The close
// button is on screen all along but works only once its delay has run out.
TEST_F(AdvertStep, AnAdvertReadyShowsAtPlayAndAtBack) {
    Start(SdkSetup{});
    ASSERT_NE(app->manager->interstitial, nullptr) << "an advert is loaded after start-up";

    app->PlayOnePlayer();
    EXPECT_TRUE(app->manager->showingAd);
    EXPECT_TRUE(app->AdvertOnScreen());
    EXPECT_TRUE(app->game->isMenu) << "the game waits for the advert";
    EXPECT_TRUE(app->Shown("AdvertCloseButton"));
    EXPECT_FALSE(app->Press("AdvertCloseButton")) << "the close button works only after its delay";
    app->RunFor(1);
    EXPECT_TRUE(app->Shown("AdvertCloseButton")) << "never hidden";
    EXPECT_TRUE(app->game->isMenu);
    app->CloseAdvert();
    EXPECT_FALSE(app->AdvertOnScreen());
    EXPECT_FALSE(app->manager->showingAd);
    EXPECT_FALSE(app->game->isMenu) << "closing the advert starts the game";
    ASSERT_TRUE(app->RunUntil([this] { return app->Shown("BackButton"); }, 10));
    ASSERT_TRUE(app->RunUntil([this] { return app->manager->interstitial != nullptr; }, 5))
        << "the next advert is loaded";

    ASSERT_TRUE(app->Press("BackButton"));
    EXPECT_TRUE(app->AdvertOnScreen());
    EXPECT_TRUE(app->manager->go2Menu);
    EXPECT_FALSE(app->Shown("Option0"));
    EXPECT_FALSE(app->Shown("AudioButton"));
    app->RunFor(1);
    EXPECT_FALSE(app->Shown("Option0")) << "the home page waits for the advert";
    app->CloseAdvert();
    EXPECT_TRUE(app->HomePage());
    EXPECT_TRUE(app->game->isMenu);
}

// At most one advert per cap: inside it a loaded advert says it cannot be shown, so the step goes
// on at once; once the cap has passed the advert shows again.
TEST_F(AdvertStep, TheCapLetsOneAdvertShowPerPeriod) {
    SdkSetup setup;
    setup.showCap = 90;
    Start(setup);
    app->IntoGame();  // the first advert shows and is closed
    ASSERT_TRUE(app->RunUntil([this] { return app->manager->interstitial != nullptr; }, 5));
    EXPECT_FALSE(app->manager->interstitial->CanShowAd());
    ASSERT_TRUE(app->Press("BackButton"));
    EXPECT_FALSE(app->AdvertOnScreen()) << "inside the cap";
    EXPECT_TRUE(app->HomePage());
    ASSERT_TRUE(app->RunUntil([this] { return app->manager->interstitial != nullptr; }, 5))
        << "an advert is ready for the next step";

    app->RunFor(91);
    app->PlayOnePlayer();
    EXPECT_TRUE(app->AdvertOnScreen()) << "the cap has passed";
}

// An advert that the SDK said could be shown but that then fails to show, loudly (the screens are
// taken) or silently (it neither shows nor says so), never strands the player: the game starts,
// or the home page comes back, within a second.
TEST_F(AdvertStep, AShowThatFailsStillEndsTheStep) {
    // The SDK's own advert, with the privacy-options form up when it is to show.
    {
        SdkSetup setup;
        setup.region = "DE";
        Start(setup);
        ASSERT_TRUE(app->Press("ConsentButton"));
        ASSERT_TRUE(app->RunUntil([this] { return app->manager->interstitial != nullptr; }, 5));
        app->IntoGame();
        ASSERT_TRUE(app->RunUntil([this] { return app->manager->interstitial != nullptr; }, 5));
        ASSERT_TRUE(app->manager->interstitial->CanShowAd());
        Engine::LogCapture log;
        app->sdk.consent->ShowPrivacyOptionsForm(nullptr);
        ASSERT_TRUE(app->FormOnScreen());
        ASSERT_TRUE(app->Press("BackButton"));
        const double pressed = app->runtime->time();
        ASSERT_TRUE(app->RunUntil([this] { return app->Shown("Option0"); }, 1))
            << "home page within a second";
        EXPECT_LT(app->runtime->time() - pressed, 1.0);
        EXPECT_FALSE(app->manager->showingAd);
        EXPECT_TRUE(log.Contains("failed to show")) << "the failure is logged";
    }
    // An advert that never reaches the screen and never reports it, at Play.
    struct Silent : Engine::InterstitialAd {
        bool CanShowAd() const override { return true; }
        void Show() override {}
        bool IsShowing() const override { return false; }
        int SubscribeClosed(std::function<void()>) override { return 1; }
        void UnsubscribeClosed(int) override {}
        int SubscribeFailedToShow(std::function<void(const Engine::AdError&)>) override { return 2; }
        void UnsubscribeFailedToShow(int) override {}
        void Destroy() override {}
    };
    app.reset();
    SdkSetup noFill;
    noFill.fillRate = 0;
    Start(noFill);
    app->manager->interstitial = std::make_shared<Silent>();
    app->PlayOnePlayer();
    EXPECT_TRUE(app->manager->showingAd);
    const double pressed = app->runtime->time();
    ASSERT_TRUE(app->RunUntil([this] { return !app->game->isMenu; }, 1)) << "the game starts within a second";
    EXPECT_LT(app->runtime->time() - pressed, 1.0);
    EXPECT_FALSE(app->manager->showingAd);
}

// Pausing while an advert shows does not press Back; pausing in the menu during an online search
// leaves it for the home page; pausing in a game, and resuming, change nothing.
TEST_F(AdvertStep, PauseInTheMenuGoesHomeButNotDuringAnAdvertOrAGame) {
    Start(SdkSetup{});
    app->PlayOnePlayer();
    ASSERT_TRUE(app->AdvertOnScreen());
    app->runtime->Pause(true);
    app->runtime->Pause(false);
    EXPECT_TRUE(app->AdvertOnScreen());
    EXPECT_TRUE(app->manager->showingAd);
    EXPECT_FALSE(app->manager->go2Menu) << "no Back: the game still starts after the advert";
    app->CloseAdvert();
    ASSERT_TRUE(app->RunUntil([this] { return app->Shown("BackButton"); }, 10));

    app->runtime->Pause(true);
    EXPECT_FALSE(app->game->isMenu) << "pausing in a game changes nothing";
    EXPECT_TRUE(app->Shown("BackButton"));
    app->runtime->Pause(false);
    ASSERT_TRUE(app->Press("BackButton"));
    app->CloseAdvert();
    ASSERT_TRUE(app->HomePage());

    // An online search: the online page, Random, Play.
    ASSERT_TRUE(app->Press("Option2"));
    ASSERT_TRUE(app->Press("Option3"));
    ASSERT_TRUE(app->Press("PlayButton"));
    EXPECT_TRUE(app->Shown("MessageBox"));
    EXPECT_FALSE(app->Shown("Option0"));
    app->runtime->Pause(false);
    EXPECT_TRUE(app->Shown("MessageBox")) << "resuming changes nothing";
    app->runtime->Pause(true);
    EXPECT_FALSE(app->Shown("MessageBox"));
    EXPECT_FALSE(app->Shown("BackButton"));
    EXPECT_TRUE(app->Shown("Option0") && app->Shown("Option1") && app->Shown("Option2"));
}

// Quitting drops the loaded advert.
TEST_F(AdvertStep, QuitDropsTheAdvert) {
    Start(SdkSetup{});
    ASSERT_NE(app->manager->interstitial, nullptr);
    std::weak_ptr<Engine::InterstitialAd> ad = app->manager->interstitial;
    app->runtime->Quit();
    EXPECT_EQ(app->manager->interstitial, nullptr);
    EXPECT_TRUE(ad.expired()) << "nothing else holds it";
}

// Callbacks that an SDK delivers on a thread of its own reach the manager on the main thread,
// through the frame's queue.
TEST_F(AdvertStep, CallbacksFromAnotherThreadRunOnTheMainThread) {
    struct ThreadedAds : Engine::MobileAds {
        std::thread::id mainThread = std::this_thread::get_id();
        void Initialize(std::function<void(const Engine::InitializationStatus&)> done) override {
            std::thread([done] { done({}); }).join();
        }
        void SetRequestConfiguration(const Engine::RequestConfiguration& c) override {
            configuredOnMain = std::this_thread::get_id() == mainThread;
            configuration = c;
        }
        void LoadInterstitial(const std::string& unit, const Engine::AdRequest&, LoadCallback done) override {
            requestedUnit = unit;
            const Engine::LoadAdError error{2, "no advert to fill the request"};
            std::thread([done, error] { done(nullptr, &error); }).join();
        }
        bool configuredOnMain = false;
        Engine::RequestConfiguration configuration;
        std::string requestedUnit;
    };
    SdkSetup setup;
    Start(setup);
    ThreadedAds threaded;
    app->runtime->mobileAds = &threaded;
    app->manager->interstitial.reset();
    // The consent flow once more, now with the threaded advert SDK.
    app->sdk.consent->Update({}, nullptr);
    app->manager->Start();
    app->Settle();
    EXPECT_TRUE(threaded.configuredOnMain);
    EXPECT_EQ(threaded.configuration.testDeviceIds,
              (std::vector<std::string>{"ds-test-device-1", "ds-test-device-2"}));
    EXPECT_EQ(threaded.requestedUnit, "ds-house/interstitial");
    EXPECT_EQ(app->manager->interstitial, nullptr);
    app->runtime->mobileAds = app->sdk.ads;
}

}  // namespace
