/*
 * Drives the app's adverts and the online match between a host and a joiner. After consent, one
 * interstitial is kept loaded; showing it suspends the flow until ContinueAfterAdvert starts the
 * game or brings back the menu. Online, the host sends its name as message 1, the joiner answers
 * with its own as message 2, the host sends the start positions as message 3, and moves follow as
 * message 4. stage_ records how far this exchange has come, and a match message out of turn ends
 * the match. SDK callbacks are posted to the main thread, where the shared state is changed.
 */
#include "Scripts/MyNetworkManager.h"

#include <cmath>
#include <utility>

#include "Engine/AdSettings.h"
#include "Engine/Log.h"
#include "Engine/NumberText.h"
#include "Engine/PlayerPrefs.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"
#include "Scripts/LanguageHelper.h"
#include "Scripts/MatchMakingService.h"

namespace {
// Falls back to default settings that live as long as the program, so the returned reference stays
// valid when the runtime has none.
const Engine::AdSettings& SettingsOf(const Engine::Runtime& rt) {
    static const Engine::AdSettings defaults;
    return rt.adSettings ? *rt.adSettings : defaults;
}
}  // namespace

MyNetworkManager::MyNetworkManager() = default;

void MyNetworkManager::Start() {
    // The consent flow goes on by itself when the SDK answers; nothing waits for it.
    RequestAdConsent();
    // The handlers are entered before Setup, so they are in place before the base class starts its
    // work.
    EnterMessageHandlers();
    Setup();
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

// Second step of the consent flow. An error ends the flow here, so the form is not offered and
// InitializeAds is not reached from it.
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
    // Dismissing the form does not by itself allow adverts; the SDK's answer decides whether they
    // are initialised.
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
            // The configuration is set before the first request, so the test devices already apply
            // to the first interstitial.
            Engine::RequestConfiguration configuration;
            for (const std::string& id : SettingsOf(runtime()).testDeviceIds) {
                configuration.testDeviceIds.push_back(id);
            }
            runtime().mobileAds->SetRequestConfiguration(configuration);
            RequestInterstitial();
        });
    });
}

// The held advert is destroyed first, so there is none to show until the new load completes. Until
// then ShowInterstitial goes straight on.
void MyNetworkManager::RequestInterstitial() {
    DestroyInterstitial();
    Engine::MobileAds* ads = runtime().mobileAds;
    if (!ads) {
        return;
    }
    Engine::AdRequest request;
    if (const Engine::ConsentInformation* consent = runtime().consentInformation) {
        // Without consent to use personal data the request asks for non-personalised adverts. With
        // no consent SDK attached the flag keeps its default.
        request.nonPersonalized = !consent->CanUsePersonalData();
    }
    Engine::Runtime& rt = runtime();
    ads->LoadInterstitial(
        SettingsOf(rt).adUnitId, request,
        [this, &rt](std::shared_ptr<Engine::InterstitialAd> ad, const Engine::LoadAdError* error) {
            // The error arrives as a pointer, but the posted task runs later, so its value is
            // copied.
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
    // The handles are kept so that DestroyInterstitial can unsubscribe. Both callbacks only post,
    // so the advert is not destroyed from inside its own notification.
    closedHandle_ = interstitial->SubscribeClosed([this, &rt] { rt.Post([this] { HandleOnAdClosed(); }); });
    failedHandle_ = interstitial->SubscribeFailedToShow(
        [this, &rt](const Engine::AdError& e) { rt.Post([this, e] { HandleOnAdFailedToShow(e); }); });
}

// Unsubscribing comes before Destroy, so that tearing the advert down does not send a notification
// that would be taken for the end of a step. Calling it with no advert does nothing.
void MyNetworkManager::DestroyInterstitial() {
    if (!interstitial) {
        return;
    }
    interstitial->UnsubscribeClosed(closedHandle_);
    interstitial->UnsubscribeFailedToShow(failedHandle_);
    interstitial->Destroy();
    interstitial.reset();
}

// go2Menu is stored because the advert ends in a later callback, where ContinueAfterAdvert reads
// it to choose between the menu and a new game. With no advert ready, that choice is made at once.
void MyNetworkManager::ShowInterstitial(bool go2Menu) {
    this->go2Menu = go2Menu;
    if (!interstitial || !interstitial->CanShowAd()) {
        ContinueAfterAdvert();
        return;
    }
    // Set before Show, so that a load completing from now on is discarded and a close or failure
    // notification is accepted as the end of this step.
    showingAd = true;
    interstitial->Show();
    StartCoroutine(WatchAdvertShows(++advertStep_));
}

// The step waits for the closed notification; an advert that fails to show says so through its
// failed notification, and one that neither shows nor says anything is given up after kShowTimeout,
// so the player is never left without a game or a menu.
Engine::Routine MyNetworkManager::WatchAdvertShows(uint64_t step) {
    co_await Engine::WaitForSeconds{kShowTimeout};
    // The step number keeps an old watcher from ending a newer advert: if step 3 closed early and
    // step 4 is showing when the first watcher wakes, 3 differs from 4 and nothing happens. An
    // advert on screen may stay longer than the timeout.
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
    // The failure is logged even when the step has already ended, for instance by the timeout, but
    // the game or menu is not continued a second time.
    Engine::Log::Error("interstitial advert failed to show: " + error.message);
    if (showingAd) {
        ContinueAfterAdvert();
    }
}

void MyNetworkManager::ContinueAfterAdvert() {
    // Cleared before the next request, because OnInterstitialLoaded throws away adverts that
    // arrive while it is set. It also makes a late notification of the ended step harmless.
    showingAd = false;
    const Engine::ConsentInformation* consent = runtime().consentInformation;
    // Consent is asked again at each step, since the player may have changed it; without it the
    // used advert is destroyed and no new one is loaded.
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
    // At most the first three option buttons come back, and empty entries are skipped.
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
    // pausing in a game and pausing while an advert shows change nothing. A private match's host
    // is the exception: on a phone it goes away to send the join code, so its match stays open for
    // a while (the heartbeats start again at its return).
    if (!pauseStatus) {
        if (!hostAway_) {
            return;
        }
        hostAway_ = false;
        // Makes the waiting KeepMatchWhileAway outdated, so it cannot end the match after the host
        // has returned.
        ++hostAwayStep_;
        // The time away is measured here as well, since the coroutine may not have run while the
        // app was suspended. With a limit of 60 seconds, a return after 75 leaves the match and
        // one after 20 resumes the heartbeats.
        if (runtime().time() - hostAwayAt_ > runtime().hostPauseSeconds) {
            LeaveAfterPause();
        } else if (InSession()) {
            MatchmakingService::ResumeHeartbeat();
        }
        return;
    }
    if (showingAd || !gameScript || !gameScript->isMenu) {
        return;
    }
    // The host is kept only while its private match has not started and a session exists;
    // otherwise the pause falls through to the back button.
    if (isLan && code.empty() && InSession() && stage_ != MatchStage::started) {
        hostAway_ = true;
        hostAwayAt_ = runtime().time();
        StartCoroutine(KeepMatchWhileAway(++hostAwayStep_));
        return;
    }
    gameScript->BackButtonPressed();
}

Engine::Routine MyNetworkManager::KeepMatchWhileAway(uint64_t step) {
    co_await Engine::WaitForSeconds{runtime().hostPauseSeconds};
    // Both tests are needed: hostAway_ is false after a return, and the step differs if the host
    // has gone away again since.
    if (hostAway_ && step == hostAwayStep_) {
        hostAway_ = false;
        LeaveAfterPause();
    }
}

// The conditions are tested again because the session may have ended, or the game begun, while the
// host was away.
void MyNetworkManager::LeaveAfterPause() {
    if (!showingAd && gameScript && gameScript->isMenu && InSession()) {
        gameScript->BackButtonPressed();
    }
}

void MyNetworkManager::OnApplicationQuit() {
    OnLobbyLeft();
    DestroyInterstitial();
}

// --- Online ---

void MyNetworkManager::EnterMessageHandlers() {
    messageHandlers[playGameMsgId] = [this](uint64_t s, Engine::FastBufferReader& p) {
        OnRecievePlayGame(s, p);
    };
    messageHandlers[playerNameMsgId] = [this](uint64_t s, Engine::FastBufferReader& p) {
        OnRecieveClientName(s, p);
    };
    messageHandlers[startPosMsgId] = [this](uint64_t s, Engine::FastBufferReader& p) {
        OnRecieveStartPositions(s, p);
    };
    messageHandlers[moveMsgId] = [this](uint64_t s, Engine::FastBufferReader& p) { OnRecieveMove(s, p); };
    messageHandlers[emojiMsgId] = [this](uint64_t s, Engine::FastBufferReader& p) { OnRecieveEmoji(s, p); };
}

// --- Helpers ---

std::string MyNetworkManager::StoredName() const {
    Engine::PlayerPrefs* prefs = const_cast<MyNetworkManager*>(this)->runtime().prefs;
    return prefs ? prefs->GetString("Player1Name", "") : std::string();
}

// True also means that gameScript is set, which callers rely on when they use it without a test.
bool MyNetworkManager::GameRunning() const {
    return gameScript && !gameScript->isMenu && !gameScript->gameFinished;
}

// A failed send is logged and the caller carries on, so the local side of a step takes place even
// if the message does not go out. sixtyFour must match the value the receiver passes to Read for
// the same message.
void MyNetworkManager::TrySend(const std::string& msgId, const std::string& msg, bool sixtyFour) {
    try {
        SendNetworkMessage(msgId, msg, sixtyFour);
    } catch (const std::exception& e) {
        Engine::Log::Error("message " + msgId + " not sent: " + e.what());
    }
}

// On failure out is left untouched and false is returned; the caller decides whether a malformed
// payload ends the match.
bool MyNetworkManager::Read(const std::string& msgId, Engine::FastBufferReader& payload, bool sixtyFour,
                            std::string& out) {
    try {
        out = GetMsgString(payload, sixtyFour);
        return true;
    } catch (const std::exception& e) {
        Engine::Log::Error("message " + msgId + " refused: " + e.what());
        return false;
    }
}

// Works on whole hundredths, so the separator is a point whatever the locale, and a zero whole
// part is left out. 3.14159 becomes 314 and then "3.14", -0.5 becomes "-.50" and 0 becomes ".00".
// A value such as -0.004 rounds to 0 first and so gets no minus sign.
std::string MyNetworkManager::TwoDecimals(float v) {
    const long hundredths = std::lround(static_cast<double>(v) * 100.0);
    const long whole = std::labs(hundredths) / 100;
    const long frac = std::labs(hundredths) % 100;
    std::string s = hundredths < 0 ? "-" : "";
    if (whole != 0) {
        s += std::to_string(whole);
    }
    s += '.';
    s += static_cast<char>('0' + frac / 10);
    s += static_cast<char>('0' + frac % 10);
    return s;
}

// Gives x, z and yaw for each entry, with entries parted by "|", and stops at the shortest list.
// Entries (1.5, 2, 90) and (-0.25, 0, 180) give "1.50,2.00,90.00|-.25,.00,180.00"; empty lists
// give "".
std::string MyNetworkManager::BuildStartPositions(const std::vector<float>& xs, const std::vector<float>& zs,
                                                  const std::vector<float>& yaws) {
    std::string text;
    for (size_t i = 0; i < xs.size() && i < zs.size() && i < yaws.size(); ++i) {
        if (i > 0) {
            text += '|';
        }
        text += TwoDecimals(xs[i]) + "," + TwoDecimals(zs[i]) + "," + TwoDecimals(yaws[i]);
    }
    return text;
}

// --- The messages ---

void MyNetworkManager::OnRecievePlayGame(uint64_t, Engine::FastBufferReader& messagePayload) {
    std::string hostName;
    if (!Read(playGameMsgId, messagePayload, true, hostName)) {
        return RefuseMessage("message 1 refused: its payload is malformed");
    }
    if (HostRole()) {
        return RefuseMessage("message 1 refused: it goes from the host to the joiner");
    }
    if (stage_ != MatchStage::none || !gameScript || !gameScript->isMenu) {
        return RefuseMessage("message 1 refused: the match has begun already");
    }
    // Moved on before the answer is sent, so a second message 1 is refused and message 3 is
    // accepted.
    stage_ = MatchStage::namesSent;
    const std::string own = StoredName();
    // The host is player 1 on both devices, so the joiner puts its own name second.
    SetPlayerNames(hostName, own);
    TrySend(playerNameMsgId, own, true);
}

void MyNetworkManager::OnRecieveClientName(uint64_t, Engine::FastBufferReader& messagePayload) {
    std::string joinerName;
    if (!Read(playerNameMsgId, messagePayload, true, joinerName)) {
        return RefuseMessage("message 2 refused: its payload is malformed");
    }
    if (!HostRole()) {
        return RefuseMessage("message 2 refused: it goes from the joiner to the host");
    }
    if (!gameScript) {
        return;
    }
    // Only a host that has sent message 1 and is still in the menu takes this answer. A repeated
    // message 2 finds the stage at started and is refused.
    if (stage_ != MatchStage::playSent || !gameScript->isMenu) {
        return RefuseMessage(stage_ == MatchStage::none ? "message 2 refused: the host has not sent 1"
                                                        : "message 2 refused: the match has begun already");
    }
    stage_ = MatchStage::started;
    SetPlayerNames(StoredName(), joinerName);
    std::vector<Engine::Vector3> scatter = gameScript->ArrangePositions();
    std::vector<float> xs, zs, yaws;
    for (const Engine::Vector3& p : scatter) {
        xs.push_back(p.x);
        zs.push_back(p.z);
        // Each position gets its own random turn in degrees. The host alone draws these, and the
        // joiner receives them in the text.
        yaws.push_back(runtime().random().Range(0.0f, 360.0f));
    }
    const std::string text = BuildStartPositions(xs, zs, yaws);
    // The host starts from the same text it sends, not from the unrounded numbers, so both devices
    // place everything at the same two-decimal values.
    gameScript->StartMultiplayerGame(text);
    // Sent with sixtyFour false, unlike the other messages, and OnRecieveStartPositions reads it
    // the same way.
    TrySend(startPosMsgId, text, false);
}

void MyNetworkManager::OnRecieveStartPositions(uint64_t, Engine::FastBufferReader& messagePayload) {
    std::string text;
    if (!Read(startPosMsgId, messagePayload, false, text)) {
        return RefuseMessage("message 3 refused: its payload is malformed");
    }
    if (HostRole()) {
        return RefuseMessage("message 3 refused: it goes from the host to the joiner");
    }
    if (!gameScript) {
        return;
    }
    if (stage_ != MatchStage::namesSent || !gameScript->isMenu) {
        return RefuseMessage(stage_ == MatchStage::none ? "message 3 refused: the host has not sent 1"
                                                        : "message 3 refused: the match has begun already");
    }
    // The game itself checks the text. The stage moves to started only when it is accepted, so
    // moves are not taken for a game that never began.
    if (!gameScript->StartMultiplayerGame(text)) {
        return RefuseMessage("message 3 refused: \"" + text + "\" is no start text");
    }
    stage_ = MatchStage::started;
}

void MyNetworkManager::OnRecieveMove(uint64_t, Engine::FastBufferReader& messagePayload) {
    std::string text;
    if (!Read(moveMsgId, messagePayload, true, text)) {
        return RefuseMessage("message 4 refused: its payload is malformed");
    }
    if (!gameScript) {
        return;
    }
    // A move needs both a completed exchange and a game on screen; one that comes earlier counts
    // as a broken rule and ends the match.
    if (stage_ != MatchStage::started || gameScript->isMenu) {
        return RefuseMessage("move \"" + text + "\" refused: the game has not started");
    }
    gameScript->RecievedMultiplayerMove(text);
}

// Emojis do not affect the game, so a bad one is dropped or logged without ending the match, and
// no stage is required.
void MyNetworkManager::OnRecieveEmoji(uint64_t, Engine::FastBufferReader& messagePayload) {
    std::string text;
    if (!Read(emojiMsgId, messagePayload, true, text)) {
        return;
    }
    int e = 0;
    if (!Engine::ParseInt(text, e)) {
        Engine::Log::Error("emoji refused: \"" + text + "\" is not a number");
        return;
    }
    if (gameScript) {
        gameScript->ShowEmoji(1, e);  // refuses a number outside the images
    }
}

// Two forms of each name are kept. The raw one goes into NameAndText, which shapes the whole line
// itself, while the other is ready for display alone. An empty name is replaced by the localised
// default, shaped only in the second form; a typed name is the same in both.
void MyNetworkManager::SetPlayerNames(const std::string& p1, const std::string& p2) {
    player1NameRaw_ = p1.empty() ? LanguageHelper::GetRawTextValue("player 1") : p1;
    player2NameRaw_ = p2.empty() ? LanguageHelper::GetRawTextValue("player 2") : p2;
    player1NameString = p1.empty() ? LanguageHelper::GetTextValue("player 1") : p1;
    player2NameString = p2.empty() ? LanguageHelper::GetTextValue("player 2") : p2;
}

void MyNetworkManager::SendMove(const std::string& move) {
    TrySend(moveMsgId, move, true);
}

// The emoji is shown on this device even if sending fails. Index 0 stands for this player and 1
// for the other, whichever of them is host.
void MyNetworkManager::SendEmoji(int emojiIndex) {
    TrySend(emojiMsgId, std::to_string(emojiIndex), true);
    if (gameScript) {
        gameScript->ShowEmoji(0, emojiIndex);
    }
}

// --- Events on the screen ---

void MyNetworkManager::NetworkEvent(NetworkEvents n) {
    if (!gameScript) {
        return;
    }
    switch (n) {
        case NetworkEvents::ServerConnected:
            gameScript->SetMessage(LanguageHelper::GetTextValue("connected"));
            // Set before sending, so that the joiner's answer finds the stage it requires.
            stage_ = MatchStage::playSent;
            TrySend(playGameMsgId, StoredName(), true);
            break;
        case NetworkEvents::WrongCode:
            ShowErrorMessage(LanguageHelper::GetTextValue("wrong code"));
            break;
        // The joiner only shows the message here; its part in the exchange begins when message 1
        // arrives.
        case NetworkEvents::ClientConnected:
            gameScript->SetMessage(LanguageHelper::GetTextValue("connected"));
            break;
        case NetworkEvents::Waiting:
            gameScript->SetMessage(LanguageHelper::GetTextValue("waiting for another player"));
            break;
        case NetworkEvents::ClearMessage:
            gameScript->SetMessage("");
            break;
        case NetworkEvents::Searching:
            gameScript->SetMessage(LanguageHelper::GetTextValue("searching for players"));
            break;
        case NetworkEvents::NoConnection:
            gameScript->ShowNoConnection();
            break;
        case NetworkEvents::Error:
            ShowErrorMessage("There was an error!");
            break;
    }
}

void MyNetworkManager::RefuseMessage(const std::string& what) {
    Engine::Log::Error("the other device broke the rules: " + what);
    EndBrokenMatch();
}

void MyNetworkManager::EndBrokenMatch() {
    if (!gameScript) {
        OnLobbyLeft();
        return;
    }
    // Read before the session is left, so the choice below rests on where the player was when the
    // rule was broken: a running table is left with the text, while the menu shows it as an error.
    const bool onTable = !gameScript->isMenu;
    OnLobbyLeft();
    const std::string text = LanguageHelper::GetTextValue("broke the rules");
    if (onTable) {
        gameScript->LeaveGame(text);
        if (gameScript->loadingIndicator) {
            gameScript->loadingIndicator->sprite = gameScript->errorSprite;
        }
    } else {
        gameScript->ShowMultiPlayerError(text);
    }
}

void MyNetworkManager::OnSessionLeft() {
    // Back to the start of the exchange, so the next session's message 1 is accepted.
    stage_ = MatchStage::none;
    awayShown_ = false;
    hostAway_ = false;
    // Outdates a KeepMatchWhileAway still waiting for this session, so it cannot act on a later
    // one.
    ++hostAwayStep_;
    if (gameScript) {
        gameScript->ResetOnlineState();
    }
}

void MyNetworkManager::ShowErrorMessage(const std::string& s) {
    // The lobby is left whatever is on screen, but the text is shown only in the menu.
    OnLobbyLeft();
    if (gameScript && gameScript->isMenu) {
        gameScript->ShowMultiPlayerError(s);
    }
}

void MyNetworkManager::ShowJoinCode(const std::string& joinCode) {
    if (gameScript) {
        gameScript->ShowJoinCode(joinCode);
    }
}

void MyNetworkManager::OnClientDisconnect(uint64_t playerId) {
    // The role is read before leaving shuts the networking layer down.
    wasHost_ = IsServer() || HostRole();
    // A disconnect of this device's own client (the host's is the server's id, a joiner's any
    // other) is its own link lost for good, not the other player leaving.
    const bool own = wasHost_ ? playerId == Engine::NetworkLayer::ServerClientId
                              : playerId != Engine::NetworkLayer::ServerClientId;
    // For a host, the server's id means its own link, and any other id is the joiner. For a joiner
    // it is the reverse: the server's id is the host leaving.
    if (own) {
        OnTransportFailure("this device's link to the relay is gone");
        return;
    }
    // A joiner that leaves before the match has started leaves the host waiting for another one.
    if (wasHost_ && InSession() && stage_ != MatchStage::started && gameScript && gameScript->isMenu) {
        Engine::Log::Info("the joiner left before the match started; waiting for another player");
        // The stage returns to none, so a late message 2 from the departed joiner is out of turn
        // until the next one connects and message 1 is sent again.
        stage_ = MatchStage::none;
        BackToWaiting();
        return;
    }
    // A joiner whose host left before the game would otherwise wait at "Connected" for nobody.
    const bool joinerWaiting = !wasHost_ && InSession() && gameScript && gameScript->isMenu &&
                               gameScript->messageBox && gameScript->messageBox->activeSelf();
    // The host's name is known only once message 1 has arrived, so before that the default name is
    // used. It is worked out before leaving, because OnSessionLeft sets the stage back to none.
    const std::string host =
        stage_ == MatchStage::none ? LanguageHelper::GetRawTextValue("player 1") : player1NameRaw_;
    OnLobbyLeft();
    if (GameRunning()) {
        LeaveGame();
    } else if (joinerWaiting) {
        gameScript->ShowMultiPlayerError(LanguageHelper::NameAndText(host, "left the game"));
    }
}

void MyNetworkManager::LeaveGame() {
    if (!gameScript || gameScript->isMenu || gameScript->gameFinished) {
        return;
    }
    awayShown_ = false;
    gameScript->peerAway = false;
    // wasHost_ was stored before the networking layer shut down, when IsServer() may no longer
    // tell the role. The host's opponent is player 2 and the joiner's is player 1.
    const std::string& opponent = wasHost_ || IsServer() ? player2NameRaw_ : player1NameRaw_;
    gameScript->LeaveGame(LanguageHelper::NameAndText(opponent, "left the game"));
}

// Only a running game shows this. ownLink tells the player whether this device is reconnecting or
// the other one is away.
void MyNetworkManager::OnPeerAway(uint64_t, bool ownLink) {
    if (!GameRunning()) {
        return;
    }
    awayShown_ = true;
    gameScript->ShowAwayMessage(
        LanguageHelper::GetTextValue(ownLink ? "reconnecting" : "will be back shortly"));
}

void MyNetworkManager::OnTransportFailure(const std::string& reason) {
    // Both states are read before the base class handles the failure, since that may change what
    // is on screen.
    const bool running = GameRunning();
    const bool searching =
        gameScript && gameScript->isMenu && gameScript->messageBox && gameScript->messageBox->activeSelf();
    MyNetworkManagerBase::OnTransportFailure(reason);
    awayShown_ = false;
    if (!gameScript) {
        return;
    }
    gameScript->peerAway = false;
    // A running game ends with the connection message, a menu showing a message gets the
    // no-connection event, and otherwise nothing is shown.
    if (running) {
        gameScript->LeaveGame(LanguageHelper::GetTextValue("no internet connection"));
        if (gameScript->loadingIndicator) {
            gameScript->loadingIndicator->sprite = gameScript->errorSprite;
        }
    } else if (searching) {
        Raise(NetworkEvents::NoConnection);
    }
}

void MyNetworkManager::OnPeerBack(uint64_t) {
    // Hides only a message that OnPeerAway put up, so a return without one, or after the match has
    // ended, leaves the screen as it is.
    if (!awayShown_) {
        return;
    }
    awayShown_ = false;
    if (gameScript) {
        gameScript->HideAwayMessage();
    }
}
