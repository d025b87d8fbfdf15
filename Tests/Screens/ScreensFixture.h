// The real scene with its stored settings in a folder of the test's own, and helpers that press
// the scene's buttons by name and read its widgets.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "Engine/Components.h"
#include "Engine/Localization.h"
#include "Engine/PlayerPrefs.h"
#include "Engine/Runtime.h"
#include "Scene/DoubleSixScene.h"
#include "Scripts/LanguageHelper.h"

namespace ScreensTest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ds-screens-XXXXXX").string();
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

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view leaf) const { return path_ / leaf; }

  private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// One start of the app: runtime, settings, localisation, the scene, and the start-ups run.
// Only one may live at a time (the text helpers are bound to one app).
class App {
  public:
    App(std::string systemLanguage, const std::filesystem::path& settingsFile,
        const std::filesystem::path& assetsDir = DS_ASSETS_DIR, uint64_t seed = 7) {
        runtime = std::make_unique<Engine::Runtime>(seed);
        runtime->systemLanguage = std::move(systemLanguage);
        services = std::make_unique<Scene::AppServices>(*runtime, assetsDir.string(), settingsFile.string());
        built = Scene::Build(*runtime);
        game = built->game;
        runtime->Frame(0);
    }
    ~App() {
        built.reset();
        services.reset();
        runtime.reset();
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Engine::SceneObject* Object(std::string_view name) const {
        Engine::SceneObject* o = runtime->Find(name);
        EXPECT_NE(o, nullptr) << "the scene has no object named " << name;
        return o;
    }
    // Shown on screen: active itself and every parent active.
    bool Shown(std::string_view name) const {
        Engine::SceneObject* o = Object(name);
        return o && o->activeInHierarchy();
    }
    // A press of the named button; false when it is missing, hidden or unusable.
    bool Press(std::string_view name) const {
        Engine::Button* b = built->ButtonNamed(*runtime, name);
        EXPECT_NE(b, nullptr) << "the scene has no button named " << name;
        return b && b->Press();
    }
    // The entry field of the first (player 1) or second (player 2) name box.
    Engine::InputField* NameField(int player) const {
        Engine::SceneObject* box = player == 1 ? game->player1Name : game->player2Name;
        return box->transform()->GetChild(0)->gameObject()->GetComponent<Engine::InputField>();
    }
    Engine::PlayerPrefs& prefs() const { return services->prefs(); }
    Engine::Localization& store() const { return services->localization(); }
    // The store's text of key, unshaped; "" when it has none.
    std::string Raw(std::string_view key) const { return store().GetText(key).value_or(""); }
    const Engine::Sprite* PlayButtonSprite() const {
        return game->playButton->GetComponent<Engine::Image>()->sprite;
    }

    std::unique_ptr<Engine::Runtime> runtime;
    std::unique_ptr<Scene::AppServices> services;
    std::unique_ptr<Scene::Built> built;
    Game* game = nullptr;
};

// Code points of a UTF-8 text.
inline std::u32string Decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t j = 1; j < len && i + j < s.size(); ++j) {
            c = (c << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

// Arabic letters in their joined display forms (the presentation-form blocks).
inline bool HasPresentationForms(std::string_view s) {
    for (char32_t c : Decode(s)) {
        if ((c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) {
            return true;
        }
    }
    return false;
}

}  // namespace ScreensTest
