// Game state and the deal: resetting the table and giving the turn to a player.
#include <algorithm>

#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"

void Game::ResetGame() {
    optionShown = false;
    showSelection = false;
    moveArm = false;
    rotateDomino = false;
    rotateDomino2 = false;
    pickFromBoneYard = false;
    selectFirstDominoes = true;

    for (int p = 0; p < 2; ++p) {
        if (armAnim[p]) {
            armAnim[p]->Play("Idle");
        }
        if (arm[p]) {
            arm[p]->SetPosition(armIdlePos[p]);
        }
        playerDominoes[p].clear();
    }
    boneYard.clear();
    lineDominoes.clear();

    SetupPlayer(0);

    const bool online = gameMode == GameMode::multiPlayer;
    std::vector<Engine::Vector3> positions;
    // The loop below indexes by tile, so the host's list is taken only at equal length. Positions
    // and yaws are tested apart, and each falls back to local values on its own.
    if (online && multiplayerDominoPositions.size() == dominoes.size()) {
        positions = multiplayerDominoPositions;
    } else {
        if (online) {
            Engine::Log::Error("online deal without the host's scatter; using a local one");
        }
        positions = ArrangePositions();
    }
    const bool hostYaw = online && multiplayerDominoRotations.size() == dominoes.size();
    for (size_t i = 0; i < dominoes.size(); ++i) {
        Domino* d = dominoes[i];
        // A null tile is skipped but still uses up its index, which keeps both lists aligned with
        // the tiles.
        if (!d) {
            continue;
        }
        // A tile may still hang on a hand from a stopped transfer, so it is detached before it
        // gets its world pose.
        d->transform()->SetParent(nullptr, true);
        d->transform()->SetPosition(positions[i]);
        float yaw = hostYaw ? multiplayerDominoRotations[i] : runtime().random().Range(0.0f, 360.0f);
        d->transform()->SetRotation(Engine::Quaternion::Euler(0, yaw, 180));
        d->slotIndex = -1;
        d->topLinked = false;
        d->bottomLinked = false;
        d->endOfLine = false;
        d->direction = Engine::Vector3::zero();
    }
}

void Game::SetupPlayer(int index) {
    playerIndex = index;
    // Two players share one screen, so the view follows the turn. The other modes get their camera
    // in StartGameRoutine.
    if (gameMode == GameMode::twoPlayer) {
        SetCam(playerIndex);
    }
    if (playerName) {
        playerName->text = playerNames[playerIndex];
    }
    if (nameBack) {
        nameBack->color = playerIndex == 0 ? blue : orange;
    }
    tapTimer = runtime().random().Range(2.5f, 10.0f);
}

// Matches by pointer and takes out the first match; a tile that is not in the list leaves it as it
// was.
void Game::Remove(std::vector<Domino*>& list, const Domino* d) {
    auto it = std::find(list.begin(), list.end(), d);
    if (it != list.end()) {
        list.erase(it);
    }
}
