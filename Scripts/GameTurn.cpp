// The turn cycle: starting a game, offering tiles, the one entry for every chosen tile, the two
// kinds of transfer, what follows a transfer, and handing the turn over.
#include <algorithm>
#include <string>

#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"
#include "Scripts/MyNetworkManager.h"

using Engine::Color;
using Engine::Routine;
using Engine::WaitForSeconds;

namespace {
void Show(Engine::SceneObject* o, bool on) {
    if (o) {
        o->SetActive(on);
    }
}
}  // namespace

// An alpha of 1 covers the table and 0 uncovers it. The half second is waited out even without a
// screen object, so the callers' timing stays the same.
Routine Game::FadeCover(float alpha) {
    if (screen) {
        screen->CrossFadeAlpha(alpha, 0.5f, false);
    }
    co_await WaitForSeconds{0.5f};
}

// Tags the routine with sequenceOwner_, the key by which StopGame ends it. A game routine started
// without this tag would not be stopped with the others.
void Game::StartGameSequence(Routine routine) {
    runtime().scheduler().Start(std::move(routine), &sequenceOwner_);
}

size_t Game::RunningGameSequences() const {
    return runtime().scheduler().ActiveCount(&sequenceOwner_);
}

void Game::StopGame() {
    gameFinished = true;
    // Sequences of the game end where they wait: a transfer, a computer move, a hand-over, the
    // start or the end-of-game display never resumes, so it cannot end the game over the menu or
    // offer tiles in the next one.
    runtime().scheduler().StopAll(&sequenceOwner_);
    otherDeviceChoiceDue_ = false;
    movesReceived_ = 0;
    movesReplayed_ = 0;
    moveArm = false;
    rotateDomino = false;
    rotateDomino2 = false;
    // A cross-fade the transfer began would go on lifting or lowering the hand, with any tile in
    // it; the arm takes the pose it was fading to at once.
    for (Engine::Animator* a : armAnim) {
        if (a && a->IsInTransition()) {
            a->Play(a->NextState());
        }
    }
    optionShown = false;
    EnableSelection(Color::red(), {});
    // The end-of-game display may still be growing (the other device can leave within its first
    // second and a half, and Back is then shown at once).
    Engine::Tweens& tweens = runtime().tweens();
    for (Engine::Transform* t : {cam, trophy, winnerBack ? winnerBack->transform() : nullptr}) {
        if (t) {
            tweens.StopAll(t->gameObject());
        }
    }
    if (winSound) {
        winSound->Stop();
    }
    waitingNext = false;
    if (nextPlayerBack) {
        nextPlayerBack->gameObject()->SetActive(false);
    }
    Show(nextButton, false);
    // A start, a void deal or a hand-over left mid-fade would keep the table covered.
    if (screen) {
        screen->CrossFadeAlpha(0, 0, false);
    }
}

Routine Game::HandOver() {
    ShowNextButton();
    // Polls the flag that NextButtonPressed clears, so play goes on up to about a quarter of a
    // second after the press.
    while (waitingNext) {
        co_await WaitForSeconds{0.25f};
    }
}

// StopGame has to come before the start: it stops routines by owner and would end the new one as
// well.
void Game::StartGame() {
    StopGame();
    // Nothing of an online match before (its away notice, emojis, a broken rule) reaches this game.
    ResetOnlineState();
    StartGameSequence(StartGameRoutine());
}

Routine Game::StartGameRoutine() {
    Show(privacyButton, false);
    Show(privacyOptionsButton, false);
    isMenu = false;
    gameFinished = false;
    // The table is covered before ResetGame, so the tiles are not seen jumping to their new
    // places.
    co_await FadeCover(1);

    for (Engine::Transform* a : arm) {
        if (a) {
            a->gameObject()->SetActive(true);
        }
    }
    if (nameBack) {
        nameBack->gameObject()->SetActive(true);
    }
    ResetGame();
    if (observer) {
        observer->OnDealStarted(false);
    }

    if (gameMode == GameMode::multiPlayer) {
        // The server sits at seat 0 and the other device at seat 1, which is the pairing
        // IsNotMultiplayerOpponentTurn tests. With two players on one device, ResetGame has
        // already set the camera and the hand-over waits under the cover.
        SetCam(IsServer() ? 0 : 1);
    } else if (gameMode == GameMode::onePlayer) {
        SetCam(0);
    } else {
        co_await HandOver();
    }
    co_await FadeCover(0);

    Show(backButton, true);
    if (gameMode == GameMode::multiPlayer) {
        if (!emojiButtons.empty() && emojiButtons[0]) {
            emojiButtons[0]->gameObject()->SetActive(true);
        }
        for (Engine::RectTransform* e : emoji) {
            if (e) {
                e->gameObject()->SetActive(true);
            }
        }
        if (!IsNotMultiplayerOpponentTurn()) {
            AwaitOtherDevicesChoice(GetDominosLeftOnTable());
            co_return;
        }
    }
    // ResetGame gives the first pick to player 0, who is never the computer, so no computer branch
    // is needed here.
    EnableSelection(Color::red(), GetDominosLeftOnTable());
}

void Game::EnableSelection(Color color, const std::vector<Domino*>& dominoes2Enable) {
    // An empty list skips this test, so a selection can be cleared at any time. With 5 moves
    // received and 4 replayed, one is still waiting and the offer is refused.
    if (gameMode == GameMode::multiPlayer && !dominoes2Enable.empty() && !gameFinished &&
        movesReceived_ != movesReplayed_) {
        // The other device chose ahead of a choice that is this device's: out of turn.
        OtherDeviceBrokeRules("move refused: " + std::to_string(movesReceived_ - movesReplayed_) +
                              " moves of the other device (the latest \"" + lastWaitingMove_ +
                              "\") wait on this device's turn");
        return;
    }
    highlightColor = color;
    for (Domino* d : dominoes) {
        if (!d) {
            continue;
        }
        d->isSelectable =
            std::find(dominoes2Enable.begin(), dominoes2Enable.end(), d) != dominoes2Enable.end();
        SetDominoColor(d, Color::white(), Color::black());
    }
    selectionTimer = 0;
    showSelection = !dominoes2Enable.empty();
}

// The flags decide what the tile means: the end that a waiting tile joins, a pick from the table
// or the bone yard, or a tile to lay.
void Game::DominoSelected(Domino* selectedDomino) {
    if (!selectedDomino) {
        return;
    }
    if (observer) {
        const char* phase = optionShown           ? "end"
                            : selectFirstDominoes ? "pick"
                            : pickFromBoneYard    ? "draw"
                                                  : "lay";
        std::vector<Domino*> offered;
        // The marks are read before EnableSelection clears them. The computer's choice of an end
        // sets no marks, so its offer comes from computerOffer_.
        if (computerChoosing_) {
            offered = computerOffer_;
        } else {
            offered.reserve(dominoes.size());
            for (Domino* d : dominoes) {
                if (d && d->isSelectable) {
                    offered.push_back(d);
                }
            }
        }
        observer->OnSelect(selectedDomino, phase, offered);
    }
    computerChoosing_ = false;
    otherDeviceChoiceDue_ = false;
    otherDeviceOffer_.clear();

    // Sent only when the turn is this device's, so a move of the other device is not echoed back.
    // Player 0 choosing the tile with index 12 sends "0,12".
    if (gameMode == GameMode::multiPlayer && IsNotMultiplayerOpponentTurn() && networkManager) {
        networkManager->SendMove(std::to_string(playerIndex) + "," +
                                 std::to_string(GetDominoIndex(selectedDomino)));
    }

    EnableSelection(Color::red(), {});

    // Second step of a lay with two fitting ends: targetDomino still holds the tile chosen first,
    // and the new choice is the end it joins. Were optionShown left set, the next choice would be
    // taken for an end too.
    if (optionShown) {
        optionShown = false;
        connectingDomino = selectedDomino;
        PlaceDownDomino(false);
        return;
    }
    targetDomino = selectedDomino;
    if (selectFirstDominoes || pickFromBoneYard) {
        PickupDomino();
    } else {
        PlaceDownDomino(true);
    }
}

void Game::PickupDomino() {
    // The tile counts as held from here, before the arm moves; EndOfPickup relies on this when it
    // compares the hand sizes with 7.
    playerDominoes[playerIndex].push_back(targetDomino);
    MoveArmToTablePosition(targetDomino->transform()->position());
    StartGameSequence(PickupDomino2());
}

void Game::PlaceDownDomino(bool findConnectingDomino) {
    if (findConnectingDomino && !ChooseConnectingDomino()) {
        return;
    }
    Remove(playerDominoes[playerIndex], targetDomino);
    // The slot gives the arm its goal, so it is cleared only after this line.
    MoveArm(GetRackPos(targetDomino->slotIndex) + rackPosOffset[playerIndex], 270);
    if (armAnim[playerIndex]) {
        armAnim[playerIndex]->CrossFade("Place", 0.5f);
    }
    targetDomino->slotIndex = -1;
    StartGameSequence(PlaceDownDomino2());
}

void Game::EndOfPlacement() {
    rotateDomino2 = false;
    moveArm = false;
    if (gameFinished) {
        return;
    }
    // Tested first: with the last tile laid the hand has no valid tile, and the turn could
    // otherwise pass on instead of the game being won.
    if (playerDominoes[playerIndex].empty()) {
        GameFinished(playerIndex);
        return;
    }
    // Play goes on if either hand fits an end or tiles remain to draw.
    // CheckValidDominoesForCurrentPlayer then settles whether the next player lays, draws or
    // passes.
    if (HasValidDomino(playerIndex) || HasValidDomino(1 - playerIndex) || !boneYard.empty()) {
        StartGameSequence(SwitchPlayer(false));
        return;
    }
    GameFinished(playerIndex);  // blocked: the player who laid the last tile wins
}

Routine Game::EndOfPickup() {
    rotateDomino2 = false;
    moveArm = false;
    if (pickFromBoneYard) {
        // Flag and bone yard are updated before the check, which may ask for another draw and set
        // the flag again. Drawing repeats until a tile fits or the bone yard is empty.
        pickFromBoneYard = false;
        Remove(boneYard, targetDomino);
        CheckValidDominoesForCurrentPlayer();
        co_return;
    }
    if (!selectFirstDominoes) {
        co_return;
    }

    const bool two = gameMode == GameMode::twoPlayer;
    bool voidDeal = false, dealEnds = false, switchPlayer = false;
    // Player 0 picks seven tiles in a row, then player 1. At 6 and 0 the same player goes on, at 7
    // and 0 the turn moves, and at 7 and 7 the starter is settled.
    if (playerDominoes[0].size() == 7 && playerDominoes[1].size() == 7) {
        Domino* d0 = GetHighestDouble(playerDominoes[0]);
        Domino* d1 = GetHighestDouble(playerDominoes[1]);
        if (!d0 && !d1) {
            voidDeal = true;
        } else {
            dealEnds = true;
            selectFirstDominoes = false;
            // The higher double starts, and comparing one side is enough: 4-4 against 6-6 gives
            // player 1. If just one hand has a double, that hand starts.
            int starter = !d0 ? 1 : (!d1 ? 0 : (d0->top > d1->top ? 0 : 1));
            switchPlayer = starter != playerIndex;
        }
    } else if (playerDominoes[playerIndex].size() >= 7) {
        switchPlayer = true;
    }

    if (voidDeal) {
        if (two) {
            Show(backButton, false);
        }
        co_await WaitForSeconds{0.25f};
        co_await FadeCover(1);
        // ResetGame brings back the picking phase and gives the turn to player 0, so the picking
        // begins anew under the cover.
        ResetGame();
        if (observer) {
            observer->OnDealStarted(true);
        }
        if (two) {
            co_await HandOver();
        }
        co_await FadeCover(0);
        if (two) {
            Show(backButton, true);
        }
        NextSelectionAfterPick();
        co_return;
    }
    if (gameFinished) {
        co_return;
    }
    if (switchPlayer || dealEnds) {
        co_await WaitForSeconds{0.25f};
        // The end of the deal is covered in each mode because the bone yard is set up then. A
        // plain change of picker is covered only when two players share the screen.
        const bool cover = dealEnds || two;
        if (cover) {
            if (two) {
                Show(backButton, false);
            }
            co_await FadeCover(1);
        }
        if (dealEnds) {
            SetupBoneYard();
        }
        if (switchPlayer) {
            SetupPlayer(1 - playerIndex);
        }
        if (two) {
            co_await HandOver();
        }
        if (cover) {
            co_await FadeCover(0);
            if (two) {
                Show(backButton, true);
            }
        }
    }
    NextSelectionAfterPick();
}

void Game::NextSelectionAfterPick() {
    if (gameFinished) {
        return;
    }
    // The starter was chosen for holding a double, so the offer is that single tile and play opens
    // with it.
    Domino* opening = selectFirstDominoes ? nullptr : GetHighestDouble(playerDominoes[playerIndex]);
    std::vector<Domino*> offer = selectFirstDominoes ? GetDominosLeftOnTable()
                                 : opening           ? std::vector<Domino*>{opening}
                                                     : std::vector<Domino*>{};
    if (!IsNotMultiplayerOpponentTurn()) {
        AwaitOtherDevicesChoice(std::move(offer));
        return;
    }
    if (IsComputersTurn()) {
        StartGameSequence(DoComputerMove(true, false, {}));
        return;
    }
    EnableSelection(Color::red(), offer);
}

void Game::CheckValidDominoesForCurrentPlayer() {
    std::vector<Domino*> valid = GetValidDominoesForPlayer(playerIndex);
    if (!valid.empty()) {
        if (!IsNotMultiplayerOpponentTurn()) {
            AwaitOtherDevicesChoice(std::move(valid));
            return;
        }
        if (IsComputersTurn()) {
            StartGameSequence(DoComputerMove(false, false, valid));
        } else {
            EnableSelection(Color::red(), valid);
        }
        return;
    }
    if (boneYard.empty()) {
        // A pass needs the other player to have a move, so two passes cannot follow each other. If
        // neither can move, the other player laid the last tile and wins, in line with
        // EndOfPlacement.
        if (HasValidDomino(1 - playerIndex)) {
            if (onPass) {
                onPass(playerIndex);
            }
            StartGameSequence(SwitchPlayer(true));
        } else {
            GameFinished(1 - playerIndex);
        }
        return;
    }
    // Set before the offer, since DominoSelected reads it to tell a draw from a lay.
    pickFromBoneYard = true;
    if (!IsNotMultiplayerOpponentTurn()) {
        AwaitOtherDevicesChoice(boneYard);
        return;
    }
    if (IsComputersTurn()) {
        StartGameSequence(DoComputerMove(false, true, {}));
    } else {
        EnableSelection(Color::red(), boneYard);
    }
}

Routine Game::SwitchPlayer(bool noValidDominoes) {
    const bool two = gameMode == GameMode::twoPlayer;
    if (two) {
        Show(backButton, false);
    }
    // A lay is followed by a short pause; on a pass nothing was just placed, so the turn moves at
    // once.
    if (!noValidDominoes) {
        co_await WaitForSeconds{0.25f};
    }
    if (two) {
        co_await FadeCover(1);
    }
    // With two players the camera turns under the cover, which stays until the next player presses
    // the button.
    SetupPlayer(1 - playerIndex);
    if (two) {
        co_await HandOver();
        co_await FadeCover(0);
    }
    if (gameFinished) {
        co_return;
    }
    CheckValidDominoesForCurrentPlayer();
    if (two) {
        Show(backButton, true);
    }
}

void Game::ShowNextButton() {
    waitingNext = true;
    if (nextPlayerBack) {
        if (auto* label = nextPlayerBack->gameObject()->transform()->GetChild(0)) {
            if (auto* text = label->gameObject()->GetComponent<Engine::TextLabel>()) {
                // Names the player about to play, so SetupPlayer must have set playerIndex before
                // the hand-over is shown.
                text->text = playerNames[playerIndex];
            }
        }
        nextPlayerBack->color = playerIndex == 0 ? blue : orange;
        nextPlayerBack->gameObject()->SetActive(true);
    }
    Show(nextButton, true);
}

void Game::NextButtonPressed() {
    if (nextPlayerBack) {
        nextPlayerBack->gameObject()->SetActive(false);
    }
    Show(nextButton, false);
    waitingNext = false;
}

bool Game::IsServer() const {
    return networkManager && networkManager->IsServer();
}

bool Game::IsComputersTurn() const {
    return gameMode == GameMode::onePlayer && playerIndex == 1;
}

bool Game::IsNotMultiplayerOpponentTurn() const {
    if (gameMode != GameMode::multiPlayer) {
        return true;
    }
    // True when the seat to play is this device's own: the server with player 0, the other device
    // with player 1. The server with player 1 gives true != true, so false. Offline modes have
    // returned true above, so callers need no mode test.
    return (playerIndex != 0) != IsServer();
}
