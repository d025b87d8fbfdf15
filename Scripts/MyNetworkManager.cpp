#include "Scripts/MyNetworkManager.h"

#include "Engine/Log.h"
#include "Scripts/Game.h"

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

void MyNetworkManager::ShowInterstitial(bool go2MenuAfter) {
    go2Menu = go2MenuAfter;
    ContinueAfterAdvert();
}

void MyNetworkManager::ContinueAfterAdvert() {
    showingAd = false;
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

void MyNetworkManager::StartProcess(bool /*isLan*/, const std::string& /*code*/, bool /*reauthenticated*/) {
    Engine::Log::Warning("online play is not available in this build");
    if (gameScript) {
        gameScript->ShowMultiPlayerError("There was an error!");
    }
}

void MyNetworkManager::OnLobbyLeft() {}
