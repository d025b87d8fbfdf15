// The deal: picking hands, void deals, the opening player and the forced opening tile.
#include <set>

#include "Tests/Game/GameFixture.h"

namespace {

// Drives two-player deals through the game's own selection entry point and checks the state they
// leave behind. StartTwoPlayer begins the game, WaitForChoice runs frames until tiles are on
// offer, and Pick feeds both hands through DominoSelected. Whether those hands contain doubles
// decides what follows: a redeal, or an opening turn with one forced tile. The last two tests skip
// the deal and call ResetGame and SetupPlayer directly.
class GameDeal : public GameFixture {
  protected:
    // Starts a two-player game and has each player pick the given seven tiles, pressing the
    // hand-over button whenever it shows. Returns when both hands are full and the game waits for
    // the next choice (or a redeal has laid the table out again).
    void StartTwoPlayer() {
        game->gameMode = Game::GameMode::twoPlayer;
        game->playerNames = {"Ann", "Ben"};
        game->StartGame();
    }
    // The condition acts as well as tests: it presses the next button on any frame where the game
    // waits for a hand-over, which would otherwise last until the time limit. A choice counts as
    // ready when selection is shown, the arm is still and at least one tile is selectable.
    bool WaitForChoice() {
        return RunUntil([&] {
            if (game->waitingNext) {
                game->NextButtonPressed();
            }
            return game->showSelection && !game->moveArm && !game->waitingNext && !SelectableTiles().empty();
        });
    }
    // Feeds all of p0 before p1, matching a deal in which the turn passes after seven picks. It
    // returns void because ASSERT_TRUE can only be used in a void function.
    void Pick(const std::vector<Domino*>& p0, const std::vector<Domino*>& p1) {
        for (const auto* hand : {&p0, &p1}) {
            for (Domino* d : *hand) {
                ASSERT_TRUE(WaitForChoice());
                ASSERT_TRUE(d->isSelectable) << Name(d);
                game->DominoSelected(d);
            }
        }
        // Lets the last pick finish, along with the redeal or the opening offer it leads to, so
        // callers can check a settled state.
        ASSERT_TRUE(WaitForChoice());
    }
};

// The two lists share no tile, so both can be picked in one deal. Together they force a redeal;
// singly they give one player a hand without doubles.
const std::vector<std::pair<int, int>> kNoDoublesA = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 2}};
const std::vector<std::pair<int, int>> kNoDoublesB = {{1, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 3}, {2, 4}, {2, 5}};

TEST_F(GameDeal, PicksGoToTheCurrentPlayerAndTheTurnPassesAtSeven) {
    StartTwoPlayer();
    ASSERT_TRUE(WaitForChoice());
    EXPECT_EQ(SelectableTiles().size(), 28u) << "all tiles are offered to player 0";
    EXPECT_EQ(game->playerIndex, 0);
    std::vector<Domino*> p0;
    for (auto [a, b] : kNoDoublesA) {
        p0.push_back(T(a, b));
    }
    for (size_t i = 0; i < p0.size(); ++i) {
        ASSERT_TRUE(WaitForChoice());
        EXPECT_EQ(game->playerIndex, 0) << "pick " << i;
        game->DominoSelected(p0[i]);
        // No frame runs between the pick and this check, so the hand must grow inside
        // DominoSelected itself and not when the tile reaches the rack.
        EXPECT_EQ(game->playerDominoes[0].size(), i + 1) << "a pick joins the hand at once";
    }
    ASSERT_TRUE(WaitForChoice());
    EXPECT_EQ(game->playerIndex, 1);
    // 28 tiles less the seven picked leaves 21.
    EXPECT_EQ(SelectableTiles().size(), 21u);
    for (Domino* d : p0) {
        EXPECT_FALSE(d->isSelectable);
    }
    // Slots 0..6 in pick order.
    for (size_t i = 0; i < p0.size(); ++i) {
        EXPECT_EQ(p0[i]->slotIndex, static_cast<int>(i));
    }
}

TEST_F(GameDeal, ADealWithoutDoublesIsDealtAgainWithAFreshScatterAndPlayerZeroFirst) {
    StartTwoPlayer();
    std::vector<Domino*> p0, p1;
    for (auto [a, b] : kNoDoublesA) {
        p0.push_back(T(a, b));
    }
    for (auto [a, b] : kNoDoublesB) {
        p1.push_back(T(a, b));
    }
    ASSERT_TRUE(WaitForChoice());
    // Positions are stored by index, so the comparison below relies on game->dominoes keeping its
    // order through the redeal.
    std::vector<Engine::Vector3> before;
    for (Domino* d : game->dominoes) {
        before.push_back(d->transform()->position());
    }
    Pick(p0, p1);
    // Still set because picking starts over; a deal that leads to an opening turn clears it.
    EXPECT_TRUE(game->selectFirstDominoes);
    EXPECT_EQ(game->playerIndex, 0);
    EXPECT_TRUE(game->playerDominoes[0].empty());
    EXPECT_TRUE(game->playerDominoes[1].empty());
    EXPECT_TRUE(game->boneYard.empty());
    EXPECT_EQ(SelectableTiles().size(), 28u);
    int moved = 0;
    for (size_t i = 0; i < game->dominoes.size(); ++i) {
        Domino* d = game->dominoes[i];
        EXPECT_EQ(d->slotIndex, -1);
        moved += Engine::Vector3::Distance(before[i], d->transform()->position()) > 1e-4f ? 1 : 0;
    }
    // At least 21 of the 28 tiles must have moved, so up to seven may land where they lay before.
    EXPECT_GT(moved, 20) << "the redeal scatters afresh";
}

// The opening player holds the highest double: player 1 when player 0 holds none, player 0 when
// player 1 holds none, else the holder of the double with the greater top. The opening tile is
// forced: it is the only selectable tile.
TEST_F(GameDeal, OpeningPlayerAndForcedOpeningTile) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> p0, p1;
        int starter;
        std::pair<int, int> opening;
    };
    // Within a case the hands must not overlap, since Pick fails on a tile that is no longer
    // selectable. In the first case 2-2 is picked before 5-5, so opening with the first double
    // picked instead of the highest would fail.
    const std::vector<Case> cases = {
        {"only player 1 holds doubles",
         kNoDoublesA,
         {{2, 2}, {5, 5}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 3}},
         1,
         {5, 5}},
        {"only player 0 holds doubles",
         {{0, 0}, {3, 3}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}},
         kNoDoublesB,
         0,
         {3, 3}},
        {"greater double wins: player 1",
         {{4, 4}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}},
         {{6, 6}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 3}, {2, 4}},
         1,
         {6, 6}},
        {"greater double wins: player 0",
         {{6, 6}, {1, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}},
         {{5, 5}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 3}, {2, 4}},
         0,
         {6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once and will run TearDown once more at the end, so
        // tearing down first keeps the calls paired. Tiles are looked up afterwards, in the new
        // scene.
        TearDown();
        SetUp();
        StartTwoPlayer();
        std::vector<Domino*> p0, p1;
        for (auto [a, b] : c.p0) {
            p0.push_back(T(a, b));
        }
        for (auto [a, b] : c.p1) {
            p1.push_back(T(a, b));
        }
        Pick(p0, p1);
        EXPECT_FALSE(game->selectFirstDominoes);
        EXPECT_EQ(game->playerIndex, c.starter);
        // Names puts a space between tiles, so equality with a single name also proves that
        // exactly one tile is selectable.
        EXPECT_EQ(Names(SelectableTiles()), Name(T(c.opening.first, c.opening.second)));
        // 28 tiles less two hands of seven.
        EXPECT_EQ(game->boneYard.size(), 14u);
        // The boneyard is the tiles in no hand, in table order.
        EXPECT_TRUE(std::is_sorted(game->boneYard.begin(), game->boneYard.end(), [&](Domino* a, Domino* b) {
            return game->GetDominoIndex(a) < game->GetDominoIndex(b);
        }));
    }
}

TEST_F(GameDeal, ResetClearsWhatThePreviousGameLeft) {
    // Leaves hands, a boneyard and a linked three-tile line in place, so that ResetGame has
    // something to clear.
    SetUpPlay(Game::GameMode::onePlayer, Tiles({{1, 2}}), Tiles({{3, 4}}), Tiles({{0, 1}}),
              {{T(6, 6), -1}, {T(6, 2), 0}, {T(6, 5), 0}}, 0);
    for (Domino* d : game->dominoes) {
        // SetUpPlay numbers just the tiles in the hands. Giving every tile a slot makes the -1
        // below prove that the reset writes them all.
        d->slotIndex = 7;
    }
    game->ResetGame();
    for (Domino* d : game->dominoes) {
        EXPECT_EQ(d->slotIndex, -1) << Name(d);
        EXPECT_FALSE(d->topLinked || d->bottomLinked || d->endOfLine) << Name(d);
        EXPECT_EQ(d->direction, Engine::Vector3::zero()) << Name(d);
        // Face down: the tile's up axis points at the table.
        EXPECT_LT((d->transform()->rotation() * Engine::Vector3::up()).y, -0.99f) << Name(d);
    }
    EXPECT_TRUE(game->lineDominoes.empty());
    EXPECT_TRUE(game->boneYard.empty());
    EXPECT_TRUE(game->selectFirstDominoes);
    EXPECT_EQ(game->playerIndex, 0);
}

TEST_F(GameDeal, SetupPlayerTurnsTheCameraOnlyInTwoPlayerGames) {
    struct Case {
        Game::GameMode mode;
        float yawAfterPlayer1;
    };
    for (Case c : {Case{Game::GameMode::onePlayer, 0}, Case{Game::GameMode::multiPlayer, 0},
                   Case{Game::GameMode::twoPlayer, 180}}) {
        game->gameMode = c.mode;
        // Puts the camera back on player 0's side, so a turn made for one mode cannot carry over
        // into the next.
        game->SetCam(0);
        game->SetupPlayer(1);
        EXPECT_NEAR(game->cam->eulerAngles().y, c.yawAfterPlayer1, 1e-3) << static_cast<int>(c.mode);
        EXPECT_GE(game->tapTimer, 2.5f);
        EXPECT_LE(game->tapTimer, 10.0f);
    }
}

}  // namespace
