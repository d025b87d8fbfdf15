/*
 * Sets up the stores that the scripts reach through the runtime and LanguageHelper, and assembles
 * the scene. AppServices owns the stores and lends out plain pointers to them, which its
 * destructor takes back. Build makes the fonts, Game and the network manager first, since the part
 * builders that follow are handed Game and share the Builder.
 */
#include "Scene/DoubleSixScene.h"

#include <cstdlib>
#include <filesystem>

#include "Engine/BuildSettings.h"
#include "Engine/Log.h"
#include "Engine/SystemLanguage.h"
#include "Scene/SceneBuilder.h"
#include "Scripts/LanguageHelper.h"

using Engine::Color;
using Engine::Quaternion;
using Engine::SceneObject;
using Engine::Transform;
using Engine::Vector2;
using Engine::Vector3;

namespace Scene {

AppServices::AppServices(Engine::Runtime& runtime, std::string assetsDir, std::string settingsFile)
    : runtime_(runtime) {
    prefs_ = settingsFile.empty()
                 ? std::make_unique<Engine::PlayerPrefs>()
                 : std::make_unique<Engine::PlayerPrefs>(std::filesystem::path(settingsFile));
    localization_ = std::make_unique<Engine::Localization>(std::filesystem::path(assetsDir));
    const Engine::BuildSettings build =
        Engine::BuildSettings::Load(std::filesystem::path(assetsDir) / "settings.json");
    adSettings_ = build.ads;
    runtime_.hostPauseSeconds = build.hostPauseSeconds;
    // Works on the copy just loaded; run before the assignment above, its changes would be
    // overwritten.
    Engine::AdSettings::ApplyEnvironment(adSettings_);
    runtime_.prefs = prefs_.get();
    runtime_.localization = localization_.get();
    runtime_.adSettings = &adSettings_;
    // A language already set on the runtime wins over the system's.
    if (runtime_.systemLanguage.empty()) {
        runtime_.systemLanguage = Engine::SystemLanguage();
    }
    LanguageHelper::Bind(localization_.get(), prefs_.get(), &shaper_);
}

// The body runs before the members are destroyed, so the borrowed pointers are cleared while the
// stores still exist. The runtime must outlive this object.
AppServices::~AppServices() {
    LanguageHelper::Bind(nullptr, nullptr, nullptr);
    runtime_.prefs = nullptr;
    runtime_.localization = nullptr;
    runtime_.adSettings = nullptr;
}

// Null covers both cases: no object of that name, or one without a button.
Engine::Button* Built::ButtonNamed(Engine::Runtime& runtime, std::string_view name) const {
    SceneObject* o = runtime.Find(name);
    return o ? o->GetComponent<Engine::Button>() : nullptr;
}

std::unique_ptr<Built> Build(Engine::Runtime& runtime) {
    auto built = std::make_unique<Built>();
    // Labels the start-up leaves on the default font (the join-code placeholder) show localised
    // text too, so it falls back to the same scripts as the other font.
    built->fonts.push_back({"default",
                            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                            {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
                             "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"}});
    // The labels' font in every language but English: Latin, Greek and Cyrillic, then Arabic
    // (with the presentation forms the shaper writes) and Devanagari from their own files.
    built->fonts.push_back({"arial",
                            "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
                            {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
                             "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"}});
    Builder b{runtime, *built};

    SceneObject* controller = b.Object("Game", nullptr);
    Game* game = controller->AddComponent<Game>();
    SceneObject* netObj = b.Object("NetworkManager", nullptr);
    auto* net = netObj->AddComponent<MyNetworkManager>();
    net->gameScript = game;
    game->networkManager = net;
    // Points at the last font pushed. A deque keeps its elements in place when more are appended,
    // and Built lives on the heap, so the pointer survives returning the unique_ptr.
    game->arial = &built->fonts.back();

    BuildTable(b);
    BuildTiles(b, game);
    BuildArms(b, game);
    BuildWorld(b, game);
    BuildUi(b, game);

    built->game = game;
    built->networkManager = net;
    return built;
}

}  // namespace Scene
