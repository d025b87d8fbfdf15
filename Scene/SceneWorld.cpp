// The world: table, tiles, arm rigs, camera, trophy and sounds.
#include <cmath>
#include <limits>
#include <string>

#include "Scene/SceneBuilder.h"
#include "Scene/TableFraming.h"

using Engine::Color;
using Engine::Quaternion;
using Engine::SceneObject;
using Engine::Vector3;

namespace Scene {

void BuildTable(Builder& b) {
    SceneObject* table = b.Object("Table", nullptr);
    auto* r = table->AddComponent<Engine::Renderer>();
    r->mesh = "table";
    r->materials.push_back({Color{0.05f, 0.35f, 0.18f, 1}, Color::black(), "felt"});
    // The collider's top face is the table plane y = 0.
    auto* box = table->AddComponent<Engine::BoxCollider>();
    box->center = {0, -0.05f, 0};
    box->size = {1.6f, 0.1f, 1.6f};
    b.built.table = table->transform();
}

void BuildRacks(Builder& b, Game* game) {
    // Each player's rack stands on the table under the centre slot, its front towards its player.
    for (int p = 0; p < 2; ++p) {
        const Vector3 slot = game->refPos[static_cast<size_t>(p)];
        SceneObject* rack = b.Object("Rack" + std::to_string(p), nullptr, {slot.x, 0, slot.z});
        rack->transform()->SetRotation(Quaternion::Euler(0, p == 0 ? 0 : 180, 0));
        auto* r = rack->AddComponent<Engine::Renderer>();
        r->mesh = "rack";
        r->materials.push_back({Color{0.42f, 0.24f, 0.13f, 1}, Color::black(), "wood"});
    }
}

void BuildTiles(Builder& b, Game* game) {
    int index = 0;
    for (int a = 0; a <= 6; ++a) {
        for (int c = a; c <= 6; ++c) {
            SceneObject* o = b.Object("Domino " + std::to_string(a) + "-" + std::to_string(c), nullptr);
            auto* r = o->AddComponent<Engine::Renderer>();
            r->mesh = "domino";
            // Material 0 is the face with the pips (texture names the two numbers), 1 the body.
            r->materials.push_back(
                {Color::white(), Color::black(), "pips-" + std::to_string(a) + "-" + std::to_string(c)});
            r->materials.push_back({Color::white(), Color::black(), "ivory"});
            auto* box = o->AddComponent<Engine::BoxCollider>();
            box->size = {kTileWidth, kTileThickness, kTileLength};
            auto* d = o->AddComponent<Domino>();
            d->gameScript = game;
            d->top = a;
            d->bottom = c;
            d->dominoMats = {&r->materials[0], &r->materials[1]};
            // Tiles start stacked under the table until the first deal scatters them.
            o->transform()->SetPosition({0, -0.1f, 0});
            game->dominoes[static_cast<size_t>(index)] = d;
            b.built.tiles[static_cast<size_t>(index)] = d;
            ++index;
        }
    }
}

namespace {

// The pose of the arm's animated bones: the finger curl about the fingers' local x, the thumb's
// turn towards the palm about its local z and the knuckles' tilt, in degrees, and how far the
// upper arm is lifted towards the rack (0 to 1).
struct ArmPose {
    float fingers = 0, thumb = 0, knuckles = 0, lift = 0;
};

// The arm's animation states, in the order the rig adds them.
enum ArmState { kIdle, kHold, kPlace, kTap, kArmStates };

// The pose of state `state` at normalised time t. Looping states repeat over [0, 1); "Tap"
// plays once and ends on the pose "Idle" starts with, so its return to "Idle" does not jump.
ArmPose StatePose(int state, float t) {
    const float wave = std::sin(2 * Engine::kPi * t);
    switch (state) {
        case kHold:
            return {62 + 3 * wave, 48, 10, 0};  // gripping a tile
        case kPlace:
            return {30 + 4 * wave, 22, 4, 1};  // at the rack, about to let go
        case kTap: {
            // Two taps of the fingers on the table while the player waits.
            const float lift = std::fabs(std::sin(2 * Engine::kPi * Engine::Mathf::Clamp01(t)));
            return {12 - 34 * lift, 8, -6 * lift, 0};
        }
        default:
            return {12 + 4 * wave, 8, 0, 0};  // "Idle": the fingers breathe
    }
}

// A turn by `degrees` about one local axis (0 x, 2 z).
Quaternion AboutAxis(int axis, float degrees) {
    const float h = degrees * Engine::kDeg2Rad * 0.5f;
    const float sn = std::sin(h), cs = std::cos(h);
    return axis == 0 ? Quaternion{sn, 0, 0, cs} : Quaternion{0, 0, sn, cs};
}

// The bones the arm's animation poses, and the pose: the states' poses mixed by their weights.
struct ArmRig {
    Engine::Transform* upperArm = nullptr;
    Engine::Transform* fingers = nullptr;
    Engine::Transform* thumb = nullptr;
    Engine::Transform* knuckles = nullptr;
    Vector3 rackLift;  // the upper arm's offset, in the arm's frame, when fully lifted
    // The pose last written: a bone whose angle stays keeps its turn, which is then not worked
    // out again (most states hold the thumb and knuckles still). Nothing else poses these bones.
    mutable ArmPose shown{kNaN, kNaN, kNaN, kNaN};
    static constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

    void Apply(const Engine::Animator& a) const {
        ArmPose pose;
        float total = 0;
        float weights[kArmStates];
        a.Weights(weights, kArmStates);
        for (int i = 0; i < kArmStates; ++i) {
            const float w = weights[i];
            if (w <= 0) {
                continue;
            }
            const ArmPose s = StatePose(i, a.StateNormalizedTime(i));
            pose.fingers += w * s.fingers;
            pose.thumb += w * s.thumb;
            pose.knuckles += w * s.knuckles;
            pose.lift += w * s.lift;
            total += w;
        }
        if (total <= 0) {
            pose = StatePose(kIdle, 0);
        }
        if (!Engine::SameBits(pose.lift, shown.lift)) {
            upperArm->SetLocalPosition(rackLift * pose.lift);
        }
        if (!Engine::SameBits(pose.fingers, shown.fingers)) {
            fingers->SetLocalRotation(AboutAxis(0, pose.fingers));
        }
        if (!Engine::SameBits(pose.thumb, shown.thumb)) {
            thumb->SetLocalRotation(AboutAxis(2, pose.thumb));
        }
        if (!Engine::SameBits(pose.knuckles, shown.knuckles)) {
            knuckles->SetLocalRotation(AboutAxis(0, pose.knuckles));
        }
        shown = pose;
    }
};

}  // namespace

// The arm rig of each player:
//
//   Arm{p}          root, moved in the world by the arm travel; its animation controller has the
//   |               states "Idle" (1 s loop), "Hold" (1 s loop), "Place" (0.7 s loop) and "Tap"
//   |               (0.8 s, once, then "Idle")
//   +- UpperArm{p}  renderer "upper-arm"; "Place" lifts it from the root by the rack lift below
//      +- Shoulder{p}  0.095 below the root and 0.222135 towards the table; turned so that the
//         |            forearm's bending axis, its local z, is the world vertical
//         +- Forearm{p}  bends by A about its local z, a turn by A about world +y; the late pass
//            |           owns its local rotation (rest at zero), so nothing animates it
//            +- Hand{p}  0.283445 along the forearm and 0.03 to the side: unlifted, with the
//               |        forearm at A, the hand is at arm - (0, 0.095, c) - R(A) (a, 0, b), the
//               |        table point the transfer aims at; faces its player's far side (yaw 0 or
//               |        180); a carried tile is its child; never posed itself
//               +- Knuckles{p}  tilted by the animation
//               |  +- Fingers{p}  curled by the animation
//               +- Thumb{p}     turned towards the palm by the animation
//
// (a, b, c) is (0.03, -0.283445, -0.222135) for player 0 and its negation for player 1. At the
// rack the arm stands at the slot plus rackPosOffset with the forearm at 270 degrees; the rack
// lift is what takes the hand from there onto the slot, so a tile is taken from and set on its
// slot by the hand itself. The state lengths make every fade finish before the hand lets go:
// "Place" (0.5 of "Idle", 0.5 s) before the release on the rack and before the grip at the rack,
// "Hold" (0.65 of "Place", 0.455 s) before the release on the table. The animation poses the
// upper arm, knuckles, fingers and thumb in step 4 of every frame, mixing the states' poses by
// their cross-fade weights; it never moves Arm, Shoulder, Forearm or Hand.
void BuildArms(Builder& b, Game* game) {
    for (int p = 0; p < 2; ++p) {
        const float side = p == 0 ? 1.0f : -1.0f;
        const Quaternion armRot = Quaternion::Euler(0, p == 0 ? 0 : 180, 0);
        SceneObject* armObj = b.Object("Arm" + std::to_string(p), nullptr);
        armObj->transform()->SetPosition(game->armIdlePos[p]);
        armObj->transform()->SetRotation(armRot);
        auto* anim = armObj->AddComponent<Engine::Animator>();
        anim->AddState({"Idle", 1.0f, true, ""});  // in the order of ArmState
        anim->AddState({"Hold", 1.0f, true, ""});
        anim->AddState({"Place", 0.7f, true, ""});
        anim->AddState({"Tap", 0.8f, false, "Idle"});

        SceneObject* upperArm = b.Object("UpperArm" + std::to_string(p), armObj->transform());
        // The arm in its player's colour, the mitten a lighter shade of it.
        const Color colour = p == 0 ? game->blue : game->orange;
        const Color mitten = Color::Lerp(colour, Color::white(), 0.35f);
        auto* r = upperArm->AddComponent<Engine::Renderer>();
        r->mesh = "upper-arm";
        r->materials.push_back({colour, Color::black(), "sleeve"});
        SceneObject* shoulder = b.Object("Shoulder" + std::to_string(p), upperArm->transform());
        shoulder->transform()->SetPosition(game->armIdlePos[p] + Vector3{0, -0.095f, 0.222135f * side});
        shoulder->transform()->SetRotation(Quaternion::Euler(-90, 0, 0));
        SceneObject* forearm = b.Object("Forearm" + std::to_string(p), shoulder->transform());
        auto* fr = forearm->AddComponent<Engine::Renderer>();
        fr->mesh = "forearm";
        fr->materials.push_back({colour, Color::black(), "sleeve"});
        SceneObject* hand = b.Object("Hand" + std::to_string(p), forearm->transform());
        const Vector3 reach{0.03f * side, 0, -0.283445f * side};  // (a, 0, b)
        hand->transform()->SetPosition(shoulder->transform()->position() - reach);
        // Each hand faces its player's table side; the tile turn reads only its yaw modulo 180.
        hand->transform()->SetRotation(Quaternion::Euler(0, p == 0 ? 0 : 180, 0));
        auto* hr = hand->AddComponent<Engine::Renderer>();
        hr->mesh = "hand";
        hr->materials.push_back({mitten, Color::black(), "mitten"});

        // The unlifted hand at the rack, relative to the slot; the lift undoes it.
        const Vector3 handAtRack = game->rackPosOffset[p] - Vector3{0, 0.095f, -0.222135f * side} -
                                   Quaternion::AngleAxis(270, Vector3::up()) * reach;
        ArmRig rig;
        rig.upperArm = upperArm->transform();
        rig.rackLift = Quaternion::Inverse(armRot) * -handAtRack;

        // The bones the animation poses, in the hand's frame: local +z points over the table.
        SceneObject* knuckles =
            b.Object("Knuckles" + std::to_string(p), hand->transform(), {0, 0.004f, 0.012f});
        SceneObject* fingers = b.Object("Fingers" + std::to_string(p), knuckles->transform(), {0, 0, 0.018f});
        SceneObject* thumb = b.Object("Thumb" + std::to_string(p), hand->transform(), {0.014f, 0, 0.004f});
        for (SceneObject* bone : {fingers, thumb}) {
            auto* br = bone->AddComponent<Engine::Renderer>();
            br->mesh = bone == fingers ? "fingers" : "thumb";
            br->materials.push_back({mitten, Color::black(), "mitten"});
        }
        rig.knuckles = knuckles->transform();
        rig.fingers = fingers->transform();
        rig.thumb = thumb->transform();
        anim->onPose = [rig](const Engine::Animator& a) { rig.Apply(a); };
        rig.Apply(*anim);

        game->arm[p] = armObj->transform();
        game->armAnim[p] = anim;
        game->forearm[p] = forearm->transform();
        game->hand[p] = hand->transform();
        armObj->SetActive(false);
    }
}

void BuildWorld(Builder& b, Game* game) {
    BuildRacks(b, game);
    SceneObject* camObj = b.Object("Main Camera", nullptr);
    auto* cam = camObj->AddComponent<Engine::Camera>();
    cam->fieldOfView = 60;
    cam->farClipPlane = 20;
    // A tall screen is as wide as the table's near side allows: seen more from above and from a
    // little farther, the line and the far side grow by a third, the player's rack stays its size.
    cam->uprightTilt = 0.5f;
    cam->uprightDistance = 1.3f;
    // Everything a player must see, on every screen shape: the scatter and the line (inside
    // +-0.235), both racks with their standing tiles (+-0.31 along x, to +-0.318 along z, up to
    // 0.07), and the boneyard's rows out to x = 0.385.
    for (float x : {-0.31f, 0.39f}) {
        for (float y : {0.0f, 0.07f}) {
            for (float z : {-0.318f, 0.318f}) {
                cam->frame.push_back({x, y, z});
            }
        }
    }
    camObj->AddComponent<TableFraming>(game, cam, cam->frame);
    b.rt.mainCamera = cam;
    b.built.camera = cam;
    game->cam = camObj->transform();
    game->SetCam(0);

    // The trophy stands on the table's free side, between the racks' ends and clear of the line
    // (which keeps within +-0.235) and of the boneyard (on the other side).
    SceneObject* trophy = b.Object("Trophy", nullptr, {-0.25f, 0.06f, 0});
    trophy->transform()->SetLocalScale({0, 0, 0});
    auto* tr = trophy->AddComponent<Engine::Renderer>();
    tr->mesh = "trophy";
    tr->materials.push_back({Color{1, 0.8f, 0.2f, 1}, Color{0.2f, 0.15f, 0, 1}, "gold"});
    game->trophy = trophy->transform();

    SceneObject* sounds = b.Object("DominoSound", nullptr);
    for (const char* clip : {"pickup-table", "pickup-rack", "place-table", "place-rack"}) {
        sounds->AddComponent<Engine::AudioSource>()->clip = clip;
    }
    game->dominoSound = sounds->transform();
    game->gameObject()->AddComponent<Engine::AudioSource>()->clip = "win";
    game->gameObject()->AddComponent<Engine::AudioSource>()->clip = "emoji";
}

}  // namespace Scene
