// The world: table, tiles, arm rigs, camera, trophy and sounds.
#include <string>

#include "Scene/SceneBuilder.h"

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

void BuildArms(Builder& b, Game* game) {
    for (int p = 0; p < 2; ++p) {
        const float side = p == 0 ? 1.0f : -1.0f;
        SceneObject* armObj = b.Object("Arm" + std::to_string(p), nullptr);
        armObj->transform()->SetPosition(game->armIdlePos[p]);
        armObj->transform()->SetRotation(Quaternion::Euler(0, p == 0 ? 0 : 180, 0));
        auto* anim = armObj->AddComponent<Engine::Animator>();
        anim->AddState({"Idle", 2.0f, true, ""});
        anim->AddState({"Hold", 1.0f, true, ""});
        anim->AddState({"Place", 1.0f, true, ""});
        anim->AddState({"Tap", 0.8f, false, "Idle"});
        auto* r = armObj->AddComponent<Engine::Renderer>();
        r->mesh = "upper-arm";
        r->materials.push_back({p == 0 ? game->blue : game->orange, Color::black(), "sleeve"});

        // The shoulder turns the forearm's bending axis (its local z) to the vertical, so a turn of
        // the forearm by A about its z is a turn by A about world +y. Its place below the arm root
        // and the hand's place along the forearm fit the arm offsets of the transfer code:
        // hand = arm - (0, 0.095, c) - R(A) (a, 0, b).
        SceneObject* shoulder = b.Object("Shoulder" + std::to_string(p), armObj->transform());
        shoulder->transform()->SetPosition(game->armIdlePos[p] + Vector3{0, -0.095f, 0.222135f * side});
        shoulder->transform()->SetRotation(Quaternion::Euler(-90, 0, 0));
        SceneObject* forearm = b.Object("Forearm" + std::to_string(p), shoulder->transform());
        auto* fr = forearm->AddComponent<Engine::Renderer>();
        fr->mesh = "forearm";
        fr->materials.push_back({Color{0.93f, 0.76f, 0.62f, 1}, Color::black(), "skin"});
        SceneObject* hand = b.Object("Hand" + std::to_string(p), forearm->transform());
        hand->transform()->SetPosition(shoulder->transform()->position() +
                                       Vector3{-0.03f * side, 0, 0.283445f * side});
        hand->transform()->SetRotation(Quaternion::identity());
        auto* hr = hand->AddComponent<Engine::Renderer>();
        hr->mesh = "hand";
        hr->materials.push_back({Color{0.93f, 0.76f, 0.62f, 1}, Color::black(), "skin"});

        game->arm[p] = armObj->transform();
        game->armAnim[p] = anim;
        game->forearm[p] = forearm->transform();
        game->hand[p] = hand->transform();
        armObj->SetActive(false);
    }
}

void BuildWorld(Builder& b, Game* game) {
    SceneObject* camObj = b.Object("Main Camera", nullptr);
    auto* cam = camObj->AddComponent<Engine::Camera>();
    cam->fieldOfView = 60;
    b.rt.mainCamera = cam;
    b.built.camera = cam;
    game->cam = camObj->transform();
    game->SetCam(0);

    SceneObject* trophy = b.Object("Trophy", nullptr, {0, 0.12f, 0});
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
