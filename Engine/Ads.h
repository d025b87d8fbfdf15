// The interstitial-advert SDK as the components see it: initialise, set the request
// configuration, load an interstitial for an advert unit, and on the advert itself: whether it can
// be shown, show it, the notifications of its full-screen content, destroy it.
//
// Callbacks and notifications may come on any thread and at any time, even inside the call that
// asked for them; the caller brings them to the main thread itself (Runtime::Post).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Engine {

struct AdError {
    int code = 0;
    std::string message;
};
using LoadAdError = AdError;

// The SDK's state after initialisation, per adapter; informative only.
struct InitializationStatus {
    std::map<std::string, std::string> adapterStatus;
};

struct RequestConfiguration {
    std::vector<std::string> testDeviceIds;
};

struct AdRequest {
    // Only adverts that use no personal data.
    bool nonPersonalized = false;
};

class InterstitialAd {
  public:
    virtual ~InterstitialAd() = default;
    // Loaded, not yet shown, not destroyed, and the SDK's policy lets it show now.
    virtual bool CanShowAd() const = 0;
    // Shows it full screen; a failure is reported through the failed-to-show notification.
    virtual void Show() = 0;
    // Its full-screen content is on screen now.
    virtual bool IsShowing() const = 0;
    // The notification that the full-screen content was closed; returns a handle for Unsubscribe.
    virtual int SubscribeClosed(std::function<void()> handler) = 0;
    virtual void UnsubscribeClosed(int handle) = 0;
    // The notification that the content could not be shown.
    virtual int SubscribeFailedToShow(std::function<void(const AdError&)> handler) = 0;
    virtual void UnsubscribeFailedToShow(int handle) = 0;
    // Takes it off screen if it shows (without a closed notification) and frees it.
    virtual void Destroy() = 0;
};

class MobileAds {
  public:
    using LoadCallback = std::function<void(std::shared_ptr<InterstitialAd> ad, const LoadAdError* error)>;
    virtual ~MobileAds() = default;

    virtual void Initialize(std::function<void(const InitializationStatus&)> done) = 0;
    virtual void SetRequestConfiguration(const RequestConfiguration& configuration) = 0;
    // Loads an interstitial; `done` gets the advert, or none and the error.
    virtual void LoadInterstitial(const std::string& adUnitId, const AdRequest& request,
                                  LoadCallback done) = 0;
};

}  // namespace Engine
