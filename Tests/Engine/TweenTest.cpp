// Tweens by named parameters: delays, targets per axis, easing ends, punches returning home.
#include <gtest/gtest.h>

#include "Engine/Runtime.h"
#include "Engine/Tween.h"
#include "Platform/Headless/HeadlessLoop.h"

namespace {
using Engine::EaseType;
using Engine::Vector3;
using Engine::Tween::Hash;

// The delay comes before the duration: the move runs from 0.25 s to 0.75 s and the object stays
// put until then.
TEST(Tweens, MoveWaitsForItsDelayThenReachesItsTargetOnTime) {
    Engine::Runtime rt;
    Engine::SceneObject* o = rt.CreateObject("o");
    o->transform()->SetPosition({1, 2, 3});
    rt.tweens().MoveTo(o, Hash("position", Vector3{0, 0.6f, 0}, "time", 0.5f, "delay", 0.25f, "easeType",
                               EaseType::easeInOutSine));
    Platform::Headless::HeadlessLoop loop(rt, 0.05f);
    loop.RunFor(0.25);
    EXPECT_EQ(o->transform()->position(), (Vector3{1, 2, 3}));
    loop.RunFor(0.25);
    Vector3 mid = o->transform()->position();
    // At 0.5 s half of the move's time is over, so y is midway between 2 and 0.6, which is 1.3.
    EXPECT_NEAR(mid.y, 1.3f, 1e-3) << "sine ease in-out is half way at half time";
    loop.RunFor(0.3);
    // The comparison is exact: the tween must set its target at the end, not merely come close to
    // it.
    EXPECT_EQ(o->transform()->position(), (Vector3{0, 0.6f, 0}));
    EXPECT_FALSE(rt.tweens().Active());
}

TEST(Tweens, ScaleKeepsTheAxesItIsNotGivenAndElasticEndsExactly) {
    Engine::Runtime rt;
    Engine::SceneObject* o = rt.CreateObject("panel");
    // z already has its final value of 1 and is not named in the tween, so a missing axis treated
    // as zero would show.
    o->transform()->SetLocalScale({0, 0, 1});
    rt.tweens().ScaleTo(o, Hash("x", 1.0f, "y", 1.0f, "time", 1.0f, "easeType", EaseType::easeOutElastic));
    Platform::Headless::HeadlessLoop loop(rt);
    loop.RunFor(0.2);
    EXPECT_GT(o->transform()->localScale().x, 0.5f);
    loop.RunFor(1.0);
    EXPECT_EQ(o->transform()->localScale(), (Vector3{1, 1, 1}));
}

TEST(Tweens, APunchShakesAndReturnsTheObjectWhereItWas) {
    Engine::Runtime rt;
    Engine::SceneObject* o = rt.CreateObject("cam");
    o->transform()->SetPosition({0, 0.6f, 0});
    rt.tweens().PunchPosition(o, Hash("y", 0.075f, "time", 0.2f));
    Platform::Headless::HeadlessLoop loop(rt, 0.01f);
    float peak = 0;
    // 25 steps of 0.01 s cover the 0.2 s punch and a little more, so the last position is the one
    // after it has ended.
    for (int i = 0; i < 25; ++i) {
        loop.RunFor(0.01);
        peak = std::max(peak, std::abs(o->transform()->position().y - 0.6f));
    }
    EXPECT_GT(peak, 0.02f);
    EXPECT_NEAR(o->transform()->position().y, 0.6f, 1e-6);
}

TEST(Tweens, RotateTakesTheShorterWayPerAxis) {
    Engine::Runtime rt;
    Engine::SceneObject* o = rt.CreateObject("cam");
    // Only x has to turn, from 68 to 90 degrees; y is already at its target of 180.
    o->transform()->SetEulerAngles({68, 180, 0});
    rt.tweens().RotateTo(
        o, Hash("x", 90.0f, "y", 180.0f, "z", 0.0f, "time", 0.5f, "easeType", EaseType::easeInOutSine));
    Platform::Headless::HeadlessLoop loop(rt);
    loop.RunFor(0.6);
    Vector3 fwd = o->transform()->rotation() * Vector3::forward();
    // Pitched by 90 degrees, the object looks straight down. Forward alone would not show a wrong
    // heading, so up is checked too: the pitch brings it to +z and the 180 degree yaw turns it to
    // -z.
    EXPECT_LT(fwd.y, -0.999f);
    Vector3 up = o->transform()->rotation() * Vector3::up();
    EXPECT_NEAR(up.z, -1, 1e-3);
}

}  // namespace
