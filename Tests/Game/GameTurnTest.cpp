// The turn cycle: laying, drawing one tile at a time, passing, blocked games, hand-overs and
// leaving a game during a transfer.
#include "Tests/Game/GameFixture.h"

namespace {

struct Recorder : GameObserver {
    struct Choice {
        std::string tile, phase;
        double t;
        int player;
    };
    Game* game = nullptr;
    std::vector<Choice> choices;
    int winner = -1;
    void OnSelect(Domino* tile, const char* phase, const std::vector<Domino*>&) override {
        choices.push_back({GameFixture_Name(tile), phase, game->runtime().time(), game->playerIndex});
    }
    void OnGameFinished(int w) override { winner = w; }
    static std::string GameFixture_Name(const Domino* d) {
        return std::to_string(d->top) + "-" + std::to_string(d->bottom);
    }
};

class GameTurn : public GameFixture {
  protected:
    void SetUp() override {
        GameFixture::SetUp();
        recorder.game = game;
        game->observer = &recorder;
    }
    void TearDown() override {
        game->observer = nullptr;
        GameFixture::TearDown();
    }
    bool WaitForChoice() {
        return RunUntil([&] {
            return game->showSelection && !game->moveArm && !game->waitingNext && !SelectableTiles().empty();
        });
    }
    Recorder recorder;
};

TEST_F(GameTurn, APlayerWithoutValidTilesDrawsOneAtATimeUntilOneFits) {
    // Line 6-6; player 0 holds nothing with a 6; the boneyard's third tile fits.
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{0, 1}}), Tiles({{6, 2}}),
              Tiles({{0, 2}, {1, 3}, {6, 4}, {2, 3}}), {{T(6, 6), -1}}, 0);
    game->CheckValidDominoesForCurrentPlayer();
    EXPECT_TRUE(game->pickFromBoneYard);
    EXPECT_EQ(Names(SelectableTiles()), "0-2 1-3 2-3 4-6");

    for (Domino* draw : {T(0, 2), T(1, 3)}) {
        game->DominoSelected(draw);
        EXPECT_TRUE(SelectableTiles().empty()) << "nothing is offered during the transfer";
        EXPECT_EQ(game->boneYard.size(), 4u - (draw == T(1, 3) ? 1u : 0u))
            << "a drawn tile leaves the boneyard only when it stands on the rack";
        ASSERT_TRUE(WaitForChoice());
        EXPECT_TRUE(game->pickFromBoneYard) << "still nothing fits after " << Name(draw);
        EXPECT_EQ(game->playerIndex, 0);
    }
    game->DominoSelected(T(6, 4));
    ASSERT_TRUE(WaitForChoice());
    EXPECT_FALSE(game->pickFromBoneYard);
    EXPECT_EQ(game->playerIndex, 0) << "the same player goes on to lay";
    EXPECT_EQ(Names(SelectableTiles()), "4-6");
    EXPECT_EQ(Names(game->playerDominoes[0]), "0-1 0-2 1-3 4-6");
    EXPECT_EQ(Names(game->boneYard), "2-3");
}

TEST_F(GameTurn, APlayerWhoCannotLayOrDrawPassesWithoutTheFirstWait) {
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{0, 1}}), Tiles({{6, 2}}), {}, {{T(6, 6), -1}}, 0);
    const double t0 = runtime->time();
    game->CheckValidDominoesForCurrentPlayer();
    EXPECT_EQ(game->playerIndex, 0);
    // Two-player: the cover fades in over 0.5 s before the turn is handed over; no 0.25 s wait first.
    ASSERT_TRUE(RunUntil([&] { return game->playerIndex == 1; }));
    EXPECT_NEAR(runtime->time() - t0, 0.5, 1e-6);
}

TEST_F(GameTurn, APassInOnePlayerHandsTheTurnOverAtOnce) {
    SetUpPlay(Game::GameMode::onePlayer, Tiles({{0, 1}}), Tiles({{6, 2}, {0, 0}}), {}, {{T(6, 6), -1}}, 0);
    game->CheckValidDominoesForCurrentPlayer();
    EXPECT_EQ(game->playerIndex, 1);
    ASSERT_TRUE(RunUntil([&] { return !recorder.choices.empty(); }));
    EXPECT_EQ(recorder.choices[0].tile, "2-6");
    EXPECT_EQ(recorder.choices[0].phase, "lay");
}

// Who wins when the game ends: the player whose hand is empty, or in a blocked game the player
// who laid the last tile.
TEST_F(GameTurn, EndOfGameWinners) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> hand0, hand1, bone;
        std::pair<int, int> lay;  // player 0 lays this on 6-6
        int winner;
    };
    const std::vector<Case> cases = {
        {"last tile empties the hand though the boneyard has tiles",
         {{6, 1}},
         {{0, 0}},
         {{2, 3}, {4, 5}},
         {6, 1},
         0},
        // After 6-1 the ends are 6 and 1; nobody holds a 6 or a 1 and the boneyard is empty.
        {"blocked after a placement: the placer wins", {{6, 1}, {2, 3}}, {{0, 0}, {4, 5}}, {}, {6, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Domino*> h0, h1, bone;
        for (auto [a, b] : c.hand0) {
            h0.push_back(T(a, b));
        }
        for (auto [a, b] : c.hand1) {
            h1.push_back(T(a, b));
        }
        for (auto [a, b] : c.bone) {
            bone.push_back(T(a, b));
        }
        recorder.winner = -1;
        SetUpPlay(Game::GameMode::twoPlayer, h0, h1, bone, {{T(6, 6), -1}}, 0);
        game->CheckValidDominoesForCurrentPlayer();
        game->DominoSelected(T(c.lay.first, c.lay.second));
        ASSERT_TRUE(RunUntil([&] { return game->gameFinished; }));
        EXPECT_EQ(recorder.winner, c.winner);
        EXPECT_EQ(game->playerIndex, 0) << "the turn did not pass";
    }
}

TEST_F(GameTurn, ABlockedTurnStartGoesToTheOtherPlayerWhoLaidLast) {
    // Player 1 to move: nothing fits, boneyard empty, and player 0 cannot lay either.
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{2, 3}}), Tiles({{4, 5}, {0, 0}}), {},
              {{T(6, 6), -1}, {T(6, 1), 0}}, 1);
    game->CheckValidDominoesForCurrentPlayer();
    EXPECT_TRUE(game->gameFinished);
    EXPECT_EQ(recorder.winner, 0);
}

TEST_F(GameTurn, TheHandOverWaitsForTheNextButton) {
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{6, 1}, {2, 3}}), Tiles({{6, 5}, {0, 0}}), Tiles({{4, 4}}),
              {{T(6, 6), -1}}, 0);
    game->CheckValidDominoesForCurrentPlayer();
    game->DominoSelected(T(6, 1));
    ASSERT_TRUE(RunUntil([&] { return game->waitingNext; }));
    EXPECT_EQ(game->playerIndex, 1);
    loop->RunFor(60);
    EXPECT_TRUE(game->waitingNext);
    EXPECT_TRUE(SelectableTiles().empty()) << "the turn does not start before the button";
    EXPECT_TRUE(game->nextButton->activeSelf());
    EXPECT_FALSE(game->backButton->activeSelf()) << "the back button is hidden during the hand-over";
    built->ButtonNamed(*runtime, "NextButton")->Press();
    ASSERT_TRUE(WaitForChoice());
    EXPECT_EQ(Names(SelectableTiles()), "5-6");
    EXPECT_TRUE(game->backButton->activeSelf());
}

TEST_F(GameTurn, LeavingDuringAPlacementStopsTheTurnCycle) {
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{6, 1}, {2, 3}}), Tiles({{6, 5}}), Tiles({{4, 4}}),
              {{T(6, 6), -1}}, 0);
    game->CheckValidDominoesForCurrentPlayer();
    game->DominoSelected(T(6, 1));
    loop->RunFor(0.7);
    ASSERT_TRUE(game->moveArm);
    game->BackButtonPressed();
    EXPECT_TRUE(game->gameFinished);
    loop->RunFor(10);
    EXPECT_FALSE(game->moveArm);
    EXPECT_EQ(game->playerIndex, 0) << "no hand-over after the placement";
    EXPECT_FALSE(game->waitingNext);
    EXPECT_TRUE(SelectableTiles().empty());
    EXPECT_EQ(recorder.winner, -1);
}

TEST_F(GameTurn, OnlineEndChoiceOnTheOtherDevicesTurnOffersNothingAndArrivesAsASecondMove) {
    // This device is the joiner (not the server): player 0's turn belongs to the other device.
    // Ends 3 and 5; player 0 lays 3-5, which fits both.
    SetUpPlay(Game::GameMode::multiPlayer, Tiles({{3, 5}, {0, 0}}), Tiles({{2, 2}}), Tiles({{4, 4}}),
              {{T(3, 3), -1}, {T(3, 1), 0}, {T(1, 5), 1}}, 0);
    ASSERT_FALSE(game->IsNotMultiplayerOpponentTurn());
    game->CheckValidDominoesForCurrentPlayer();
    EXPECT_TRUE(SelectableTiles().empty());
    game->RecievedMultiplayerMove("0," + std::to_string(game->GetDominoIndex(T(3, 5))));
    EXPECT_TRUE(game->optionShown);
    EXPECT_TRUE(SelectableTiles().empty()) << "the other device chooses the end";
    EXPECT_EQ(Names(game->playerDominoes[0]), "3-5 0-0") << "placing waits for the end";
    game->RecievedMultiplayerMove("0," + std::to_string(game->GetDominoIndex(T(1, 5))));
    EXPECT_FALSE(game->optionShown);
    EXPECT_EQ(game->connectingDomino, T(1, 5));
    EXPECT_TRUE(game->moveArm);
    ASSERT_TRUE(RunUntil([&] { return !game->moveArm; }));
    EXPECT_EQ(game->lineDominoes.back(), T(3, 5));
}

// The other device can be ahead: its choice may arrive while this device still carries its own
// tile, or has laid it and not yet passed the turn. The choice is replayed only once the turn is
// the sender's, so both devices play it in the same state.
TEST_F(GameTurn, AnOnlineMoveArrivingBeforeTheTurnPassesWaitsForIt) {
    struct Case {
        const char* when;
        std::function<bool(Game&)> reached;
    };
    const Case cases[] = {
        {"while this device's tile is carried", [](Game& g) { return g.moveArm; }},
        {"once the tile rests, before the turn passes",
         [](Game& g) { return !g.moveArm && g.lineDominoes.size() == 2 && g.playerIndex == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        recorder.choices.clear();
        // This device is the joiner and plays player 1: it lays 6-1 on 6-6; player 0 answers 1-2.
        SetUpPlay(Game::GameMode::multiPlayer, Tiles({{1, 2}, {3, 3}}), Tiles({{6, 1}, {4, 4}}),
                  Tiles({{5, 5}}), {{T(6, 6), -1}}, 1);
        game->CheckValidDominoesForCurrentPlayer();
        game->DominoSelected(T(6, 1));
        ASSERT_TRUE(RunUntil([&] { return c.reached(*game); }));
        game->RecievedMultiplayerMove("0," + std::to_string(game->GetDominoIndex(T(1, 2))));
        // Until player 1's next turn: nothing of this case is left waiting for the next.
        ASSERT_TRUE(RunUntil([&] { return game->lineDominoes.size() == 3 && game->playerIndex == 1; }));
        ASSERT_EQ(recorder.choices.size(), 2u);
        EXPECT_EQ(recorder.choices[1].tile, "1-2");
        EXPECT_EQ(recorder.choices[1].player, 0) << "replayed on the sender's turn";
        EXPECT_EQ(recorder.choices[1].phase, "lay");
        EXPECT_EQ(game->lineDominoes.back(), T(1, 2));
        EXPECT_EQ(Names(game->playerDominoes[0]), "3-3");
        EXPECT_EQ(Names(game->playerDominoes[1]), "4-4");
    }
}

// Several received choices that wait are replayed in the order they were sent.
TEST_F(GameTurn, OnlineMovesThatWaitAreReplayedInTheOrderReceived) {
    // The other device's player 0 has nothing for 6: it draws 0-2, 1-3, then 6-4, and lays 6-4.
    SetUpPlay(Game::GameMode::multiPlayer, Tiles({{0, 1}}), Tiles({{1, 4}}), Tiles({{0, 2}, {1, 3}, {6, 4}}),
              {{T(6, 6), -1}}, 0);
    game->CheckValidDominoesForCurrentPlayer();
    for (Domino* d : {T(0, 2), T(1, 3), T(6, 4), T(6, 4)}) {
        game->RecievedMultiplayerMove("0," + std::to_string(game->GetDominoIndex(d)));
    }
    EXPECT_EQ(recorder.choices.size(), 1u) << "the first is replayed at once, the others wait";
    ASSERT_TRUE(RunUntil([&] { return game->lineDominoes.size() == 2 && game->playerIndex == 1; }));
    std::string got;
    for (const auto& ch : recorder.choices) {
        got += ch.phase + " " + ch.tile + " by " + std::to_string(ch.player) + "; ";
    }
    EXPECT_EQ(got, "draw 0-2 by 0; draw 1-3 by 0; draw 4-6 by 0; lay 4-6 by 0; ");
    EXPECT_EQ(game->lineDominoes.back(), T(6, 4));

    // On player 1's turn a choice of player 0 waits.
    game->RecievedMultiplayerMove("0," + std::to_string(game->GetDominoIndex(T(0, 1))));
    loop->RunFor(5);
    EXPECT_EQ(recorder.choices.size(), 4u);
}

// A move text outside the grammar is refused and logged, and no later move of that device is
// replayed: the two games could no longer be in step.
TEST_F(GameTurn, MalformedOnlineMovesAreRefusedAndLogged) {
    for (const char* bad : {"", "0", "0,", "0,28", "0,-1", "x,3", "0,3,4", "0,99999999999"}) {
        game->ResetOnlineState();
        SetUpPlay(Game::GameMode::multiPlayer, Tiles({{3, 5}}), Tiles({{2, 2}}), {}, {{T(3, 3), -1}}, 0);
        Engine::LogCapture log;
        game->RecievedMultiplayerMove(bad);
        EXPECT_FALSE(game->moveArm) << bad;
        EXPECT_EQ(log.Count(Engine::LogLevel::Error, "move refused"), 1) << bad;
        game->RecievedMultiplayerMove("0,3");
        EXPECT_FALSE(game->moveArm) << bad;
    }
}

}  // namespace

namespace {

TEST_F(GameTurn, ANewGameStartedWhileTheLeftGamesTransferRunsIsNotDisturbedByIt) {
    game->gameMode = Game::GameMode::onePlayer;
    game->playerNames = {"Ann", "Computer"};
    game->StartGame();
    ASSERT_TRUE(WaitForChoice());
    Domino* first = SelectableTiles()[3];
    game->DominoSelected(first);
    loop->RunFor(0.3);
    ASSERT_TRUE(game->moveArm);
    game->BackButtonPressed();
    game->StartGame();  // straight back in, before the old pick-up ends
    ASSERT_TRUE(WaitForChoice());
    EXPECT_EQ(SelectableTiles().size(), 28u);
    EXPECT_TRUE(game->playerDominoes[0].empty());
    const Engine::Vector3 scattered = first->transform()->position();
    EXPECT_NEAR(scattered.y, 0.0045f, 1e-5) << "the tile lies in the new scatter";
    loop->RunFor(3);  // longer than the old pick-up had left
    EXPECT_EQ(first->transform()->position(), scattered) << "the old transfer no longer moves the tile";
    EXPECT_EQ(first->transform()->parent(), nullptr);
    EXPECT_EQ(first->slotIndex, -1);
    EXPECT_EQ(SelectableTiles().size(), 28u);
    EXPECT_FALSE(game->moveArm);
}

TEST_F(GameTurn, BackDuringTheStartLeavesNothingOfTheGameOverTheMenu) {
    for (double at : {0.2, 0.7}) {  // during the fade in, and during the fade out
        SCOPED_TRACE(at);
        game->gameMode = Game::GameMode::onePlayer;
        game->playerNames = {"Ann", "Computer"};
        game->StartGame();
        loop->RunFor(at);
        game->BackButtonPressed();
        loop->RunFor(5);
        EXPECT_TRUE(game->isMenu);
        EXPECT_TRUE(SelectableTiles().empty());
        EXPECT_FALSE(game->showSelection);
        EXPECT_FALSE(game->backButton->activeSelf());
        EXPECT_FALSE(game->nameBack->gameObject()->activeSelf());
    }
}

}  // namespace
