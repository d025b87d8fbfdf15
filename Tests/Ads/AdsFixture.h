// The real scene with the real consent and advert SDKs attached, on a headless loop, with its
// stored settings (and so the consent answer) in a folder of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Components.h"
#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Platform/Ads/Install.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "Scene/AdScreensUi.h"
#include "Scene/DoubleSixScene.h"
#include "Scripts/MyNetworkManager.h"

namespace AdsTest {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ds-ads-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(std::string_view leaf) const { return path_ / leaf; }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// How the two SDKs are set to answer.
struct SdkSetup {
    std::string region = "US";  // "US": no form; "DE": a form
    bool adsWithoutConsent = true;
    float fillRate = 1;
    float loadDelay = 0.5f;
    float showCap = 0;
    float closeDelay = 2;
    bool screens = true;  // false: the SDKs get no screen to show their form or advert on
    bool install = true;  // false: no SDK attached at all
};

// One start of the app. Only one may live at a time (the text helpers are bound to one app).
class App {
  public:
    App(const std::filesystem::path& dir, const SdkSetup& setup) {
        runtime = std::make_unique<Engine::Runtime>(7);
        runtime->systemLanguage = "en_US.UTF-8";
        services =
            std::make_unique<Scene::AppServices>(*runtime, DS_ASSETS_DIR, (dir / "settings.json").string());
        Engine::AdSettings& s = services->adSettings();
        s.consentRegion = setup.region;
        s.adsWithoutConsent = setup.adsWithoutConsent;
        s.fillRate = setup.fillRate;
        s.loadDelay = setup.loadDelay;
        s.showCap = setup.showCap;
        s.closeDelay = setup.closeDelay;
        built = Scene::Build(*runtime);
        game = built->game;
        manager = built->networkManager;
        screens = built->adScreens;
        if (setup.install) {
            sdk = Platform::Ads::Install(*runtime, setup.screens ? built->adScreens : nullptr);
        }
        runtime->openURL = [this](const std::string& url) { opened.push_back(url); };
        loop = std::make_unique<Platform::Headless::HeadlessLoop>(*runtime);
        runtime->Frame(0);
    }
    ~App() {
        loop.reset();
        built.reset();
        services.reset();
        runtime.reset();
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    bool Shown(std::string_view name) const {
        Engine::SceneObject* o = runtime->Find(name);
        EXPECT_NE(o, nullptr) << "the scene has no object named " << name;
        return o && o->activeInHierarchy();
    }
    bool Press(std::string_view name) const {
        Engine::Button* b = built->ButtonNamed(*runtime, name);
        EXPECT_NE(b, nullptr) << "the scene has no button named " << name;
        return b && b->Press();
    }
    bool RunUntil(const std::function<bool()>& done, double seconds) {
        const double end = runtime->time() + seconds;
        while (!done() && runtime->time() < end) {
            runtime->Frame(1.0 / 60);
        }
        return done();
    }
    void RunFor(double seconds) { loop->RunFor(seconds); }
    // Frames until the SDKs' answers have arrived and nothing is posted.
    void Settle() { RunFor(1); }

    bool HomePage() const {
        return Shown("Option0") && Shown("Option1") && Shown("Option2") && Shown("AudioButton");
    }
    bool AdvertOnScreen() const { return Shown("AdvertScreen"); }
    bool FormOnScreen() const { return Shown("ConsentForm"); }

    // From the home page, Play a one-player game.
    void PlayOnePlayer() {
        ASSERT_TRUE(Press("Option0"));
        ASSERT_TRUE(Press("PlayButton"));
    }
    // Plays into a one-player game until its Back button shows (any advert on the way is closed).
    void IntoGame() {
        PlayOnePlayer();
        if (AdvertOnScreen()) {
            CloseAdvert();
        }
        ASSERT_TRUE(RunUntil([this] { return Shown("BackButton"); }, 10)) << "the game did not start";
    }
    // Waits out the close delay and taps the close button.
    void CloseAdvert() {
        ASSERT_TRUE(AdvertOnScreen());
        ASSERT_TRUE(RunUntil([this] { return screens->CloseDelayLeft() <= 0; }, 10));
        ASSERT_TRUE(Press("AdvertCloseButton"));
        runtime->Frame(1.0 / 60);  // the closed notification arrives through the frame's queue
    }

    std::unique_ptr<Engine::Runtime> runtime;
    std::unique_ptr<Scene::AppServices> services;
    std::unique_ptr<Scene::Built> built;
    std::unique_ptr<Platform::Headless::HeadlessLoop> loop;
    Platform::Ads::Installed sdk;
    Game* game = nullptr;
    MyNetworkManager* manager = nullptr;
    Scene::AdScreensUi* screens = nullptr;
    std::vector<std::string> opened;
};

inline void WriteFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace AdsTest
