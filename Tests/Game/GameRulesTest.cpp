// Line ends, legal moves, the choice of end and the link update.
#include "Tests/Game/GameFixture.h"

namespace {

// Lays short lines and checks which tiles are ends, which hand tiles fit them and which end a tile
// joins. SetUpPlay resets the game, fills the hands and joins the line tiles in order through
// JoinDirect, which sets targetDomino and connectingDomino before the game updates the links. The
// tests then query the rules at once, without running a frame.
class GameRules : public GameFixture {};

TEST_F(GameRules, OpeningDoubleAloneHasOneEndAndEveryTileShowingItJoinsWithoutChoice) {
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{3, 1}, {4, 5}, {6, 3}, {3, 0}}), {}, {}, {{T(3, 3), -1}}, 0);
    std::vector<Domino*> ends = game->GetEndDominoes();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], T(3, 3));
    // The result follows hand order and leaves out 4-5. Names print as in the tile table, so T(3,
    // 1) reads 1-3.
    EXPECT_EQ(Names(game->GetValidDominoesForPlayer(0)), "1-3 3-6 0-3");
    game->targetDomino = T(6, 3);
    // Needs targetDomino to be set first. It returns true once connectingDomino is settled and
    // false when the player must pick an end.
    EXPECT_TRUE(game->ChooseConnectingDomino());
    EXPECT_EQ(game->connectingDomino, T(3, 3));
    EXPECT_FALSE(game->optionShown);
}

TEST_F(GameRules, OpeningDoubleKeepsOneFreeHalfUntilTheThirdTileClosesIt) {
    SetUpPlay(Game::GameMode::twoPlayer, {}, {}, {}, {{T(5, 5), -1}, {T(5, 2), 0}}, 0);
    EXPECT_TRUE(T(5, 5)->topLinked);
    EXPECT_FALSE(T(5, 5)->bottomLinked);
    // The double is still an end because its bottom half is free, although 2-5 has already joined
    // it.
    EXPECT_EQ(Names(game->GetEndDominoes()), "5-5 2-5");

    JoinDirect(T(5, 6), T(5, 5));
    EXPECT_TRUE(T(5, 5)->topLinked);
    EXPECT_TRUE(T(5, 5)->bottomLinked);
    EXPECT_EQ(Names(game->GetEndDominoes()), "2-5 5-6");
    EXPECT_EQ(game->GetEndNumbers(game->GetEndDominoes()), (std::array<int, 2>{2, 6}));
}

// Link update: the joining tile links the half that shows the connecting tile's open number (a
// double links its top); the connecting tile closes its open half.
TEST_F(GameRules, LinkUpdateClosesTheMatchingHalves) {
    struct Case {
        const char* name;
        std::pair<int, int> joining;  // top, bottom as in the tile table
        bool topLinked, bottomLinked;
        int openAfter;
    };
    // Line: 2-2 then 2-4 (open 4); the third tile joins 2-4.
    const Case cases[] = {
        {"top matches", {4, 6}, true, false, 6},
        {"bottom matches", {1, 4}, false, true, 1},
        {"double", {4, 4}, true, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 2-4 joins the double by its 2, which leaves its 4 open for the third tile.
        SetUpPlay(Game::GameMode::twoPlayer, {}, {}, {}, {{T(2, 2), -1}, {T(2, 4), 0}}, 0);
        Domino* t = T(c.joining.first, c.joining.second);
        JoinDirect(t, T(2, 4));
        EXPECT_EQ(t->topLinked, c.topLinked);
        EXPECT_EQ(t->bottomLinked, c.bottomLinked);
        EXPECT_TRUE(T(2, 4)->topLinked && T(2, 4)->bottomLinked) << "the joined tile is closed";
        // Index 1 is the end that grew from 2-4. Joining 4-6 by its 4 leaves 6 open, while 4-4
        // leaves 4.
        EXPECT_EQ(game->GetEndNumbers(game->GetEndDominoes())[1], c.openAfter);
    }
}

// Choosing the end: a tile fitting both ends leaves the choice to the player; otherwise it joins
// end tile 0 if it fits there, else end tile 1.
TEST_F(GameRules, ChoiceOfEnd) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::pair<int, int>, int>> line;  // tile, index joined
        std::pair<int, int> tile;
        bool choice;
        int joinsEnd;  // when no choice
    };
    const Case cases[] = {
        // Ends 3 and 5.
        {"3-5 fits both ends", {{{3, 3}, -1}, {{3, 1}, 0}, {{1, 5}, 1}}, {3, 5}, true, -1},
        {"3-6 joins end 0", {{{3, 3}, -1}, {{3, 1}, 0}, {{1, 5}, 1}}, {3, 6}, false, 0},
        {"5-6 joins end 1", {{{3, 3}, -1}, {{3, 1}, 0}, {{1, 5}, 1}}, {5, 6}, false, 1},
        // Ends 4 and 4: every tile showing a 4 needs the choice.
        {"ends 4 and 4, 4-6", {{{4, 4}, -1}, {{4, 1}, 0}, {{1, 3}, 1}, {{3, 4}, 2}}, {4, 6}, true, -1},
        {"ends 4 and 4, 0-4", {{{4, 4}, -1}, {{4, 1}, 0}, {{1, 3}, 1}, {{3, 4}, 2}}, {0, 4}, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<Domino*, int>> line;
        for (auto [tile, join] : c.line) {
            line.push_back({T(tile.first, tile.second), join});
        }
        Domino* t = T(c.tile.first, c.tile.second);
        SetUpPlay(Game::GameMode::twoPlayer, {t}, {}, {}, line, 0);
        // Kept from before the choice, because joinsEnd is an index into this list.
        std::vector<Domino*> ends = game->GetEndDominoes();
        ASSERT_EQ(ends.size(), 2u);
        game->targetDomino = t;
        EXPECT_EQ(!game->ChooseConnectingDomino(), c.choice);
        EXPECT_EQ(game->optionShown, c.choice);
        if (c.choice) {
            std::vector<Domino*> offered = SelectableTiles();
            EXPECT_EQ(offered.size(), 2u);
            // Two tiles offered, both of them ends, means the hand tile itself is no longer
            // selectable.
            EXPECT_TRUE(ends[0]->isSelectable && ends[1]->isSelectable) << "only the two ends are offered";
            EXPECT_EQ(game->highlightColor, Engine::Color::magenta());
        } else {
            EXPECT_EQ(game->connectingDomino, ends[static_cast<size_t>(c.joinsEnd)]);
        }
    }
}

TEST_F(GameRules, ValidTilesMatchEndZeroFirstInHandOrderAndAreListedOnce) {
    // Ends 3 (3-3) and 5 (1-5).
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{5, 6}, {0, 0}, {3, 5}, {2, 3}, {5, 5}, {0, 3}}), {}, {},
              {{T(3, 3), -1}, {T(3, 1), 0}, {T(1, 5), 1}}, 0);
    // End 3 is matched first and gives 3-5, 2-3 and 0-3; end 5 then adds 5-6 and 5-5. 3-5 fits
    // both ends but is not added again.
    EXPECT_EQ(Names(game->GetValidDominoesForPlayer(0)), "3-5 2-3 0-3 5-6 5-5");
}

TEST_F(GameRules, EmptyLineGivesNoValidTiles) {
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{6, 6}, {1, 2}}), {}, {}, {}, 0);
    // Even 6-6 is not listed, so the opening tile cannot come from this function.
    EXPECT_TRUE(game->GetValidDominoesForPlayer(0).empty());
    EXPECT_TRUE(game->GetEndDominoes().empty());
}

TEST_F(GameRules, HighestDoubleByPipSum) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> hand;
        const char* expected;
    };
    // Both orders of 2-2 and 5-5 appear, so neither the first nor the last double can win by
    // position. 0-0 has a pip sum of 0 and must still count as a double.
    const std::vector<Case> cases = {
        {"no double", {{1, 2}, {3, 4}}, "none"},
        {"2-2 then 5-5", {{2, 2}, {1, 3}, {5, 5}}, "5-5"},
        {"5-5 then 2-2", {{5, 5}, {1, 3}, {2, 2}}, "5-5"},
        {"0-0 only", {{0, 0}, {4, 6}}, "0-0"},
    };
    for (const Case& c : cases) {
        std::vector<Domino*> hand;
        for (auto [a, b] : c.hand) {
            hand.push_back(T(a, b));
        }
        EXPECT_EQ(Name(Game::GetHighestDouble(hand)), c.expected) << c.name;
    }
}

TEST_F(GameRules, TilesLeftOnTableAreThoseInNoHandInTableOrder) {
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{0, 1}, {6, 6}}), Tiles({{0, 0}}), {}, {}, 0);
    std::vector<Domino*> left = game->GetDominosLeftOnTable();
    // 28 tiles less the three in the hands. The boneyard was set up empty, so the result comes
    // from the hands and not from that list.
    ASSERT_EQ(left.size(), 25u);
    // 0-0 and 0-1 are held, so 0-2 comes first; 6-6 is held, so 5-6 comes last.
    EXPECT_EQ(left[0], T(0, 2));
    EXPECT_EQ(left.back(), T(5, 6));
}

}  // namespace
