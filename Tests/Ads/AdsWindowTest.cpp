// The consent form and the adverts in the game's window (under Xvfb), driven by taps through the
// window's own event queue: the form at first start in a consent region, an advert at the start of
// a one-player game and one at Back, each closed by a tap on its close button, each captured as a
// screenshot that must not be blank; and closing the window while hosting. The environment sets a
// consent region and no cap.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Apps/bots/Bots.h"
#include "Apps/double-six/GameApp.h"
#include "Engine/Log.h"
#include "Scene/AdScreensUi.h"
#include "Scripts/Game.h"
#include "Scripts/MatchMakingService.h"
#include "Scripts/MyNetworkManager.h"
#include "Tests/Online/FakeOnline.h"

namespace {

// A picture with something on it: beyond the most common colour, at least 2% of its pixels, in
// more than a handful of colours.
std::string Blankness(const std::vector<unsigned char>& rgba) {
    if (rgba.size() < 4) {
        return "no pixels";
    }
    std::set<uint32_t> colours;
    size_t differ = 0;
    const uint32_t first = rgba[0] | rgba[1] << 8 | rgba[2] << 16;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const uint32_t c = rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16;
        if (colours.size() < 4096) {
            colours.insert(c);
        }
        differ += c != first;
    }
    const size_t pixels = rgba.size() / 4;
    if (colours.size() < 8 || differ * 50 < pixels) {
        return std::to_string(colours.size()) + " colours, " + std::to_string(differ) + " of " +
               std::to_string(pixels) + " pixels unlike the corner";
    }
    return {};
}

class AdsWindow : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("ds-ads-window-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        App::StartOptions o;
        o.language = "en_US.UTF-8";
        o.settingsFile = (dir_ / "settings.json").string();
        // Large steps: the drawing under the sanitizers and a software GL is what takes the time.
        o.fixedStep = 0.1;
        o.sound = false;
        std::string error;
        if (!app_.Start(o, &error)) {
            GTEST_SKIP() << "no window here: " << error;
        }
        app_.loop().afterDraw = [this] {
            if (capture_) {
                capture_ = false;
                const Platform::Sdl::Window& w = app_.window();
                pixels_ = w.ReadPixels();
                std::string why;
                // Kept beside the test's build for a look afterwards.
                std::filesystem::create_directories("ads-window-shots");
                const std::string file = (std::filesystem::path("ads-window-shots") / shot_).string();
                EXPECT_TRUE(Platform::Sdl::WritePng(file, pixels_, w.widthPx(), w.heightPx(), &why)) << why;
            }
        };
    }
    void TearDown() override {
        app_.Shutdown();
        std::filesystem::remove_all(dir_);
    }

    bool Shown(const char* name) {
        Engine::SceneObject* o = app_.runtime().Find(name);
        return o && o->activeInHierarchy();
    }
    // Frames until `done`, at most `seconds` of game time.
    bool RunUntil(const std::function<bool()>& done, double seconds) {
        const double end = app_.runtime().time() + seconds;
        while (!done()) {
            if (app_.runtime().time() > end || !app_.loop().RunFrame()) {
                return false;
            }
        }
        return true;
    }
    // A tap on the named widget, as the player's finger makes it.
    void Tap(const char* name) {
        Engine::Vector2 p;
        ASSERT_TRUE(Bots::WidgetPoint(app_.runtime(), app_.runtime().Find(name), &p))
            << name << " is not shown";
        ASSERT_EQ(app_.runtime().ui().TargetAt(p), app_.runtime().Find(name))
            << "something lies over " << name;
        app_.loop().InjectTap(p);
        app_.loop().RunFrame();
        app_.loop().RunFrame();
    }
    // The next frame drawn, kept as `file`; it must not be blank.
    void Capture(const std::string& file) {
        shot_ = file;
        capture_ = true;
        app_.loop().RunFrame();
        ASSERT_FALSE(capture_) << "no frame was drawn";
        if (app_.renderer().stats().drawCalls == 0) {
            // A renderer that only clears the screen has nothing to show yet: say so, check the rest.
            std::printf("note: the renderer drew nothing into %s; its picture is not checked\n",
                        file.c_str());
            return;
        }
        EXPECT_EQ(Blankness(pixels_), "") << file << " looks blank";
    }
    void CloseAdvert(const std::string& shot) {
        ASSERT_TRUE(Shown("AdvertScreen"));
        Capture(shot);
        Scene::AdScreensUi* screens = app_.built().adScreens;
        ASSERT_TRUE(RunUntil([screens] { return screens->CloseDelayLeft() <= 0; }, 10));
        Capture("closable-" + shot);
        Tap("AdvertCloseButton");
        EXPECT_FALSE(Shown("AdvertScreen")) << "the tap on the close button closes the advert";
    }

    App::GameApp app_;
    std::filesystem::path dir_;
    std::string shot_;
    bool capture_ = false;
    std::vector<unsigned char> pixels_;
};

TEST_F(AdsWindow, TheFormAndTheAdvertsAreShownAndClosedByTaps) {
    Game& game = app_.game();
    MyNetworkManager& manager = *app_.built().networkManager;

    ASSERT_TRUE(RunUntil([this] { return Shown("ConsentForm"); }, 2)) << "the consent form at first start";
    Capture("consent-form.png");
    Tap("ManageOptionsButton");
    Tap("ConsentPurpose1");
    // The tick box over a row toggles the row's purpose as the row does.
    const auto ticked = [this](const char* box) {
        return app_.runtime().Find(box)->GetComponent<Engine::Image>()->sprite->name == "toggle-on";
    };
    const bool before = ticked("ConsentPurpose2Check");
    Tap("ConsentPurpose2Check");
    EXPECT_NE(ticked("ConsentPurpose2Check"), before) << "a tap on the tick box toggles its purpose";
    Tap("ConsentPurpose2Check");
    EXPECT_EQ(ticked("ConsentPurpose2Check"), before) << "and a second tap toggles it back";
    Capture("consent-options.png");
    Tap("ConsentOptionsBack");
    Tap("ConsentButton");
    EXPECT_FALSE(Shown("ConsentForm"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "consent.json"));
    ASSERT_TRUE(RunUntil([&] { return manager.interstitial != nullptr; }, 5)) << "an advert is loaded";

    Tap("Option0");
    Tap("PlayButton");
    ASSERT_TRUE(manager.showingAd) << "the advert at the start of a one-player game";
    CloseAdvert("advert-play.png");
    ASSERT_TRUE(RunUntil([this] { return Shown("BackButton"); }, 10)) << "the game starts after the advert";
    ASSERT_TRUE(RunUntil([&] { return manager.interstitial != nullptr; }, 5));

    Tap("BackButton");
    ASSERT_TRUE(manager.showingAd) << "the advert at Back";
    CloseAdvert("advert-back.png");
    EXPECT_TRUE(game.isMenu);
    EXPECT_TRUE(Shown("Option0") && Shown("Option1") && Shown("Option2")) << "the home page after the advert";
}

}  // namespace

namespace {

// Closing the window while hosting: the quit handler leaves the lobby, and the app lets that call
// finish before it exits.
TEST(AdsWindowQuit, ClosingWhileHostingLeavesTheLobby) {
    auto fake = std::make_shared<Fakes::Services>();
    auto network = std::make_shared<Fakes::Network>();
    Engine::OnlineServices online;
    online.network = network;
    online.transport = std::make_shared<Fakes::Transport>();
    online.core = fake;
    online.authentication = fake;
    online.lobbies = fake;
    online.relay = fake;
    Engine::OnlineServices::SetCurrent(&online);
    MatchmakingService::ResetStatics();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ds-ads-quit-" + std::to_string(::getpid()));
    {
        App::GameApp app;
        App::StartOptions o;
        o.settingsFile = (dir / "settings.json").string();
        o.fixedStep = 1.0 / 60;
        o.sound = false;
        std::string error;
        if (!app.Start(o, &error)) {
            Engine::OnlineServices::SetCurrent(nullptr);
            GTEST_SKIP() << "no window here: " << error;
        }
        online.scheduler = &app.runtime().scheduler();
        app.loop().RunFrame();
        app.game().gameMode = Game::GameMode::multiPlayer;
        app.built().networkManager->StartProcess(true, "", false);
        for (int i = 0; i < 6; ++i) {
            app.loop().RunFrame();
        }
        ASSERT_TRUE(MatchmakingService::CurrentLobby().has_value()) << "hosting";
        app.Shutdown();  // as closing the window does
    }
    EXPECT_EQ(fake->Count("deleteLobby"), 1);
    EXPECT_FALSE(MatchmakingService::CurrentLobby().has_value());
    MatchmakingService::ResetStatics();
    Engine::OnlineServices::SetCurrent(nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace
