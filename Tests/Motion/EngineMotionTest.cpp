// The engine pieces the table motion stands on: Euler angles and their order, LookRotation, the
// shorter-arc blend, the camera's projection and screen rays, box colliders and the nearest hit,
// the animation controller's states, cross-fades and one-shot states, the pointer and sounds.
#include <cmath>

#include <gtest/gtest.h>

#include "Engine/Behaviour.h"
#include "Engine/Runtime.h"
#include "Platform/Headless/HeadlessLoop.h"

namespace {

using Engine::Quaternion;
using Engine::Vector3;

std::string Str(Vector3 v) {
    return Engine::ToString(v);
}
// Measures the straight distance between the two points, not each component, and a distance of
// exactly eps still passes.
bool Near(Vector3 a, Vector3 b, float eps = 1e-5f) {
    return (a - b).magnitude() <= eps;
}

// Left-handed, y up: a positive turn about +y takes +z towards +x, and a positive turn about +x
// takes +z down.
TEST(EngineMath, EulerAnglesTurnTheAxesTheTableFrameWay) {
    struct Case {
        Vector3 euler, v, expected;
    };
    // Each row turns about one axis only, so a wrong sign or a swapped axis shows in its own row.
    // The last two add the z axis: a positive turn of 90 takes +x to +y, and 180 turns up into
    // down.
    const Case cases[] = {
        {{0, 90, 0}, Vector3::forward(), Vector3::right()},
        {{0, -90, 0}, Vector3::forward(), Vector3::left()},
        {{0, 180, 0}, Vector3::forward(), Vector3::back()},
        {{90, 0, 0}, Vector3::forward(), {0, -1, 0}},
        {{0, 0, 90}, Vector3::right(), Vector3::up()},
        {{0, 0, 180}, Vector3::up(), {0, -1, 0}},
    };
    for (const Case& c : cases) {
        const Vector3 got = Quaternion::Euler(c.euler) * c.v;
        EXPECT_TRUE(Near(got, c.expected)) << "Euler" << Str(c.euler) << " * " << Str(c.v) << ": expected "
                                           << Str(c.expected) << " got " << Str(got);
    }
}

TEST(EngineMath, EulerAppliesZThenXThenYAndRoundTrips) {
    const Vector3 angles[] = {{30, 40, 50},  {-40, 0, 0},  {40, 360, 0},
                              {0, 123, 180}, {68, 180, 0}, {10, 200, 300}};
    for (Vector3 e : angles) {
        const Quaternion q = Quaternion::Euler(e);
        // In a quaternion product the right-hand factor acts on the vector first, so this order
        // means z, then x, then y. Angles with two or three non-zero parts are needed here, since
        // single-axis turns come out the same in any order.
        const Quaternion composed =
            Quaternion::Euler(0, e.y, 0) * Quaternion::Euler(e.x, 0, 0) * Quaternion::Euler(0, 0, e.z);
        EXPECT_LT(Quaternion::Angle(q, composed), 1e-3f) << "Euler" << Str(e);
        // The rotations are compared, not the angles, because several triples name one rotation: a
        // yaw of 360 may read back as 0, or -40 as 320, without being wrong.
        const Quaternion back = Quaternion::Euler(q.eulerAngles());
        EXPECT_LT(Quaternion::Angle(q, back), 1e-2f) << "Euler" << Str(e) << " -> " << Str(q.eulerAngles());
    }
    // Here the angles themselves matter. (0, 123, 180) is the same rotation as (180, 303, 0), and
    // a reading of that second form would give a yaw of 303 instead of 123.
    const Vector3 faceDown = Quaternion::Euler(0, 123, 180).eulerAngles();
    EXPECT_NEAR(faceDown.y, 123, 1e-3f) << "a face-down tile reads back its yaw: " << Str(faceDown);
}

TEST(EngineMath, LookRotationPointsLocalForwardAlongTheDirectionWithUpKept) {
    // The directions are all level, hence at right angles to up, so up can be kept exactly while
    // forward is aimed. {1, 0, 1} is not of unit length, which is why the expected value is
    // normalised.
    for (Vector3 d :
         {Vector3::forward(), Vector3::back(), Vector3::right(), Vector3::left(), Vector3{1, 0, 1}}) {
        const Quaternion q = Quaternion::LookRotation(d, Vector3::up());
        EXPECT_TRUE(Near(q * Vector3::forward(), d.normalized())) << Str(d);
        EXPECT_TRUE(Near(q * Vector3::up(), Vector3::up())) << Str(d);
    }
    EXPECT_LT(Quaternion::Angle(Quaternion::LookRotation(Vector3::right()), Quaternion::Euler(0, 90, 0)),
              1e-3f);
}

TEST(EngineMath, LerpBlendsAlongTheShorterArcNormalisedAndClamped) {
    // The two yaws lie 20 degrees apart through 0, so half way is no turn at all. Going the long
    // way round would end at 180 instead.
    const Quaternion a = Quaternion::Euler(0, 10, 0), b = Quaternion::Euler(0, 350, 0);
    // A quaternion and its negative are the same rotation, but one of the two has a negative dot
    // product with a. Blending towards both therefore covers the case where the sign must be
    // flipped to stay on the shorter arc.
    const Quaternion negB{-b.x, -b.y, -b.z, -b.w};
    for (Quaternion target : {b, negB}) {
        const Quaternion half = Quaternion::Lerp(a, target, 0.5f);
        EXPECT_LT(Quaternion::Angle(half, Quaternion::identity()), 1e-3f) << Engine::ToString(half);
        EXPECT_NEAR(Quaternion::Dot(half, half), 1, 1e-6f);
    }
    EXPECT_LT(Quaternion::Angle(Quaternion::Lerp(a, b, 2), b), 1e-3f) << "weights above 1 clamp";
    EXPECT_LT(Quaternion::Angle(Quaternion::Lerp(a, b, -1), a), 1e-3f) << "weights below 0 clamp";
    // 270 and -90 are the same forearm pose; 360 is the rest pose.
    EXPECT_LT(Quaternion::Angle(Quaternion::Euler(0, 0, 270), Quaternion::Euler(0, 0, -90)), 1e-3f);
    // By the numbers -90 and 360 are 450 degrees apart, with 135 half way. As rotations 360 equals
    // 0, so the shorter arc is 90 degrees and its middle is -45.
    const Quaternion toRest =
        Quaternion::Lerp(Quaternion::Euler(0, 0, -90), Quaternion::Euler(0, 0, 360), 0.5f);
    EXPECT_LT(Quaternion::Angle(toRest, Quaternion::Euler(0, 0, -45)), 1e-2f) << "the short way back to rest";
}

// A new fixture is built for every test, so no objects, queued input or animation carry over from
// one test to the next.
class EngineScene : public ::testing::Test {
  protected:
    EngineScene() {
        rt.screenSize = {1280, 720};
        Engine::SceneObject* camObj = rt.CreateObject("camera");
        cam = camObj->AddComponent<Engine::Camera>();
        cam->fieldOfView = 60;
        // The camera stands 0.48 above and 0.254 behind the origin and looks down by 68 degrees,
        // so its centre ray meets the plane y = 0 at about z = -0.06.
        camObj->transform()->SetPosition({0, 0.48f, -0.254f});
        camObj->transform()->SetRotation(Quaternion::Euler(68, 0, 0));
        rt.mainCamera = cam;
    }
    Engine::BoxCollider* Box(const char* name, Vector3 pos, Vector3 size,
                             Quaternion rot = Quaternion::identity()) {
        Engine::SceneObject* o = rt.CreateObject(name);
        o->transform()->SetPosition(pos);
        o->transform()->SetRotation(rot);
        auto* box = o->AddComponent<Engine::BoxCollider>();
        // The size is the full extent, not half: a box 0.009 high placed at y = 0.0045 reaches
        // from 0 to 0.009.
        box->size = size;
        return box;
    }
    Engine::Runtime rt;
    Engine::Camera* cam = nullptr;
};

TEST_F(EngineScene, TheScreenCentreRayRunsAlongTheCameraAndScreenPointsRoundTrip) {
    // This is half of the 1280 by 720 screen set in the fixture; a change of that size must change
    // this point too.
    const Engine::Ray centre = cam->ScreenPointToRay({640, 360});
    EXPECT_TRUE(Near(centre.direction, cam->transform()->forward())) << Str(centre.direction);
    const Vector3 points[] = {
        {0, 0, 0}, {0.2f, 0.0045f, 0.15f}, {-0.25f, 0.0386f, -0.2811f}, {0.36f, 0.0245f, 0.15f}};
    for (Vector3 p : points) {
        const Vector3 s = cam->WorldToScreenPoint(p);
        EXPECT_GT(s.z, 0) << Str(p) << " lies in front of the camera";
        EXPECT_TRUE(s.x >= 0 && s.x <= 1280 && s.y >= 0 && s.y <= 720)
            << Str(p) << " on screen at " << Str(s);
        const Engine::Ray ray = cam->ScreenPointToRay({s.x, s.y});
        const Vector3 toP = p - ray.origin;
        // Taking away the part of toP that runs along the ray leaves the part at right angles to
        // it, whose length is the distance from the point to the ray. This holds only for a
        // direction of unit length, which is checked below.
        const Vector3 off = toP - ray.direction * Vector3::Dot(toP, ray.direction);
        EXPECT_LT(off.magnitude(), 1e-5f) << "the ray through " << Str(s) << " passes " << Str(p);
        EXPECT_NEAR(ray.direction.magnitude(), 1, 1e-6f);
    }
    EXPECT_LT(cam->WorldToScreenPoint({0, 0, -0.3f}).y, cam->WorldToScreenPoint({0, 0, 0.2f}).y)
        << "the near side of the table is lower on the screen";
}

TEST_F(EngineScene, ARayCastReturnsTheNearestHitOnTheNearestCollider) {
    // The table's top face is at y = -0.05 + 0.05 = 0 and the tile's at 0.009, so a ray straight
    // down through the origin crosses both boxes and must report the tile.
    Engine::BoxCollider* table = Box("table", {0, -0.05f, 0}, {1.6f, 0.1f, 1.6f});
    Engine::BoxCollider* tile = Box("tile", {0, 0.0045f, 0}, {0.025f, 0.009f, 0.05f});
    Engine::BoxCollider* turned =
        Box("turned", {0.2f, 0.0045f, 0}, {0.025f, 0.009f, 0.05f}, Quaternion::Euler(0, 90, 0));
    const Engine::Ray down{{0, 1, 0}, {0, -1, 0}};
    Engine::RaycastHit hit;
    ASSERT_TRUE(rt.Raycast(down, &hit));
    EXPECT_EQ(hit.collider, tile);
    EXPECT_TRUE(Near(hit.point, {0, 0.009f, 0})) << "the tile's top face: " << Str(hit.point);
    // The ray starts at y = 1 and stops at the top face: 1 - 0.009 = 0.991.
    EXPECT_NEAR(hit.distance, 0.991f, 1e-5f);

    // The turned tile is 0.05 long along x: a ray 0.02 off its centre in x hits it, in z misses it.
    ASSERT_TRUE(rt.Raycast({{0.22f, 1, 0}, {0, -1, 0}}, &hit));
    EXPECT_EQ(hit.collider, turned);
    // Both offsets of 0.02 lie between the half width 0.0125 and the half length 0.025. If the
    // box's rotation were ignored, the ray before this one would miss the tile and this one would
    // hit it.
    ASSERT_TRUE(rt.Raycast({{0.2f, 1, 0.02f}, {0, -1, 0}}, &hit));
    EXPECT_EQ(hit.collider, table);
    EXPECT_TRUE(Near(hit.point, {0.2f, 0, 0.02f})) << Str(hit.point);

    tile->gameObject()->SetActive(false);
    ASSERT_TRUE(rt.Raycast(down, &hit));
    EXPECT_EQ(hit.collider, table) << "inactive objects are not hit";
    // The table top is 1 away from the ray's start, beyond the limit of 0.5.
    EXPECT_FALSE(rt.Raycast(down, &hit, 0.5f)) << "nothing within the distance";
    EXPECT_FALSE(rt.Raycast({{0, 1, 0}, {0, 1, 0}}, &hit)) << "pointing away";
}

// What the update pass sees of the pointer, frame by frame.
struct PointerWatch : Engine::Behaviour {
    std::vector<std::pair<bool, bool>> seen;  // down in this frame, held
    Engine::Vector2 position{};
    // The pointer is sampled inside the frame, because a press can be seen only there: once the
    // frame returns, GetPointerDown is false again.
    void Update() override {
        seen.emplace_back(runtime().input().GetPointerDown(), runtime().input().GetPointer());
        position = runtime().input().pointerPosition();
    }
};

TEST_F(EngineScene, ThePointerIsDownOnlyInTheFrameThatDeliversThePress) {
    auto* watch = rt.CreateObject("watch")->AddComponent<PointerWatch>();
    rt.QueuePointerDown({100, 200});
    rt.Frame(0.01);
    rt.Frame(0.01);
    rt.QueuePointerUp({100, 200});
    rt.Frame(0.01);
    // Both events are queued before one frame. The press must still be seen even though the
    // pointer is already up, so that a very short tap is not lost; this gives the last expected
    // pair, down but not held.
    rt.QueuePointerDown({300, 400});
    rt.QueuePointerUp({300, 400});
    rt.Frame(0.01);
    const std::vector<std::pair<bool, bool>> expected = {
        {true, true}, {false, true}, {false, false}, {true, false}};
    EXPECT_EQ(watch->seen, expected) << "press, hold, release, then a press and release within one frame";
    EXPECT_EQ(watch->position, (Engine::Vector2{300, 400}));
    EXPECT_FALSE(rt.input().GetPointerDown()) << "after the frame the press is over";
}

// The frame asks every component whether it is active in the hierarchy; the answer must follow
// every change of an active flag or a parent at once.
TEST_F(EngineScene, ActiveInHierarchyFollowsFlagsAndParentsAtOnce) {
    Engine::SceneObject* root = rt.CreateObject("root");
    Engine::SceneObject* mid = rt.CreateObject("mid", root->transform());
    Engine::SceneObject* leaf = rt.CreateObject("leaf", mid->transform());
    Engine::SceneObject* other = rt.CreateObject("other");
    EXPECT_TRUE(leaf->activeInHierarchy());
    // The flags of mid and leaf stay set; only the root's is cleared, so their answers must come
    // from walking up the parents.
    root->SetActive(false);
    EXPECT_FALSE(leaf->activeInHierarchy()) << "a parent's flag";
    EXPECT_FALSE(mid->activeInHierarchy());
    // The root is still inactive here, so the move alone has to bring the leaf back.
    leaf->transform()->SetParent(other->transform());
    EXPECT_TRUE(leaf->activeInHierarchy()) << "moved under an active parent";
    other->SetActive(false);
    EXPECT_FALSE(leaf->activeInHierarchy());
    other->SetActive(true);
    leaf->SetActive(false);
    EXPECT_FALSE(leaf->activeInHierarchy()) << "its own flag";
    EXPECT_FALSE(leaf->activeSelf());
    leaf->SetActive(true);
    // The root must be switched on before the final check, or the leaf would be inactive again
    // under its old parent.
    root->SetActive(true);
    leaf->transform()->SetParent(mid->transform());
    EXPECT_TRUE(leaf->activeInHierarchy());
}

TEST_F(EngineScene, AnAudioSourcePlaysAtItsPitch) {
    auto* s = rt.CreateObject("sound")->AddComponent<Engine::AudioSource>();
    s->pitch = 1.2f;
    s->Play();
    EXPECT_EQ(s->playCount(), 1);
    EXPECT_FLOAT_EQ(s->lastPitch(), 1.2f);
    s->PlayDelayed(0.1f);
    EXPECT_TRUE(rt.IsAnimating()) << "a delayed sound needs frames";
    // The loop runs 0.15 s, past the delay of 0.1 s, so the second play has started and nothing is
    // left waiting.
    Platform::Headless::HeadlessLoop loop(rt, 0.05f);
    loop.RunFor(0.15);
    EXPECT_EQ(s->playCount(), 2);
    EXPECT_FALSE(rt.IsAnimating());
}

// Adds an animator with four states to the scene. The pose callback counts its calls and keeps the
// latest transition progress, so tests can tell when the rig was posed and with what blend.
class AnimatorTest : public EngineScene {
  protected:
    AnimatorTest() {
        anim = rt.CreateObject("arm")->AddComponent<Engine::Animator>();
        // A state is given by name, length in seconds, whether it loops, and the state that
        // follows it. The order of adding fixes the indices that the tests use: Idle 0, Hold 1,
        // Place 2, Tap 3.
        anim->AddState({"Idle", 2.0f, true, ""});
        anim->AddState({"Hold", 1.0f, true, ""});
        anim->AddState({"Place", 1.0f, true, ""});
        anim->AddState({"Tap", 0.8f, false, "Idle"});
        anim->onPose = [this](const Engine::Animator& a) {
            ++poses;
            lastProgress = a.TransitionProgress();
        };
    }
    Engine::Animator* anim = nullptr;
    int poses = 0;
    float lastProgress = 0;
};

TEST_F(AnimatorTest, PlaySwitchesAtOnceAndPosesTheRig) {
    anim->Play("Hold");
    EXPECT_EQ(anim->CurrentState(), "Hold");
    EXPECT_EQ(anim->CurrentStateIndex(), 1);
    EXPECT_FALSE(anim->IsInTransition());
    // No frame has run yet, so this one pose comes from Play itself.
    EXPECT_EQ(poses, 1) << "the pose follows at once";
    rt.Frame(0.25);
    EXPECT_EQ(poses, 2) << "and every frame";
    EXPECT_NEAR(anim->NormalizedTime(), 0.25f, 1e-6f);
    rt.Frame(1.0);
    // Hold is 1 s long and has run 0.25 + 1.0 = 1.25 s, which wraps to 0.25.
    EXPECT_NEAR(anim->NormalizedTime(), 0.25f, 1e-5f) << "a looping state keeps its time within a loop";
}

// A cross-fade lasts its normalised length times the current state's length; it blends towards
// the new state, which then becomes current.
TEST_F(AnimatorTest, CrossFadeBlendsOverAFractionOfTheCurrentStatesLength) {
    anim->Play("Hold");  // 1 s long
    anim->CrossFade("Place", 0.5f);
    EXPECT_TRUE(anim->IsInTransition());
    EXPECT_EQ(anim->NextState(), "Place");
    EXPECT_EQ(anim->NextStateIndex(), 2);
    EXPECT_TRUE(rt.IsAnimating()) << "a transition needs frames";
    rt.Frame(0.25);
    // The fade lasts 0.5 of Hold's 1 s, so 0.25 s is half of it. Place has run the same 0.25 s of
    // its own 1 s, which gives the 0.25 below.
    EXPECT_NEAR(lastProgress, 0.5f, 1e-6f);
    EXPECT_NEAR(anim->NextNormalizedTime(), 0.25f, 1e-6f);
    EXPECT_EQ(anim->CurrentState(), "Hold");
    rt.Frame(0.25);
    EXPECT_FALSE(anim->IsInTransition());
    EXPECT_EQ(anim->CurrentState(), "Place");
    // Place began with the fade and not at its end, so it is already 0.5 s into its 1 s when it
    // becomes current.
    EXPECT_NEAR(anim->NormalizedTime(), 0.5f, 1e-6f) << "the new state ran during the fade";
    EXPECT_FALSE(rt.IsAnimating());

    anim->Play("Idle");  // 2 s long: 0.25 of it is 0.5 s
    anim->CrossFade("Hold", 0.25f);
    // At 0.4 s the fade is still short of its 0.5 s. Had the length been taken from Hold, the new
    // state, it would have ended at 0.25 s.
    rt.Frame(0.4);
    EXPECT_TRUE(anim->IsInTransition());
    rt.Frame(0.1);
    EXPECT_EQ(anim->CurrentState(), "Hold");
    EXPECT_EQ(anim->PlayCount("Hold"), 2) << "one Play and one CrossFade";
}

// A cross-fade begun during another starts from the mix that shows, so the weights never jump,
// and they always sum to 1.
TEST_F(AnimatorTest, AnInterruptedCrossFadeBlendsOnFromTheMixThatShows) {
    anim->Play("Hold");              // 1 s long
    anim->CrossFade("Place", 0.5f);  // 0.5 s
    rt.Frame(0.2);
    const float hold = anim->Weight(1), place = anim->Weight(2);
    // 0.2 s of a 0.5 s fade is 0.4, so Place weighs 0.4 and Hold the remaining 0.6.
    EXPECT_NEAR(hold, 0.6f, 1e-5f);
    EXPECT_NEAR(place, 0.4f, 1e-5f);
    anim->CrossFade("Idle", 0.25f);  // of Hold, still the current state: 0.25 s
    EXPECT_NEAR(anim->Weight(1), hold, 1e-6f) << "no jump when the fade is interrupted";
    EXPECT_NEAR(anim->Weight(2), place, 1e-6f);
    EXPECT_EQ(anim->Weight(0), 0);
    rt.Frame(0.125);
    // 0.125 s is half of the new 0.25 s fade. Idle therefore has 0.5, and the mix it started from
    // is scaled by the other half: Hold 0.6 to 0.3, Place 0.4 to 0.2.
    EXPECT_NEAR(anim->Weight(0), 0.5f, 1e-5f);
    EXPECT_NEAR(anim->Weight(1), 0.3f, 1e-5f);
    EXPECT_NEAR(anim->Weight(2), 0.2f, 1e-5f);
    // Place has run since the first fade began: 0.2 + 0.125 = 0.325 s of its 1 s. The interruption
    // neither stops nor restarts it.
    EXPECT_NEAR(anim->StateNormalizedTime(2), 0.325f / 1.0f, 1e-5f) << "a state that shows runs on";
    rt.Frame(0.2);
    EXPECT_EQ(anim->CurrentState(), "Idle");
    // The second fade has had 0.325 s, more than its 0.25 s, so the weights are exactly 1 and 0
    // and no rest of the old mix remains.
    EXPECT_EQ(anim->Weight(0), 1);
    EXPECT_EQ(anim->Weight(1) + anim->Weight(2) + anim->Weight(3), 0);
}

TEST_F(AnimatorTest, TapPlaysOnceAndReturnsToIdle) {
    anim->Play("Tap");
    Platform::Headless::HeadlessLoop loop(rt, 0.1f);
    loop.SetJumping(false);
    // Tap lasts 0.8 s, so it is still current after 0.7 s.
    loop.RunFor(0.7);
    EXPECT_EQ(anim->CurrentState(), "Tap");
    loop.RunFor(0.2);
    EXPECT_EQ(anim->CurrentState(), "Idle");
    // 0.9 s have passed in all, 0.1 s more than Tap lasts. Idle takes over that 0.1 s of its own 2
    // s, hence 0.05; starting it from zero would lose time at the change.
    EXPECT_NEAR(anim->NormalizedTime(), 0.1f / 2.0f, 1e-4f) << "Idle starts with the time left over";
    EXPECT_EQ(anim->PlayCount("Tap"), 1);
}

}  // namespace
