/*
 * Creates one scene object with the consent and advert components on it and publishes both through
 * the runtime, where other code can reach them.
 */
#include "Platform/Ads/Install.h"

#include "Engine/PlayerPrefs.h"

namespace Platform::Ads {

Installed Install(Engine::Runtime& runtime, Engine::AdScreens* screens, uint64_t seed) {
    const Engine::AdSettings settings = runtime.adSettings ? *runtime.adSettings : Engine::AdSettings{};
    // Without stored preferences the default path still gives a folder for the consent file.
    const std::filesystem::path prefsFile =
        runtime.prefs ? runtime.prefs->Path() : Engine::PlayerPrefs::DefaultPath();
    Engine::SceneObject* holder = runtime.CreateObject("AdsSdk");
    Installed out;
    out.consent = holder->AddComponent<ConsentSdk>(settings, runtime.systemLanguage,
                                                   prefsFile.parent_path() / "consent.json", screens);
    out.ads = holder->AddComponent<HouseAds>(settings, screens, seed);
    // The runtime gets plain pointers; the components belong to the scene object.
    runtime.consentInformation = out.consent;
    runtime.mobileAds = out.ads;
    return out;
}

}  // namespace Platform::Ads
