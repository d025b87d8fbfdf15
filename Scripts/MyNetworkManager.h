// The online and advert manager. This build runs local games only: no networking layer and no
// advert SDK are attached, so the advert step continues at once and the online operations report
// that no connection exists.
#pragma once

#include <cstdint>
#include <string>

#include "Engine/Behaviour.h"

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

    bool IsServer() const { return isServer_; }
    void SendNetworkMessage(const std::string& msgId, const std::string& msg, bool sixtyFour);
    void SendEmoji(int emojiIndex);
    // The advert step: with no advert to show it continues at once, with a game or the home page.
    void ShowInterstitial(bool go2MenuAfter);
    void StartProcess(bool isLan, const std::string& code, bool reauthenticated);
    void OnLobbyLeft();

  private:
    void ContinueAfterAdvert();
    bool isServer_ = false;
};
