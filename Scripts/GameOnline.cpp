// Online moves: the host's scatter, replaying the other device's choices, tile indices.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "Engine/Log.h"
#include "Engine/NumberText.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"
#include "Scripts/MyNetworkManager.h"

namespace {
std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

using Engine::Color;
using Engine::ParseFloat;
using Engine::ParseInt;
}  // namespace

int Game::GetDominoIndex(const Domino* selectedDomino) const {
    for (size_t i = 0; i < dominoes.size(); ++i) {
        if (dominoes[i] == selectedDomino) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool Game::StartMultiplayerGame(const std::string& startPositions) {
    std::vector<std::string_view> entries = Split(startPositions, '|');
    if (entries.size() != dominoes.size()) {
        Engine::Log::Error("start positions refused: " + std::to_string(entries.size()) +
                           " entries instead of 28");
        return false;
    }
    std::vector<Engine::Vector3> positions(dominoes.size());
    std::vector<float> rotations(dominoes.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<std::string_view> f = Split(entries[i], ',');
        float x = 0, z = 0, yaw = 0;
        if (f.size() != 3 || !ParseFloat(f[0], x) || !ParseFloat(f[1], z) || !ParseFloat(f[2], yaw)) {
            Engine::Log::Error("start positions refused: entry " + std::to_string(i) + " is malformed");
            return false;
        }
        // The scatter lies within 0.21 of the centre and the angles within a turn (two decimals).
        if (std::fabs(x) > 0.2105f || std::fabs(z) > 0.2105f || yaw < 0 || yaw > 360.005f) {
            Engine::Log::Error("start positions refused: entry " + std::to_string(i) + " lies off the table");
            return false;
        }
        positions[i] = {x, 0.0045f, z};
        rotations[i] = yaw;
    }
    multiplayerDominoPositions = std::move(positions);
    multiplayerDominoRotations = std::move(rotations);
    HideMessageBox();
    if (networkManager) {
        playerNames = {networkManager->player1NameString, networkManager->player2NameString};
    }
    StartGame();
    return true;
}

void Game::RecievedMultiplayerMove(const std::string& moveString) {
    if (rulesBroken_) {
        return;
    }
    std::vector<std::string_view> parts = Split(moveString, ',');
    int p = 0, t = 0;
    if (parts.size() != 2 || !ParseInt(parts[0], p) || !ParseInt(parts[1], t) || p < 0 || p > 1 || t < 0 ||
        t >= static_cast<int>(dominoes.size())) {
        OtherDeviceBrokeRules("move refused: \"" + moveString + "\" is no move");
        return;
    }
    if ((IsServer() && p == 0) || (!IsServer() && p != 0)) {
        Engine::Log::Warning("move \"" + moveString + "\" ignored: it names this device's own player");
        return;
    }
    if (gameFinished) {
        OtherDeviceBrokeRules("move refused: \"" + moveString + "\" arrived after the game's end");
        return;
    }
    Domino* d = dominoes[static_cast<size_t>(t)];
    // A move may arrive before this device has come to the point where the other device chose
    // it: during the start's cover, during the pause that ends the deal, or behind other moves
    // after the link was resumed. Replaying it early would act on the wrong state, and replaying
    // moves out of order would make the two devices' games differ. One that arrives while this
    // device's own player is offered a choice is out of turn: the other device cannot have come
    // to its next choice before this one was made.
    if (LocalChoiceOffered()) {
        OtherDeviceBrokeRules("move refused: \"" + moveString + "\" arrived on this device's turn");
        return;
    }
    if (movesReplayed_ == movesReceived_ && OtherDevicesChoiceDue()) {
        ++movesReceived_;
        ++movesReplayed_;
        ReplayOtherDevicesChoice(d);
    } else if (movesReceived_ - movesReplayed_ >= kMaxWaitingMoves) {
        // A whole game has fewer choices of one player; more is a faulty or hostile peer.
        OtherDeviceBrokeRules("move refused: \"" + moveString +
                              "\": " + std::to_string(movesReceived_ - movesReplayed_) +
                              " received moves wait already");
    } else {
        lastWaitingMove_ = moveString;
        StartGameSequence(DelayRecievedMultiplayerMove(d));
    }
}

Engine::Routine Game::DelayRecievedMultiplayerMove(Domino* d) {
    const uint64_t number = movesReceived_++;
    while (movesReplayed_ != number || !OtherDevicesChoiceDue()) {
        if (gameFinished || rulesBroken_) {
            co_return;
        }
        co_await Engine::WaitForSeconds{0.05f};
    }
    ++movesReplayed_;
    ReplayOtherDevicesChoice(d);
}

void Game::ReplayOtherDevicesChoice(Domino* d) {
    if (std::find(otherDeviceOffer_.begin(), otherDeviceOffer_.end(), d) == otherDeviceOffer_.end()) {
        const char* phase = optionShown           ? "an end of the line"
                            : selectFirstDominoes ? "a tile left on the table"
                            : pickFromBoneYard    ? "a tile of the boneyard"
                                                  : "a tile it may lay";
        OtherDeviceBrokeRules("move refused: \"" + std::to_string(playerIndex) + "," +
                              std::to_string(GetDominoIndex(d)) + "\" chose a tile that is not " + phase);
        return;
    }
    DominoSelected(d);
}

void Game::AwaitOtherDevicesChoice(std::vector<Domino*> offer) {
    otherDeviceOffer_ = std::move(offer);
    otherDeviceChoiceDue_ = true;
}

bool Game::OtherDevicesChoiceDue() const {
    return otherDeviceChoiceDue_ && !moveArm && !gameFinished && !rulesBroken_;
}

bool Game::LocalChoiceOffered() const {
    if (gameMode != GameMode::multiPlayer || gameFinished || !IsNotMultiplayerOpponentTurn()) {
        return false;
    }
    for (const Domino* d : dominoes) {
        if (d && d->isSelectable) {
            return true;
        }
    }
    return false;
}

void Game::OtherDeviceBrokeRules(const std::string& what) {
    if (rulesBroken_) {
        return;
    }
    rulesBroken_ = true;
    otherDeviceChoiceDue_ = false;
    otherDeviceOffer_.clear();
    EnableSelection(Color::red(), {});
    Engine::Log::Error("the other device broke the rules: " + what);
    runtime().Post([this] {
        if (networkManager) {
            networkManager->EndBrokenMatch();
        }
    });
}

void Game::ResetOnlineState() {
    peerAway = false;
    rulesBroken_ = false;
    otherDeviceChoiceDue_ = false;
    otherDeviceOffer_.clear();
    for (size_t i = 0; i < emoji.size(); ++i) {
        emojiState[i] = 2;
        emojiTimer[i] = 1;
        if (emoji[i]) {
            emoji[i]->transform()->SetLocalScale({0, 0, 1});
        }
    }
}
