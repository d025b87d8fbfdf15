// The rack slots, the lowest free slot and its reuse, the face-down scatter and the boneyard rows.
#include <algorithm>
#include <cmath>

#include "Tests/Motion/MotionFixture.h"

namespace Motion {
namespace {

class RackBoneyard : public MotionFixture {};

// Slot k lies 0.0275 x ((k + 1) / 2) from the rack's centre: odd slots to the player's right
// (+x for player 0, -x for player 1), even slots from 2 on to the left.
TEST_F(RackBoneyard, RackSlotsAlternateRightAndLeftOfTheCentre) {
    struct Case {
        int player, slot;
        float dx;
    };
    const Case cases[] = {
        {0, 0, 0},        {0, 1, 0.0275f}, {0, 2, -0.0275f}, {0, 3, 0.055f},
        {0, 4, -0.055f},  {0, 19, 0.275f}, {0, 20, -0.275f}, {1, 0, 0},
        {1, 1, -0.0275f}, {1, 2, 0.0275f}, {1, 3, -0.055f},  {1, 20, 0.275f},
    };
    StartPlay();
    for (const Case& c : cases) {
        game->playerIndex = c.player;
        const Vector3 got = game->GetRackPos(c.slot);
        const Vector3 expected = game->refPos[c.player] + Vector3{c.dx, 0, 0};
        EXPECT_TRUE(Near(got, expected, 1e-6f)) << "player " << c.player << " slot " << c.slot
                                                << ": expected " << Str(expected) << " got " << Str(got);
    }
}

TEST_F(RackBoneyard, RoundTakesHalvesAwayFromZero) {
    const std::pair<float, int> cases[] = {{0, 0}, {1, 1}, {2.5f, 3}, {2.49f, 2}, {10, 10}, {-0.5f, -1}};
    for (auto [a, expected] : cases) {
        EXPECT_EQ(Game::Round(a), expected) << "Round(" << a << ")";
    }
}

// The lowest slot that no tile of the hand holds is taken; a slot given up is free again.
TEST_F(RackBoneyard, TheNextSlotIsTheLowestFreeOneAndAFreedSlotIsReused) {
    for (int player : {0, 1}) {
        SCOPED_TRACE("player " + std::to_string(player));
        StartPlay(Game::GameMode::onePlayer, player);
        auto take = [&](Domino* d) {
            game->playerDominoes[player].push_back(d);
            game->targetDomino = d;
            return game->GetNextRackPos();
        };
        EXPECT_TRUE(Near(take(T(0, 1)), game->refPos[player], 1e-6f));
        take(T(0, 2));
        take(T(0, 3));
        EXPECT_EQ(T(0, 1)->slotIndex, 0);
        EXPECT_EQ(T(0, 2)->slotIndex, 1);
        EXPECT_EQ(T(0, 3)->slotIndex, 2);
        const float right = player == 0 ? 1.0f : -1.0f;
        EXPECT_TRUE(Near(game->GetRackPos(1), game->refPos[player] + Vector3{0.0275f * right, 0, 0}, 1e-6f));

        // The tile in slot 1 is laid: it leaves the hand and its slot.
        auto& hand = game->playerDominoes[player];
        hand.erase(std::find(hand.begin(), hand.end(), T(0, 2)));
        T(0, 2)->slotIndex = -1;
        const Vector3 drawn = take(T(4, 5));
        EXPECT_EQ(T(4, 5)->slotIndex, 1) << "the freed slot 1 is the lowest free one";
        EXPECT_TRUE(Near(drawn, game->GetRackPos(1), 1e-7f));
        EXPECT_TRUE(Near(take(T(5, 5)), game->GetRackPos(3), 1e-7f));
        EXPECT_EQ(T(5, 5)->slotIndex, 3);
    }
}

TEST_F(RackBoneyard, AFullRackGivesTheZeroVectorAndLeavesTheSlotAlone) {
    StartPlay();
    for (int k = 0; k < 21; ++k) {
        game->playerDominoes[0].push_back(game->dominoes[static_cast<size_t>(k)]);
        game->dominoes[static_cast<size_t>(k)]->slotIndex = k;
    }
    game->targetDomino = game->dominoes[21];
    game->playerDominoes[0].push_back(game->dominoes[21]);
    EXPECT_EQ(game->GetNextRackPos(), Vector3::zero());
    EXPECT_EQ(game->dominoes[21]->slotIndex, -1);
}

// Only entries before `index` count, and only those closer than 0.055.
TEST_F(RackBoneyard, IsNearOtherObjectsLooksOnlyAtEarlierEntries) {
    const std::vector<Vector3> p = {
        {0, 0.0045f, 0}, {0.06f, 0.0045f, 0}, {0.05f, 0.0045f, 0.02f}, {0, 0.0045f, 0.03f}};
    struct Case {
        int index;
        bool near;
        const char* why;
    };
    const Case cases[] = {
        {0, false, "the first entry has nothing before it"},
        {1, false, "0.06 from entry 0"},
        {2, true, "0.022 from entry 1"},
        {3, true, "0.03 from entry 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Game::IsNearOtherObjects(c.index, p), c.near) << "index " << c.index << ": " << c.why;
    }
    const std::vector<Vector3> later = {{0, 0.0045f, 0}, {0.3f, 0, 0}, {0.01f, 0, 0}};
    EXPECT_FALSE(Game::IsNearOtherObjects(1, later)) << "a later entry does not count";
}

// Every reset scatters all 28 tiles face down at y = 0.0045 within [-0.21, 0.21] in x and z, any
// two at least 0.055 apart, each with its own yaw.
TEST_F(RackBoneyard, TheScatterLiesFaceDownWithinBoundsAndSpacedApart) {
    StartPlay();
    for (int deal = 0; deal < 25; ++deal) {
        SCOPED_TRACE("deal " + std::to_string(deal));
        game->ResetGame();
        float minGap = 1;
        std::vector<float> yaws;
        for (size_t i = 0; i < game->dominoes.size(); ++i) {
            const Engine::Transform* t = game->dominoes[i]->transform();
            const Vector3 p = t->position();
            ASSERT_EQ(p.y, 0.0045f) << "tile " << i;
            ASSERT_TRUE(p.x >= -0.21f && p.x <= 0.21f && p.z >= -0.21f && p.z <= 0.21f)
                << "tile " << i << Str(p);
            ASSERT_TRUE(Near(t->rotation() * Vector3::up(), -Vector3::up(), 1e-5f))
                << "face down " << Str(t->rotation());
            yaws.push_back(t->eulerAngles().y);
            for (size_t j = 0; j < i; ++j) {
                minGap = std::min(minGap, Vector3::Distance(p, game->dominoes[j]->transform()->position()));
            }
            EXPECT_EQ(game->dominoes[i]->slotIndex, -1);
            EXPECT_EQ(game->dominoes[i]->direction, Vector3::zero());
        }
        EXPECT_GE(minGap, 0.055f);
        std::sort(yaws.begin(), yaws.end());
        EXPECT_LT(std::unique(yaws.begin(), yaws.end()) - yaws.begin(), 29);
        EXPECT_GT(yaws.back() - yaws.front(), 90.0f) << "yaws spread over the circle";
    }
}

// Online, every reset takes the host's positions and yaws, so a redeal lays the same scatter.
TEST_F(RackBoneyard, OnlineEveryResetTakesTheHostsScatter) {
    StartPlay();
    game->multiplayerDominoPositions = game->ArrangePositions();
    game->multiplayerDominoRotations.clear();
    for (int i = 0; i < Game::kTileCount; ++i) {
        game->multiplayerDominoRotations.push_back(static_cast<float>(i) * 12.5f);
    }
    game->gameMode = Game::GameMode::multiPlayer;
    for (int deal = 0; deal < 2; ++deal) {
        game->ResetGame();
        for (size_t i = 0; i < game->dominoes.size(); ++i) {
            const Engine::Transform* t = game->dominoes[i]->transform();
            EXPECT_EQ(t->position(), game->multiplayerDominoPositions[i]) << "deal " << deal << " tile " << i;
            const Quaternion expected = Quaternion::Euler(0, game->multiplayerDominoRotations[i], 180);
            EXPECT_TRUE(SameRotation(t->rotation(), expected))
                << "deal " << deal << " tile " << i << ": expected " << Str(expected) << " got "
                << Str(t->rotation());
        }
    }
    game->gameMode = Game::GameMode::onePlayer;
}

// The 14 tiles left after the deal lie face down in table order in rows along z: ten at x = 0.3
// (z = 0, 0.03, -0.03, ..., 0.15), four at x = 0.36, all at y = 0.0245 with yaw 90.
TEST_F(RackBoneyard, TheBoneyardLiesInTwoRowsInTableOrder) {
    StartPlay();
    for (int i = 0; i < 14; ++i) {
        game->playerDominoes[static_cast<size_t>(i % 2)].push_back(
            game->dominoes[static_cast<size_t>(2 * i)]);
    }
    game->SetupBoneYard();
    ASSERT_EQ(game->boneYard.size(), 14u);
    const float zs[] = {0,     0.03f,  -0.03f, 0.06f, -0.06f, 0.09f,  -0.09f,
                        0.12f, -0.12f, 0.15f,  0,     0.03f,  -0.03f, 0.06f};
    for (size_t k = 0; k < 14; ++k) {
        Domino* d = game->boneYard[k];
        EXPECT_EQ(d, game->dominoes[2 * k + 1]) << "table order";
        const Vector3 expected{k < 10 ? 0.3f : 0.36f, 0.0245f, zs[k]};
        const Vector3 got = d->transform()->position();
        EXPECT_TRUE(Near(got, expected, 1e-6f))
            << "boneyard tile " << k << ": expected " << Str(expected) << " got " << Str(got);
        EXPECT_TRUE(SameRotation(d->transform()->rotation(), Quaternion::Euler(0, 90, 180)))
            << "boneyard tile " << k << Str(d->transform()->rotation());
    }
}

}  // namespace
}  // namespace Motion
