// The game's own interstitial-advert SDK: house adverts about Double Six itself, drawn as cards in
// the game's style, which use no personal data. A load takes the "loadDelay" setting and finds an
// advert with the "fillRate" setting; at most one advert shows per "showCap" seconds of game time
// (a loaded advert says it cannot be shown until then); the card's close button works after
// "closeDelay" seconds and is never hidden. Callbacks and notifications run on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Engine/AdScreens.h"
#include "Engine/AdSettings.h"
#include "Engine/Ads.h"
#include "Engine/Behaviour.h"
#include "Engine/Routine.h"

namespace Platform::Ads {

// Error codes of AdError.
enum AdErrorCode {
    kAdErrorInvalidAdUnit = 1,
    kAdErrorNoFill = 2,
    kAdErrorNotReady = 3,
    kAdErrorNoScreen = 4,
    kAdErrorScreenBusy = 5,
    kAdErrorSdkGone = 6,
};

// The house adverts, in the order they are served.
const std::vector<Engine::AdvertCard>& HouseAdvertCatalogue();

class HouseAds : public Engine::Behaviour, public Engine::MobileAds {
  public:
    // A loaded advert may be shown for this long.
    static constexpr double kAdvertLifetime = 3600;

    HouseAds(Engine::AdSettings settings, Engine::AdScreens* screens, uint64_t seed = 1);
    ~HouseAds() override;

    void Initialize(std::function<void(const Engine::InitializationStatus&)> done) override;
    void SetRequestConfiguration(const Engine::RequestConfiguration& configuration) override;
    void LoadInterstitial(const std::string& adUnitId, const Engine::AdRequest& request,
                          LoadCallback done) override;

    const Engine::RequestConfiguration& requestConfiguration() const { return configuration_; }
    bool initialized() const { return initialized_; }
    int loadsStarted() const { return loads_; }

    // What the adverts share with the SDK; they hold it weakly, so an advert outliving the SDK
    // says it cannot be shown.
    struct Core {
        Engine::AdSettings settings;
        Engine::AdScreens* screens = nullptr;
        Engine::Runtime* runtime = nullptr;
        double lastShown = -1;  // game time of the last advert put on screen; -1: none yet
    };

  private:
    Engine::Routine Load(std::string adUnitId, Engine::AdRequest request, LoadCallback done);

    std::shared_ptr<Core> core_;
    Engine::RequestConfiguration configuration_;
    std::mt19937_64 random_;
    bool initialized_ = false;
    int loads_ = 0;
    size_t nextCard_ = 0;
};

}  // namespace Platform::Ads
