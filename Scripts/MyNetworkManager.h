// The online and advert manager: the five messages of a match between two devices (names, the
// host's scatter, every chosen tile, emojis), what the online events show in the message box, and
// what happens when the other device goes away. The advert step goes through the consent and
// advert SDKs the runtime holds (none: it continues at once).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Ads.h"
#include "Engine/Consent.h"
#include "Engine/Routine.h"
#include "Scripts/MyNetworkManagerBase.h"

class Game;

class MyNetworkManager : public MyNetworkManagerBase {
  public:
    MyNetworkManager();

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

    // --- The match protocol ---
    void OnRecievePlayGame(uint64_t senderId, Engine::FastBufferReader& messagePayload);
    void OnRecieveClientName(uint64_t senderId, Engine::FastBufferReader& messagePayload);
    void OnRecieveStartPositions(uint64_t senderId, Engine::FastBufferReader& messagePayload);
    void OnRecieveMove(uint64_t senderId, Engine::FastBufferReader& messagePayload);
    void OnRecieveEmoji(uint64_t senderId, Engine::FastBufferReader& messagePayload);
    void SetPlayerNames(const std::string& player1NameString, const std::string& player2NameString);
    // Send a move text as "4", an emoji as "5" (and show it here). A failure to send is logged.
    void SendMove(const std::string& move);
    void SendEmoji(int emojiIndex);

    void NetworkEvent(NetworkEvents n) override;
    void ShowJoinCode(const std::string& joinCode) override;
    void OnClientDisconnect(uint64_t playerId) override;
    void OnPeerAway(uint64_t playerId, bool ownLink) override;
    void OnPeerBack(uint64_t playerId) override;
    // Leaves, then shows the no-connection text: in the message box on the menu, as the end of a
    // running game otherwise.
    void OnTransportFailure(const std::string& reason) override;
    // The other device did what the match does not allow: leaves, and shows that it broke the
    // rules (as the end of the game on the table, or in the message box while waiting).
    void EndBrokenMatch();

    // The start-positions text of a scatter: 28 entries X,Z,YAW with two decimals, joined by "|".
    // A leading "0" before the decimal point is left out, so that every scatter fits the long
    // message's 509 bytes (at most 475); readers take the numbers with or without it.
    static std::string BuildStartPositions(const std::vector<float>& xs, const std::vector<float>& zs,
                                           const std::vector<float>& yaws);
    // A number with exactly two decimals, "." as separator, without a leading "0" (".12", "-.05",
    // "359.99").
    static std::string TwoDecimals(float v);

    // The advert step: shows the loaded advert, or continues at once, with a game or the home page.
    void ShowInterstitial(bool go2Menu);
    // The advert's closed notification.
    void HandleOnAdClosed();

  protected:
    void OnSessionLeft() override;

  private:
    // How far the start of the match has come: the host sent "1" (playSent), the joiner answered
    // it with "2" (namesSent), the game was dealt (started). Each start message is taken once, in
    // its place; anything else ends the match.
    enum class MatchStage { none, playSent, namesSent, started };
    // Logs a message of the other device that the match does not allow, then EndBrokenMatch.
    void RefuseMessage(const std::string& what);
    void ShowErrorMessage(const std::string& s);
    void LeaveGame();
    // Sends, logging a failure instead of passing it on (handlers and taps must go on).
    void TrySend(const std::string& msgId, const std::string& msg, bool sixtyFour);
    // Reads a received payload; a malformed one is logged under the message's name and refused.
    bool Read(const std::string& msgId, Engine::FastBufferReader& payload, bool sixtyFour, std::string& out);
    std::string StoredName() const;
    bool GameRunning() const;
    // The five message handlers, entered at start-up.
    void EnterMessageHandlers();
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
    // A private host away from the app: the match stays open until the build's hostPauseSeconds
    // have passed, then it is left as a pause in the menu leaves it.
    Engine::Routine KeepMatchWhileAway(uint64_t step);
    void LeaveAfterPause();

    // The names as received or typed, before display; texts built from them are shaped as a whole.
    std::string player1NameRaw_, player2NameRaw_;
    bool awayShown_ = false;
    MatchStage stage_ = MatchStage::none;
    bool hostAway_ = false;
    double hostAwayAt_ = 0;
    uint64_t hostAwayStep_ = 0;
    bool wasHost_ = false;
    int closedHandle_ = 0;
    int failedHandle_ = 0;
    uint64_t advertStep_ = 0;  // counts the advert steps that showed an advert
};
