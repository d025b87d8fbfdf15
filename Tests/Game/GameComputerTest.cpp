// The computer opponent: picks, draws, lay preferences, the choice of end and its waits.
#include "Tests/Game/GameFixture.h"

namespace {

// Records every selection reported by the game, with the tiles on offer, the game time and the
// player whose turn it was at that moment.
struct Choices : GameObserver {
    Game* game = nullptr;
    struct Choice {
        Domino* tile;
        std::string phase;
        std::vector<Domino*> offered;
        double t;
        int player;
    };
    std::vector<Choice> list;
    void OnSelect(Domino* tile, const char* phase, const std::vector<Domino*>& offered) override {
        list.push_back({tile, phase, offered, game->runtime().time(), game->playerIndex});
    }
};

class GameComputer : public GameFixture {
  protected:
    void SetUp() override {
        GameFixture::SetUp();
        choices.game = game;
        // The game holds a plain pointer to a member of this fixture, so it is cleared again
        // before the base fixture takes the game down.
        game->observer = &choices;
    }
    void TearDown() override {
        game->observer = nullptr;
        GameFixture::TearDown();
    }
    using Line = std::vector<std::pair<std::pair<int, int>, int>>;
    // The number beside each tile is the index of the line tile it joins, or -1 for the opening
    // tile. In {3-3, -1}, {3-1, 0}, {1-5, 1} the 3-1 joins the 3-3 and the 1-5 joins the 3-1,
    // leaving 3 and 5 open.
    std::vector<std::pair<Domino*, int>> MakeLine(const Line& line) {
        std::vector<std::pair<Domino*, int>> out;
        for (auto [tile, join] : line) {
            out.push_back({T(tile.first, tile.second), join});
        }
        return out;
    }
    std::vector<Domino*> MakeTiles(const std::vector<std::pair<int, int>>& tiles) {
        std::vector<Domino*> out;
        for (auto [a, b] : tiles) {
            out.push_back(T(a, b));
        }
        return out;
    }
    Choices choices;
};

// Laying: a tile made of exactly the two end numbers; otherwise the highest double among the
// valid tiles; otherwise the tile carrying the number seen most often in the computer's hand and
// the line; among equals the one listed first.
TEST_F(GameComputer, LayPreferences) {
    struct Case {
        const char* name;
        Line line;
        std::vector<std::pair<int, int>> hand;
        const char* valid;
        const char* lays;
    };
    const Line ends3and5 = {{{3, 3}, -1}, {{3, 1}, 0}, {{1, 5}, 1}};
    const Line ends3and6 = {{{3, 3}, -1}, {{3, 2}, 0}, {{2, 6}, 1}};
    // Counts: 2 from 2-2 twice and 2-3; 3 twice; 4 from 3-4.
    const Line ends2and4 = {{{2, 2}, -1}, {{2, 3}, 0}, {{3, 4}, 1}};
    // The rules are tried in order. In the first row 3-5 carries both ends and so beats the double
    // 5-5. In the last row 6-6 is in the hand but does not fit, so it must not win as a double;
    // 3-4 and 3-6 share the most frequent number, 3, and the first is laid.
    const std::vector<Case> cases = {
        {"both end numbers", ends3and5, {{2, 3}, {3, 5}, {5, 5}}, "2-3 3-5 5-5", "3-5"},
        {"highest double", ends3and6, {{3, 4}, {1, 6}, {6, 6}}, "3-4 1-6 6-6", "6-6"},
        // counts: 2 -> 4, 5 -> 3, 4 -> 2, 1 -> 1
        {"most seen number", ends2and4, {{2, 5}, {4, 1}, {5, 5}}, "2-5 1-4", "2-5"},
        // counts: 0 -> 4 (0-0 adds two), 2 -> 4, 4 -> 2: equal greatest counts, first listed
        {"tie keeps the first", ends2and4, {{2, 0}, {4, 0}, {0, 0}}, "0-2 0-4", "0-2"},
        {"opening double alone: no pair to prefer, the first of equals",
         {{{3, 3}, -1}},
         {{3, 4}, {3, 6}, {6, 6}},
         "3-4 3-6",
         "3-4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The observer lives through all rows, so old records would end the wait below at once.
        choices.list.clear();
        // Player 0 gets a token hand, the boneyard is empty and the turn belongs to player 1, the
        // computer.
        SetUpPlay(Game::GameMode::onePlayer, MakeTiles({{0, 6}}), MakeTiles(c.hand), {}, MakeLine(c.line), 1);
        std::vector<Domino*> valid = game->GetValidDominoesForPlayer(1);
        EXPECT_EQ(Names(valid), c.valid);
        game->CheckValidDominoesForCurrentPlayer();
        ASSERT_TRUE(RunUntil([&] { return !choices.list.empty(); }));
        EXPECT_EQ(Name(choices.list[0].tile), c.lays);
        EXPECT_EQ(choices.list[0].phase, "lay");
        EXPECT_EQ(Names(choices.list[0].offered), c.valid) << "the choice is made from the valid tiles";
        StopAndSettle();
    }
}

// A tile fitting both ends joins end tile 0 exactly when count[e0] < count[e1].
TEST_F(GameComputer, ChoiceOfEnd) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> hand;
        std::pair<int, int> joins;
    };
    // Ends 3 (3-3) and 5 (1-5); line counts 3 -> 3, 1 -> 2, 5 -> 1.
    const std::vector<Case> cases = {
        {"equal counts join end 1", {{3, 5}, {5, 5}}, {1, 5}},         // 3 -> 4, 5 -> 4
        {"more of e0 joins end 1", {{3, 5}, {0, 3}}, {1, 5}},          // 3 -> 5, 5 -> 2
        {"more of e1 joins end 0", {{3, 5}, {5, 5}, {5, 6}}, {3, 3}},  // 3 -> 4, 5 -> 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choices.list.clear();
        SetUpPlay(Game::GameMode::onePlayer, MakeTiles({{0, 6}}), MakeTiles(c.hand), {},
                  MakeLine({{{3, 3}, -1}, {{3, 1}, 0}, {{1, 5}, 1}}), 1);
        game->CheckValidDominoesForCurrentPlayer();
        // A tile that fits both ends is reported twice, first as the tile to lay and then as the
        // line tile it joins.
        ASSERT_TRUE(RunUntil([&] { return choices.list.size() >= 2; }));
        EXPECT_EQ(Name(choices.list[0].tile), "3-5");
        EXPECT_EQ(choices.list[1].phase, "end");
        EXPECT_EQ(Name(choices.list[1].tile), Name(T(c.joins.first, c.joins.second)));
        EXPECT_NEAR(choices.list[1].t, choices.list[0].t, 1e-9) << "the end is chosen without a wait";
        StopAndSettle();
    }
}

TEST_F(GameComputer, DrawsComeAQuarterSecondAfterTheCheckFromTheWholeBoneyard) {
    // 1-2 does not fit 6-6, so the computer has to draw. All four boneyard tiles must be offered,
    // not just the 4-6 that would fit.
    SetUpPlay(Game::GameMode::onePlayer, MakeTiles({{0, 6}}), MakeTiles({{1, 2}}),
              MakeTiles({{0, 1}, {0, 2}, {0, 3}, {6, 4}}), MakeLine({{{6, 6}, -1}}), 1);
    const double t0 = runtime->time();
    game->CheckValidDominoesForCurrentPlayer();
    ASSERT_TRUE(RunUntil([&] { return !choices.list.empty(); }));
    EXPECT_NEAR(choices.list[0].t - t0, 0.25, 1e-6);
    EXPECT_EQ(choices.list[0].phase, "draw");
    EXPECT_EQ(Names(choices.list[0].offered), "0-1 0-2 0-3 4-6");
}

TEST_F(GameComputer, DealPicksFirstAfterHalfASecondThenRightAfterEachPick) {
    game->gameMode = Game::GameMode::onePlayer;
    game->playerNames = {"Ann", "Computer"};
    game->StartGame();
    // Player 0 picks seven tiles.
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(
            RunUntil([&] { return game->showSelection && !game->moveArm && !SelectableTiles().empty(); }));
        // The index grows as the table empties, but stays valid: at the last pick, index 6, 22
        // tiles are left.
        game->DominoSelected(SelectableTiles()[static_cast<size_t>(i)]);
    }
    // The wait also ends when the picking phase does, so the size is checked before entries 7 and
    // 8 are read.
    ASSERT_TRUE(RunUntil([&] { return choices.list.size() >= 14 || !game->selectFirstDominoes; }));
    ASSERT_GE(choices.list.size(), 9u);
    // After the last pick of player 0: the pick-up (1.825 s), the turn-pass wait (0.25 s), then
    // the computer's 0.5 s.
    EXPECT_EQ(choices.list[7].player, 1);
    // Entries 0 to 6 are player 0's picks, so entry 7 is the computer's first, 2.575 s after the
    // last of them. Later picks wait only for the pick-up.
    EXPECT_NEAR(choices.list[7].t - choices.list[6].t, 1.825 + 0.25 + 0.5, 1e-6);
    EXPECT_NEAR(choices.list[8].t - choices.list[7].t, 1.825, 1e-6);
    for (size_t i = 7; i < 14 && i < choices.list.size(); ++i) {
        EXPECT_EQ(choices.list[i].phase, "pick");
        // Each pick takes one tile from the 28: the computer's first sees 21 and its seventh sees
        // 15.
        EXPECT_EQ(choices.list[i].offered.size(), 28u - i)
            << "picks are made from the tiles left on the table";
    }
}

TEST_F(GameComputer, OccurrenceCountsCoverHandOneAndTheLine) {
    SetUpPlay(Game::GameMode::onePlayer, MakeTiles({{4, 4}}), MakeTiles({{0, 0}, {0, 6}}), {},
              MakeLine({{{6, 6}, -1}, {{6, 2}, 0}}), 1);
    // A double counts twice. 0 comes from 0-0 and 0-6, making 3; 6 comes from 0-6, 6-6 and 6-2,
    // making 4; 2 comes from 6-2 alone. The 4-4 of player 0 leaves entry 4 at zero.
    EXPECT_EQ(game->GetOccurencesOfNumbers(), (std::array<int, 7>{3, 0, 1, 0, 0, 0, 4}));
    EXPECT_TRUE(game->ComputerHasNumber(6));
    EXPECT_FALSE(game->ComputerHasNumber(4)) << "player 0's hand is never looked at";
}

}  // namespace
