// The arm operations and the two transfers: forearm angles and the hand's reach, the easing
// curves, the sounds' pitch, and the pick-up and place-down sequences step by step with their
// timing, the tile hanging on the hand, its release exactly at its target and the hand-over.
#include <algorithm>
#include <cmath>

#include "Tests/Motion/MotionFixture.h"

namespace Motion {
namespace {

struct Placements : GameObserver {
    struct Placed {
        Domino* tile;
        double t;
        Vector3 pos;
        Quaternion rot;
    };
    std::vector<Placed> placed;
    void OnPlacementDone(Domino* tile) override {
        placed.push_back(
            {tile, tile->runtime().time(), tile->transform()->position(), tile->transform()->rotation()});
    }
};

class Transfer : public MotionFixture {
  protected:
    // The deal is on and player 0 picks: the tiles lie scattered.
    void StartDeal() {
        game->gameMode = Game::GameMode::onePlayer;
        game->isMenu = false;
        game->gameFinished = false;
        for (Engine::Transform* a : game->arm) {
            a->gameObject()->SetActive(true);
        }
        game->ResetGame();
    }
    // Runs frames until game time t.
    void RunTo(double t) {
        loop->RunUntil([&] { return runtime->time() >= t - 1e-9; }, 60);
    }
};

// f runs from 0 at z = -0.21 to 1 at z = 0.21 (clamped); the forearm angle is -90 (1 - f) for
// player 0 and -90 f for player 1, and the arm goes 0.095 above the point.
TEST_F(Transfer, TheForearmAngleFollowsHowFarAcrossTheTableThePointIs) {
    struct Case {
        int player;
        float z, angle;
    };
    const Case cases[] = {
        {0, -0.3f, -90}, {0, -0.21f, -90}, {0, 0, -45}, {0, 0.21f, 0},   {0, 0.3f, 0},
        {1, -0.3f, 0},   {1, -0.21f, 0},   {1, 0, -45}, {1, 0.21f, -90}, {1, 0.3f, -90},
    };
    StartPlay();
    for (const Case& c : cases) {
        game->playerIndex = c.player;
        const Vector3 pos{0.05f, 0.0045f, c.z};
        game->MoveArmToTablePosition(pos);
        const Quaternion expected = Quaternion::Euler(0, 0, c.angle);
        EXPECT_TRUE(SameRotation(game->forearmRotTo, expected, 1e-3f))
            << "player " << c.player << " z " << c.z << ": expected angle " << c.angle << " got "
            << Str(game->forearmRotTo);
        EXPECT_NEAR(game->armPosTo.y, pos.y + 0.095f, 1e-6f) << "player " << c.player << " z " << c.z;
        EXPECT_TRUE(game->moveArm);
        EXPECT_EQ(game->armPosTimer, 0);
    }
    game->moveArm = false;
}

// With the rig's bones, the arm offsets put the hand exactly on the table point once the travel
// is over, wherever the point is and whoever reaches for it.
TEST_F(Transfer, TheHandReachesTheTablePoint) {
    const Vector3 points[] = {{0, 0.0045f, -0.21f},   {0, 0.0045f, 0.21f},    {0.15f, 0.0045f, 0},
                              {-0.2f, 0.0045f, 0.1f}, {0.3f, 0.0245f, 0.15f}, {0.36f, 0.0245f, -0.03f}};
    StartPlay();
    for (int player : {0, 1}) {
        game->SetupPlayer(player);
        for (Vector3 p : points) {
            game->MoveArmToTablePosition(p);
            loop->RunFor(0.45);
            const Vector3 hand = game->hand[player]->position();
            EXPECT_TRUE(Near(hand, p, 1e-5f))
                << "player " << player << ": point " << Str(p) << " hand " << Str(hand);
        }
    }
    game->moveArm = false;
}

TEST_F(Transfer, EasingCurvesStartAndEndOnTheirValuesAndBackCurvesOvershoot) {
    struct Case {
        const char* curve;
        float v, expected;
    };
    const Case cases[] = {
        {"EaseInOutSine", 0, 2},
        {"EaseInOutSine", 0.5f, 3},
        {"EaseInOutSine", 1, 4},
        {"easeInBack", 0, 2},
        {"easeInBack", 1, 4},
        {"easeInBack", 0.5f, 2.0f + 2 * 0.25f * (2.70158f * 0.5f - 1.70158f)},
        {"easeOutBack", 0, 2},
        {"easeOutBack", 1, 4},
        {"easeOutBack", 0.5f, 2.0f + 2 * (0.25f * (2.70158f * -0.5f + 1.70158f) + 1)},
    };
    for (const Case& c : cases) {
        const std::string curve = c.curve;
        const float got = curve == "EaseInOutSine" ? Game::EaseInOutSine(2.0f, 4.0f, c.v)
                          : curve == "easeInBack"  ? Game::easeInBack(2, 4, c.v)
                                                   : Game::easeOutBack(2, 4, c.v);
        EXPECT_NEAR(got, c.expected, 1e-5f) << curve << "(2, 4, " << c.v << ")";
    }
    EXPECT_LT(Game::easeInBack(0, 1, 0.3f), 0) << "pulls back before it goes";
    EXPECT_GT(Game::easeOutBack(0, 1, 0.7f), 1) << "overshoots before it settles";
    const Vector3 mid = Game::EaseInOutSine(Vector3{0, 0, 0}, Vector3{2, -2, 4}, 0.5f);
    EXPECT_TRUE(Near(mid, Vector3{1, -1, 2}, 1e-6f)) << Str(mid);
}

TEST_F(Transfer, EachSoundPlaysAtTheTileWithItsOwnPitchBetweenOneAndOneAndAQuarter) {
    StartPlay();
    game->targetDomino = T(3, 3);
    T(3, 3)->transform()->SetPosition({0.1f, 0.0045f, -0.05f});
    float lo = 2, hi = 0;
    for (int i = 0; i < 200; ++i) {
        Engine::AudioSource* s = i % 2 ? game->placeOnTable : game->pickupFromRack;
        const int before = s->playCount();
        game->PlaySound(s);
        EXPECT_EQ(s->playCount(), before + 1);
        lo = std::min(lo, s->lastPitch());
        hi = std::max(hi, s->lastPitch());
    }
    EXPECT_GE(lo, 1.0f);
    EXPECT_LE(hi, 1.25f);
    EXPECT_GT(hi - lo, 0.2f) << "pitches spread over the range";
    EXPECT_EQ(game->dominoSound->position(), (Vector3{0.1f, 0.0045f, -0.05f}));
}

// The pick-up: the tile hangs on the hand from step 3 (0.685 s) to step 5 (1.225 s), is released
// exactly on its rack slot, keeps being turned to the rack rotation after the release, and the
// sequence reaches its decision 1.825 s after it starts; the hand itself is never posed.
TEST_F(Transfer, APickUpCarriesTheTileToItsSlotAndDecidesAfter1825Milliseconds) {
    StartDeal();
    Domino* tile = T(2, 4);
    const Vector3 handLocal = game->hand[0]->localPosition();
    const Quaternion handRot = game->hand[0]->localRotation();
    const int holds = game->armAnim[0]->PlayCount("Hold"), places = game->armAnim[0]->PlayCount("Place"),
              idles = game->armAnim[0]->PlayCount("Idle");
    const int lifted = game->pickupFromTable->playCount(), set = game->placeOnRack->playCount();
    const double t0 = runtime->time();
    game->DominoSelected(tile);
    EXPECT_TRUE(game->moveArm) << "the arm sets off at once";

    RunTo(t0 + 0.5);
    EXPECT_TRUE(game->rotateDomino) << "the tile turns on the table between steps 2 and 3";
    RunTo(t0 + 1.1);
    EXPECT_EQ(tile->transform()->parent(), game->hand[0]) << "carried between steps 3 and 5";
    EXPECT_TRUE(Near(tile->transform()->localPosition(), Vector3::zero(), 1e-4f))
        << "the hand took the tile where it lay: " << Str(tile->transform()->localPosition());
    EXPECT_FALSE(game->rotateDomino);
    EXPECT_TRUE(game->rotateDomino2);
    EXPECT_EQ(tile->slotIndex, 0);
    RunTo(t0 + 1.2);
    EXPECT_TRUE(Near(tile->transform()->position(), game->refPos[0], 1e-4f))
        << "the hand brings the tile onto its slot: " << Str(tile->transform()->position());
    RunTo(t0 + 1.3);
    EXPECT_EQ(tile->transform()->parent(), nullptr) << "released in step 5";
    EXPECT_EQ(tile->transform()->position(), game->refPos[0]) << "exactly on slot 0";
    // The turn still holds the tile after the release.
    tile->transform()->SetRotation(Quaternion::identity());
    runtime->Frame(1.0 / 60);
    EXPECT_TRUE(SameRotation(tile->transform()->rotation(), game->dominoRackRot[0]))
        << "the turn keeps applying until step 6: " << Str(tile->transform()->rotation());

    ASSERT_TRUE(loop->RunUntil([&] { return !game->moveArm; }, 10));
    EXPECT_NEAR(runtime->time() - t0, 1.825, 1e-5) << "the pick-up's decision step";
    EXPECT_EQ(tile->transform()->position(), game->refPos[0]);
    EXPECT_TRUE(SameRotation(tile->transform()->rotation(), game->dominoRackRot[0]))
        << Str(tile->transform()->rotation());
    EXPECT_EQ(game->armAnim[0]->PlayCount("Hold"), holds + 1);
    EXPECT_EQ(game->armAnim[0]->PlayCount("Place"), places + 1);
    EXPECT_EQ(game->armAnim[0]->PlayCount("Idle"), idles + 1);
    EXPECT_EQ(game->pickupFromTable->playCount(), lifted + 1);
    EXPECT_EQ(game->placeOnRack->playCount(), set + 1);
    EXPECT_EQ(game->hand[0]->localPosition(), handLocal) << "the animation never moves the hand";
    EXPECT_TRUE(Exactly(game->hand[0]->localRotation(), handRot)) << Str(game->hand[0]->localRotation());
    EXPECT_TRUE(Near(game->arm[0]->position(), game->armIdlePos[0], 1e-6f)) << "the arm is back at rest";

    // The end of the pick-up hands over to the deal: the same player picks again.
    EXPECT_TRUE(game->showSelection);
    EXPECT_FALSE(tile->isSelectable);
    StopAndSettle();
}

// The placement: the opening double by player 0 comes to rest at the centre with yaw 90 and the
// sequence reaches its decision 1.885 s after it starts; the computer's reply lies on its side.
TEST_F(Transfer, APlacementLaysTheTileOnTheLineAndDecidesAfter1885Milliseconds) {
    StartPlay();
    Placements seen;
    game->observer = &seen;
    game->playerDominoes[0] = {T(6, 6), T(1, 2)};
    game->playerDominoes[1] = {T(6, 5), T(0, 0)};
    for (int p = 0; p < 2; ++p) {
        game->SetupPlayer(p);
        for (Domino* d : game->playerDominoes[static_cast<size_t>(p)]) {
            game->targetDomino = d;
            d->transform()->SetPosition(game->GetNextRackPos());
            d->transform()->SetRotation(game->dominoRackRot[static_cast<size_t>(p)]);
        }
    }
    game->boneYard = {T(3, 4)};
    game->SetupPlayer(0);
    const double t0 = runtime->time();
    game->DominoSelected(T(6, 6));
    EXPECT_TRUE(game->moveArm);
    EXPECT_EQ(T(6, 6)->slotIndex, -1) << "the slot is given up at once";
    EXPECT_TRUE(game->lineDominoes.empty()) << "the tile joins the line when the arm sets off for the table";
    RunTo(t0 + 0.7);
    EXPECT_EQ(game->lineDominoes.size(), 1u);
    EXPECT_EQ(T(6, 6)->transform()->parent(), game->hand[0]);
    EXPECT_TRUE(Near(T(6, 6)->transform()->localPosition(), Vector3::zero(), 1e-4f))
        << "the hand took the tile where it stood: " << Str(T(6, 6)->transform()->localPosition());
    RunTo(t0 + 1.28);
    EXPECT_TRUE(Near(T(6, 6)->transform()->position(), Vector3{0, 0.0045f, 0}, 1e-4f))
        << "the hand lowers the tile onto its place: " << Str(T(6, 6)->transform()->position());

    ASSERT_TRUE(loop->RunUntil([&] { return seen.placed.size() >= 2; }, 30));
    EXPECT_NEAR(seen.placed[0].t - t0, 1.885, 1e-5) << "the placement's decision step";
    EXPECT_EQ(seen.placed[0].pos, (Vector3{0, 0.0045f, 0}));
    EXPECT_TRUE(SameRotation(seen.placed[0].rot, Quaternion::Euler(0, 90, 0))) << Str(seen.placed[0].rot);
    EXPECT_EQ(T(6, 6)->transform()->parent(), nullptr);

    EXPECT_EQ(seen.placed[1].tile, T(6, 5)) << "the computer answers with its only fitting tile";
    EXPECT_TRUE(Near(seen.placed[1].pos, Vector3{0, 0.0045f, 0.0375f}, 1e-7f)) << Str(seen.placed[1].pos);
    EXPECT_EQ(T(6, 5)->direction, Vector3::forward());
    EXPECT_EQ(T(6, 6)->direction, Vector3::back());
    // 5-6 joined by its 6, its bottom: the top half points away from the double, along the line.
    EXPECT_FALSE(T(6, 5)->topLinked);
    EXPECT_TRUE(Near(seen.placed[1].rot * Vector3::forward(), Vector3::forward(), 1e-5f))
        << Str(seen.placed[1].rot);
    StopAndSettle();
}

// Seen frame by frame at 60 Hz, a carried tile never jumps: the hand takes it where it lies and
// sets it down where it belongs, so neither the grip nor the release moves it more than a frame
// of slow motion does.
TEST_F(Transfer, ACarriedTileNeverJumpsWhenTakenOrSetDown) {
    loop->SetJumping(false);
    auto watch = [&](Domino* tile, double seconds) {
        float gripStep = 0, maxStep = 0;
        Vector3 last = tile->transform()->position();
        bool attached = false;
        const double end = runtime->time() + seconds;
        while (runtime->time() < end) {
            loop->Tick();
            const Vector3 now = tile->transform()->position();
            const float step = Vector3::Distance(now, last);
            const bool isAttached = tile->transform()->parent() != nullptr;
            if (isAttached != attached) {
                gripStep = std::max(gripStep, step);
            }
            maxStep = std::max(maxStep, step);
            attached = isAttached;
            last = now;
        }
        EXPECT_LT(gripStep, 0.005f) << "the tile jumps when taken or set down";
        EXPECT_LT(maxStep, 0.05f) << "a frame of arm travel";
    };
    StartDeal();
    {
        SCOPED_TRACE("a pick-up from the table to the rack");
        Domino* tile = T(1, 4);
        game->DominoSelected(tile);
        watch(tile, 1.9);
    }
    StopAndSettle();

    StartPlay();
    game->playerDominoes[0] = {T(6, 6)};
    game->targetDomino = T(6, 6);
    T(6, 6)->transform()->SetPosition(game->GetNextRackPos());
    T(6, 6)->transform()->SetRotation(game->dominoRackRot[0]);
    game->playerDominoes[1] = {T(0, 1)};
    {
        SCOPED_TRACE("a placement from the rack to the line");
        game->DominoSelected(T(6, 6));
        watch(T(6, 6), 1.95);
    }
    StopAndSettle();
}

}  // namespace
}  // namespace Motion
