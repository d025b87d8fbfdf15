#include "Scripts/MyNetworkManager.h"

#include <utility>

#include "Engine/AdSettings.h"
#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"

namespace {
const Engine::AdSettings& SettingsOf(const Engine::Runtime& rt) {
    static const Engine::AdSettings defaults;
    return rt.adSettings ? *rt.adSettings : defaults;
}
}  // namespace

void MyNetworkManager::Start() {
    // The consent flow goes on by itself when the SDK answers; nothing waits for it.
    RequestAdConsent();
}

// --- Consent ---

void MyNetworkManager::RequestAdConsent() {
    Engine::ConsentInformation* consent = runtime().consentInformation;
    if (!consent) {
        Engine::Log::Info("no consent SDK is attached: no adverts are requested");
        return;
    }
    // SDK callbacks may come on any thread: each is brought to the main thread's queue.
    Engine::Runtime& rt = runtime();
    consent->Update(Engine::ConsentRequestParameters{}, [this, &rt](std::optional<Engine::FormError> error) {
        rt.Post([this, error] { OnConsentInfoUpdated(error); });
    });
}

void MyNetworkManager::OnConsentInfoUpdated(std::optional<Engine::FormError> consentError) {
    if (consentError) {
        Engine::Log::Error(consentError->message);
        return;
    }
    Engine::Runtime& rt = runtime();
    rt.consentInformation->LoadAndShowConsentFormIfRequired(
        [this, &rt](std::optional<Engine::FormError> error) {
            rt.Post([this, error] { OnConsentFormDismissed(error); });
        });
}

void MyNetworkManager::OnConsentFormDismissed(std::optional<Engine::FormError> formError) {
    if (formError) {
        Engine::Log::Error(formError->message);
        return;
    }
    Engine::ConsentInformation* consent = runtime().consentInformation;
    if (consent->CanRequestAds()) {
        InitializeAds();
    }
    if (gameScript && gameScript->privacyOptionsButton) {
        gameScript->privacyOptionsButton->SetActive(consent->GetPrivacyOptionsRequirementStatus() ==
                                                    Engine::PrivacyOptionsRequirementStatus::Required);
    }
}

// --- Adverts ---

void MyNetworkManager::InitializeAds() {
    Engine::MobileAds* ads = runtime().mobileAds;
    if (!ads) {
        Engine::Log::Warning("no advert SDK is attached: no adverts are shown");
        return;
    }
    Engine::Runtime& rt = runtime();
    ads->Initialize([this, &rt](const Engine::InitializationStatus&) {
        rt.Post([this] {
            Engine::RequestConfiguration configuration;
            for (const std::string& id : SettingsOf(runtime()).testDeviceIds) {
                configuration.testDeviceIds.push_back(id);
            }
            runtime().mobileAds->SetRequestConfiguration(configuration);
            RequestInterstitial();
        });
    });
}

void MyNetworkManager::RequestInterstitial() {
    DestroyInterstitial();
    Engine::MobileAds* ads = runtime().mobileAds;
    if (!ads) {
        return;
    }
    Engine::AdRequest request;
    if (const Engine::ConsentInformation* consent = runtime().consentInformation) {
        request.nonPersonalized = !consent->CanUsePersonalData();
    }
    Engine::Runtime& rt = runtime();
    ads->LoadInterstitial(
        SettingsOf(rt).adUnitId, request,
        [this, &rt](std::shared_ptr<Engine::InterstitialAd> ad, const Engine::LoadAdError* error) {
            std::optional<Engine::AdError> failure;
            if (error) {
                failure = *error;
            }
            rt.Post([this, ad = std::move(ad), failure]() mutable {
                OnInterstitialLoaded(std::move(ad), failure);
            });
        });
}

void MyNetworkManager::OnInterstitialLoaded(std::shared_ptr<Engine::InterstitialAd> ad,
                                            std::optional<Engine::AdError> error) {
    if (error || !ad) {
        // No retry until the next advert step ends.
        Engine::Log::Warning("interstitial advert failed to load: " +
                             (error ? error->message : std::string("no advert")));
        return;
    }
    if (showingAd) {
        // A load that was still under way when an advert went on screen: the advert showing must
        // stay, and the end of its step loads the next one anyway.
        ad->Destroy();
        return;
    }
    // A load that completes after a newer request still becomes the advert; the one it replaces
    // is destroyed rather than left subscribed.
    DestroyInterstitial();
    interstitial = std::move(ad);
    Engine::Runtime& rt = runtime();
    closedHandle_ = interstitial->SubscribeClosed([this, &rt] { rt.Post([this] { HandleOnAdClosed(); }); });
    failedHandle_ = interstitial->SubscribeFailedToShow(
        [this, &rt](const Engine::AdError& e) { rt.Post([this, e] { HandleOnAdFailedToShow(e); }); });
}

void MyNetworkManager::DestroyInterstitial() {
    if (!interstitial) {
        return;
    }
    interstitial->UnsubscribeClosed(closedHandle_);
    interstitial->UnsubscribeFailedToShow(failedHandle_);
    interstitial->Destroy();
    interstitial.reset();
}

void MyNetworkManager::ShowInterstitial(bool go2Menu) {
    this->go2Menu = go2Menu;
    if (!interstitial || !interstitial->CanShowAd()) {
        ContinueAfterAdvert();
        return;
    }
    showingAd = true;
    interstitial->Show();
    StartCoroutine(WatchAdvertShows(++advertStep_));
}

// The step waits for the closed notification; an advert that fails to show says so through its
// failed notification, and one that neither shows nor says anything is given up after kShowTimeout,
// so the player is never left without a game or a menu.
Engine::Routine MyNetworkManager::WatchAdvertShows(uint64_t step) {
    co_await Engine::WaitForSeconds{kShowTimeout};
    if (showingAd && step == advertStep_ && !(interstitial && interstitial->IsShowing())) {
        Engine::Log::Error("the interstitial advert did not reach the screen; going on without it");
        ContinueAfterAdvert();
    }
}

void MyNetworkManager::HandleOnAdClosed() {
    // Only the advert of the step under way ends it.
    if (!showingAd) {
        return;
    }
    ContinueAfterAdvert();
}

void MyNetworkManager::HandleOnAdFailedToShow(const Engine::AdError& error) {
    Engine::Log::Error("interstitial advert failed to show: " + error.message);
    if (showingAd) {
        ContinueAfterAdvert();
    }
}

void MyNetworkManager::ContinueAfterAdvert() {
    showingAd = false;
    const Engine::ConsentInformation* consent = runtime().consentInformation;
    if (consent && consent->CanRequestAds()) {
        RequestInterstitial();
    } else {
        DestroyInterstitial();
    }
    if (!gameScript) {
        return;
    }
    if (!go2Menu) {
        gameScript->StartGame();
        return;
    }
    for (size_t i = 0; i < 3 && i < gameScript->optionButtons.size(); ++i) {
        if (gameScript->optionButtons[i]) {
            gameScript->optionButtons[i]->SetActive(true);
        }
    }
    if (gameScript->audioButton) {
        gameScript->audioButton->gameObject()->SetActive(true);
    }
}

// --- Pause and quit ---

void MyNetworkManager::OnApplicationPause(bool pauseStatus) {
    // Pausing in the menu takes it back to its home page and leaves an online search; resuming,
    // pausing in a game and pausing while an advert shows change nothing.
    if (pauseStatus && !showingAd && gameScript && gameScript->isMenu) {
        gameScript->BackButtonPressed();
    }
}

void MyNetworkManager::OnApplicationQuit() {
    OnLobbyLeft();
    DestroyInterstitial();
}

// --- Online ---

void MyNetworkManager::SendNetworkMessage(const std::string& msgId, const std::string& /*msg*/,
                                          bool /*sixtyFour*/) {
    Engine::Log::Warning("no online session: message " + msgId + " not sent");
}

void MyNetworkManager::SendEmoji(int emojiIndex) {
    SendNetworkMessage(emojiMsgId, std::to_string(emojiIndex), true);
    if (gameScript) {
        gameScript->ShowEmoji(0, emojiIndex);
    }
}

void MyNetworkManager::StartProcess(bool /*isLan*/, const std::string& /*code*/, bool /*reauthenticated*/) {
    Engine::Log::Warning("online play is not available in this build");
    if (gameScript) {
        gameScript->ShowMultiPlayerError("There was an error!");
    }
}

void MyNetworkManager::OnLobbyLeft() {}
