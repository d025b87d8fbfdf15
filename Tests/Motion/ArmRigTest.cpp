// The arm rig: each animation state poses the hand's bones its own way, cross-fades blend the
// poses, "Tap" returns to "Idle" without a jump, and nothing the animation does moves the hand
// that carries a tile or the forearm that the late pass owns.
#include <cmath>

#include "Tests/Motion/MotionFixture.h"

namespace Motion {
namespace {

class ArmRig : public MotionFixture {
  protected:
    // The curl of player p's fingers, degrees about their local x.
    float Curl(int p) const {
        const Quaternion q = runtime->Find("Fingers" + std::to_string(p))->transform()->localRotation();
        return 2 * std::atan2(q.x, q.w) * Engine::kRad2Deg;
    }
};

TEST_F(ArmRig, EachStatePosesTheFingersAndCrossFadesBlendThem) {
    StartPlay();
    for (int p : {0, 1}) {
        SCOPED_TRACE("player " + std::to_string(p));
        Engine::Animator* anim = game->armAnim[static_cast<size_t>(p)];
        const Vector3 handPos = game->hand[static_cast<size_t>(p)]->localPosition();
        anim->Play("Idle");
        runtime->Frame(0.1);
        const float idle = Curl(p);
        EXPECT_LT(idle, 20.0f);
        anim->Play("Hold");
        runtime->Frame(0.1);
        const float hold = Curl(p);
        EXPECT_GT(hold, 55.0f) << "gripping";
        anim->CrossFade("Place", 0.5f);  // half a second
        runtime->Frame(0.25);
        const float between = Curl(p);
        EXPECT_LT(between, hold - 5) << "half way to Place";
        EXPECT_GT(between, 30.0f);
        runtime->Frame(0.3);
        EXPECT_EQ(anim->CurrentState(), "Place");
        EXPECT_NEAR(Curl(p), 30, 5) << "about to let go";
        EXPECT_EQ(game->hand[static_cast<size_t>(p)]->localPosition(), handPos) << "the hand is never posed";
    }
}

TEST_F(ArmRig, TapLiftsTheFingersAndReturnsToIdleWithoutAJump) {
    StartPlay();
    Engine::Animator* anim = game->armAnim[1];
    anim->Play("Tap");
    float lowest = 90, lastTap = 0, step = 0;
    bool back = false;
    for (int frame = 0; frame < 60 && !back; ++frame) {
        const float before = Curl(1);
        runtime->Frame(1.0 / 60);
        if (anim->CurrentState() == "Tap") {
            lastTap = Curl(1);
            lowest = std::min(lowest, lastTap);
        } else {
            back = true;
            step = std::fabs(Curl(1) - before);
        }
        EXPECT_TRUE(Exactly(game->forearm[1]->localRotation(), Quaternion::identity()))
            << "the forearm rests whatever the animation does";
    }
    ASSERT_TRUE(back) << "Tap returns to Idle";
    EXPECT_LT(lowest, 0) << "the fingers lift off the table";
    EXPECT_LT(step, 3.0f) << "no jump into Idle (last Tap pose " << lastTap << ")";
}

// At the rack the arm stands at the slot plus rackPosOffset with the forearm at 270 degrees;
// "Place" lifts the upper arm so that the hand is on the slot itself.
TEST_F(ArmRig, PlaceLiftsTheHandOntoTheRackSlot) {
    StartPlay();
    for (int p : {0, 1}) {
        game->SetupPlayer(p);
        for (int slot : {0, 1, 2, 9, 20}) {
            game->armAnim[static_cast<size_t>(p)]->Play("Place");
            const Vector3 target = game->GetRackPos(slot);
            game->MoveArm(target + game->rackPosOffset[static_cast<size_t>(p)], 270);
            loop->RunFor(0.45);
            const Vector3 hand = game->hand[static_cast<size_t>(p)]->position();
            EXPECT_TRUE(Near(hand, target, 1e-5f))
                << "player " << p << " slot " << slot << ": slot " << Str(target) << " hand " << Str(hand);
        }
        game->armAnim[static_cast<size_t>(p)]->Play("Idle");
    }
    game->moveArm = false;
}

}  // namespace
}  // namespace Motion
