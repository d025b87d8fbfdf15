// The online and advert manager. This build runs local games only: no networking layer is
// attached, so the online operations report that no connection exists. The advert step goes
// through the consent and advert SDKs the runtime holds (none: it continues at once).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Engine/Ads.h"
#include "Engine/Behaviour.h"
#include "Engine/Consent.h"
#include "Engine/Routine.h"

class Game;

class MyNetworkManager : public Engine::Behaviour {
  public:
    std::string player1NameString;
    std::string player2NameString;
    Game* gameScript = nullptr;
    const std::string playGameMsgId = "1";
    const std::string playerNameMsgId = "2";
    const std::string startPosMsgId = "3";
    const std::string moveMsgId = "4";
    const std::string emojiMsgId = "5";
    bool showingAd = false;
    bool go2Menu = false;
    std::shared_ptr<Engine::InterstitialAd> interstitial;  // the loaded advert, or none

    // An advert that does not reach the screen within this many seconds ends its step (well inside a
    // second, so a failed show never leaves the player waiting).
    static constexpr float kShowTimeout = 0.75f;

    void Start() override;
    void OnApplicationPause(bool pauseStatus) override;
    void OnApplicationQuit() override;

    bool IsServer() const { return isServer_; }
    void SendNetworkMessage(const std::string& msgId, const std::string& msg, bool sixtyFour);
    void SendEmoji(int emojiIndex);
    // The advert step: shows the loaded advert, or continues at once, with a game or the home page.
    void ShowInterstitial(bool go2Menu);
    // The advert's closed notification.
    void HandleOnAdClosed();
    void StartProcess(bool isLan, const std::string& code, bool reauthenticated);
    void OnLobbyLeft();

  private:
    void RequestAdConsent();
    void OnConsentInfoUpdated(std::optional<Engine::FormError> consentError);
    void OnConsentFormDismissed(std::optional<Engine::FormError> formError);
    void InitializeAds();
    void RequestInterstitial();
    void OnInterstitialLoaded(std::shared_ptr<Engine::InterstitialAd> ad,
                              std::optional<Engine::AdError> error);
    void DestroyInterstitial();
    void HandleOnAdFailedToShow(const Engine::AdError& error);
    void ContinueAfterAdvert();
    Engine::Routine WatchAdvertShows(uint64_t step);

    bool isServer_ = false;
    int closedHandle_ = 0;
    int failedHandle_ = 0;
    uint64_t advertStep_ = 0;  // counts the advert steps that showed an advert
};
