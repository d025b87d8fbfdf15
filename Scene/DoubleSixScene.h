// Builds the game's scene: the table, the 28 tiles, both arm rigs, camera, trophy, sounds, the
// menu and in-game widgets, and wires them into Game, every Domino and MyNetworkManager.
//
// Tile table (the same on every device): for a from 0 to 6, for b from a to 6, the tile with
// top = a and bottom = b. So index 0 is 0-0, 1 is 0-1, ..., 6 is 0-6, 7 is 1-1, ..., 27 is 6-6.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/AdSettings.h"
#include "Engine/ArabicShaper.h"
#include "Engine/Components.h"
#include "Engine/Localization.h"
#include "Engine/PlayerPrefs.h"
#include "Engine/Runtime.h"
#include "Scripts/Domino.h"
#include "Scripts/Game.h"
#include "Scripts/MyNetworkManager.h"

namespace Scene {

// The characters of the join codes the lobby service issues, in the service's order, which the
// keypad offers: digits and capitals without the look-alikes 0, 1, I, L, O.
inline constexpr std::string_view kJoinCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

// Tile model dimensions: long axis local z (top half towards +z), pips towards local +y.
inline constexpr float kTileLength = 0.05f;
inline constexpr float kTileWidth = 0.025f;
inline constexpr float kTileThickness = 0.009f;
inline constexpr int kEmojiCount = 8;

// The settings store, the localisation store and the shaper the components use; owned here and
// bound into the runtime and LanguageHelper for the lifetime of the object.
class AppServices {
  public:
    AppServices(Engine::Runtime& runtime, std::string assetsDir, std::string settingsFile = {});
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    Engine::PlayerPrefs& prefs() { return *prefs_; }
    Engine::Localization& localization() { return *localization_; }
    // The advert and consent settings of the build ("<assets>/settings.json").
    Engine::AdSettings& adSettings() { return adSettings_; }

  private:
    Engine::Runtime& runtime_;
    std::unique_ptr<Engine::PlayerPrefs> prefs_;
    std::unique_ptr<Engine::Localization> localization_;
    Engine::ArabicShaper shaper_;
    Engine::AdSettings adSettings_;
};

class AdScreensUi;

struct Built {
    Game* game = nullptr;
    // The consent form and the advert card, for the consent and advert SDKs to show.
    AdScreensUi* adScreens = nullptr;
    MyNetworkManager* networkManager = nullptr;
    Engine::Camera* camera = nullptr;
    Engine::Transform* table = nullptr;
    std::array<Domino*, Game::kTileCount> tiles{};
    // Assets referenced by pointer from the components; they live as long as the scene.
    std::deque<Engine::Sprite> sprites;
    std::deque<Engine::Font> fonts;

    // The button of the scene object with this name, or null.
    Engine::Button* ButtonNamed(Engine::Runtime& runtime, std::string_view name) const;
};

// Builds everything into `runtime`. The scene starts on the menu's home page.
std::unique_ptr<Built> Build(Engine::Runtime& runtime);

}  // namespace Scene
