#include "Scene/SceneLook.h"

#include <string>

#include "Engine/SceneObject.h"
#include "Scene/DoubleSixScene.h"
#include "Scene/SceneArt.h"
#include "Scene/SceneMeshes.h"

namespace Scene {

using Engine::MaterialLook;
using Engine::MeshLook;
using Engine::Quaternion;
using Engine::Vector3;

namespace {

// An arm bone's capsule, from the bone to its first child (the next joint), resting on the table:
// both ends are raised along the world's up by the radius.
Engine::MeshData ArmCapsule(const Engine::SceneObject& o, bool upper) {
    const Engine::Transform* child = o.transform()->GetChild(0);
    const float r0 = upper ? 0.017f : 0.0135f, r1 = upper ? 0.0135f : 0.0105f;
    const Vector3 up = Quaternion::Inverse(o.transform()->rotation()) * Vector3{0, 1, 0};
    const Vector3 to = child ? child->localPosition() : Vector3{0, 0, 0.1f};
    return CapsuleMesh(up * (upper ? 0.0f : r0), to + up * (upper ? r1 : r1 + 0.003f), r0, r1);
}

}  // namespace

Engine::RenderTable RenderLook() {
    Engine::RenderTable t;
    t.meshes["domino"] = {[] { return DominoMesh(kTileWidth, kTileThickness, kTileLength); }, {}, true};
    // Felt far past everything in play, so that no shape of screen shows the table's edge; it
    // takes shadows, casts none.
    t.meshes["table"] = {[] { return TableMesh(3.0f); }, {}, false};
    t.meshes["rack"] = {[] { return RackMesh(0.62f); }, {}, true};
    t.meshes["hand"] = {PalmMesh, {}, true};
    t.meshes["fingers"] = {FingersMesh, {}, true};
    t.meshes["thumb"] = {ThumbMesh, {}, true};
    t.meshes["trophy"] = {TrophyMesh, {}, true};
    t.meshes["upper-arm"] = {{}, [](const Engine::SceneObject& o) { return ArmCapsule(o, true); }, true};
    t.meshes["forearm"] = {{}, [](const Engine::SceneObject& o) { return ArmCapsule(o, false); }, true};

    t.pictures["felt"] = {[] { return FeltTexture(256); }, true, 1000};
    t.pictures["wood"] = {[] { return WoodTexture(256); }, true, 1000};
    // Few mipmap levels: smaller ones would blur neighbouring faces into each other.
    t.pictures["tile-faces"] = {[] { return FaceAtlas(96); }, false, 4};

    MaterialLook felt;
    felt.picture = "felt";
    felt.specular = 0.02f;
    felt.shininess = 8;
    t.materials["felt"] = felt;
    MaterialLook ivory;
    ivory.tint = {0.953f, 0.925f, 0.863f};
    ivory.specular = 0.45f;
    ivory.shininess = 70;
    t.materials["ivory"] = ivory;
    // A tile's face, "pips-A-B", in either order of its numbers.
    for (int a = 0; a <= 6; ++a) {
        for (int b = 0; b <= 6; ++b) {
            MaterialLook face;
            face.picture = "tile-faces";
            face.specular = 0.45f;
            face.shininess = 70;
            const int cell = FaceCell(a, b);
            const float cw = 1.0f / kFaceColumns, ch = 1.0f / kFaceRows;
            face.pictureRect = {static_cast<float>(cell % kFaceColumns) * cw,
                                static_cast<float>(cell / kFaceColumns) * ch, cw, ch};
            t.materials["pips-" + std::to_string(a) + "-" + std::to_string(b)] = face;
        }
    }
    MaterialLook gold;
    gold.specular = 1.2f;
    gold.shininess = 40;
    gold.metal = true;
    t.materials["gold"] = gold;
    MaterialLook wood;
    wood.picture = "wood";
    wood.pictureRect = {0, 0, 4, 1};
    wood.specular = 0.25f;
    wood.shininess = 30;
    t.materials["wood"] = wood;
    // Cloth and skin: matte.
    MaterialLook matte;
    matte.specular = 0.08f;
    matte.shininess = 10;
    t.materials["sleeve"] = matte;
    t.materials["mitten"] = matte;
    return t;
}

}  // namespace Scene
