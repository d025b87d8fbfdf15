// Attaches the game's consent and advert SDKs to a runtime: one scene object, "AdsSdk", holding
// both, handed to the runtime's consentInformation and mobileAds. Call before the first frame.
#pragma once

#include <cstdint>

#include "Engine/AdScreens.h"
#include "Engine/Runtime.h"
#include "Platform/Ads/ConsentSdk.h"
#include "Platform/Ads/HouseAds.h"

namespace Platform::Ads {

struct Installed {
    ConsentSdk* consent = nullptr;
    HouseAds* ads = nullptr;
};

// Reads the runtime's advert settings (the defaults when it has none) and its system language; the
// consent answer is kept in "consent.json" beside the stored settings.
Installed Install(Engine::Runtime& runtime, Engine::AdScreens* screens, uint64_t seed = 1);

}  // namespace Platform::Ads
