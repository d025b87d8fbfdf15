// The frame driver: the tap turned into a chosen tile (nothing at 0.025 or farther, the nearer of
// two, the earlier on a tie, only selectable tiles, only while tiles are offered), the blinking
// highlight, the waiting icon, the idle arm's fidget, the trophy, the emojis, the forearms' rest,
// the tile turns along the shorter arc, the tile colours and the camera.
#include <cmath>

#include "Engine/Haptics.h"
#include "Engine/UiLayout.h"
#include "Tests/Motion/MotionFixture.h"

namespace Motion {
namespace {

using Engine::Color;

struct Chosen : GameObserver {
    std::vector<Domino*> tiles;
    void OnSelect(Domino* tile, const char*, const std::vector<Domino*>&) override { tiles.push_back(tile); }
};

std::string ColorStr(Color c) {
    return Engine::ToString(c);
}
bool NearColor(Color a, Color b) {
    return std::fabs(a.r - b.r) < 1e-5f && std::fabs(a.g - b.g) < 1e-5f && std::fabs(a.b - b.b) < 1e-5f &&
           std::fabs(a.a - b.a) < 1e-5f;
}

class FrameDriver : public MotionFixture {
  protected:
    void SetUp() override {
        MotionFixture::SetUp();
        game->observer = &chosen;
    }
    // The deal is on; every tile lies hidden under the table except those placed by the case.
    void ArrangeDeal(const std::vector<std::pair<Domino*, Vector3>>& placed,
                     const std::vector<Domino*>& offered) {
        game->StopAllCoroutines();
        game->gameMode = Game::GameMode::onePlayer;
        game->isMenu = false;
        game->gameFinished = false;
        game->ResetGame();
        game->SetCam(0);
        // A centred lens, so that a tap half-way between two tiles is an exact tie.
        runtime->mainCamera->frame.clear();
        for (size_t i = 0; i < game->dominoes.size(); ++i) {
            game->dominoes[i]->transform()->SetPosition({static_cast<float>(i) * 0.03f - 0.4f, -0.5f, 0});
        }
        for (auto [tile, pos] : placed) {
            tile->transform()->SetPosition(pos);
            tile->transform()->SetRotation(Quaternion::Euler(0, 0, 180));  // long axis along z, face down
        }
        game->EnableSelection(Color::red(), offered);
        chosen.tiles.clear();
    }
    // A press and release at the screen point of a world point, delivered in the next frame.
    void Tap(Vector3 world) {
        const Vector3 s = runtime->mainCamera->WorldToScreenPoint(world);
        runtime->QueuePointerDown({s.x, s.y});
        runtime->QueuePointerUp({s.x, s.y});
        runtime->Frame(1.0 / 60);
    }
    // Where the tap ray through the screen point of `world` first hits the scene.
    Engine::RaycastHit HitFor(Vector3 world) {
        const Vector3 s = runtime->mainCamera->WorldToScreenPoint(world);
        Engine::RaycastHit hit;
        EXPECT_TRUE(runtime->Raycast(runtime->mainCamera->ScreenPointToRay({s.x, s.y}), &hit));
        return hit;
    }
    Chosen chosen;
};

// A tap chooses, among the selectable tiles whose centre is closer than 0.025 to the hit point,
// the nearest; a tile replaces the kept one only when strictly nearer, so the earlier tile in the
// table wins a tie.
TEST_F(FrameDriver, ATapChoosesTheNearestSelectableTileCloserThan25Millimetres) {
    const float h = 0.0045f;  // a lying tile's centre height above the table
    const float at0249 = std::sqrt(0.0249f * 0.0249f - h * h), at0251 = std::sqrt(0.0251f * 0.0251f - h * h);
    Domino* a = T(0, 5);  // earlier in the table than b
    Domino* b = T(1, 1);
    struct Case {
        const char* name;
        Vector3 aPos, bPos;
        bool bSelectable;
        Vector3 tap;          // a point on the table or on a tile
        float tableDistance;  // expected distance from the hit on the table to a's centre; 0: not checked
        Domino* expected;
    };
    const Case cases[] = {
        {"on a tile's face", {0, h, 0}, {0.3f, h, 0.1f}, true, {0, 2 * h, 0.01f}, 0, a},
        {"0.0249 from the only tile", {0, h, 0}, {0.3f, h, 0.1f}, true, {at0249, 0, 0}, 0.0249f, a},
        {"0.0251 from the only tile", {0, h, 0}, {0.3f, h, 0.1f}, true, {at0251, 0, 0}, 0.0251f, nullptr},
        {"nearer the right one", {-0.02f, h, 0}, {0.02f, h, 0}, true, {0.004f, 0, 0}, 0, b},
        {"nearer the left one", {-0.02f, h, 0}, {0.02f, h, 0}, true, {-0.004f, 0, 0}, 0, a},
        {"a tie, earlier on the left", {-0.02f, h, 0}, {0.02f, h, 0}, true, {0, 0, 0}, 0, a},
        {"a tie, earlier on the right", {0.02f, h, 0}, {-0.02f, h, 0}, true, {0, 0, 0}, 0, a},
        {"the nearer one is not offered", {-0.02f, h, 0}, {0.02f, h, 0}, false, {0.004f, 0, 0}, 0, a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrangeDeal({{a, c.aPos}, {b, c.bPos}},
                    c.bSelectable ? std::vector<Domino*>{a, b} : std::vector<Domino*>{a});
        if (c.tableDistance > 0) {
            const Engine::RaycastHit hit = HitFor(c.tap);
            ASSERT_EQ(hit.collider->transform(), built->table) << "the tap ray reaches the table";
            ASSERT_NEAR(Vector3::Distance(hit.point, c.aPos), c.tableDistance, 2e-6f) << Str(hit.point);
        }
        Tap(c.tap);
        ASSERT_LE(chosen.tiles.size(), 1u);
        Domino* got = chosen.tiles.empty() ? nullptr : chosen.tiles[0];
        EXPECT_EQ(got, c.expected) << "tap at " << Str(c.tap) << ": expected " << Name(c.expected) << " got "
                                   << Name(got);
    }
    game->StopAllCoroutines();
}

// On a small screen a tile is narrower than a finger: a tap that lands beside a selectable tile,
// beyond its reach on the table but within 24 CSS pixels of its centre on the screen, takes it;
// one farther out takes nothing.
TEST_F(FrameDriver, ATapBesideATileWithinHalfAThumbOnTheScreenTakesIt) {
    Domino* a = T(2, 4);
    const std::vector<Vector3> framed = runtime->mainCamera->frame;  // the whole table, as in play
    for (float density : {1.0f, 3.0f}) {
        runtime->screenSize = {390 * density, 844 * density};
        runtime->screenDensity = density;
        for (auto [offset, taken] : {std::pair{20.0f, true}, std::pair{30.0f, false}}) {
            SCOPED_TRACE("density " + std::to_string(density) + ", " + std::to_string(offset) +
                         " CSS pixels");
            ArrangeDeal({{a, {0, 0.0045f, 0}}}, {a});
            runtime->mainCamera->frame = framed;
            const Vector3 c = runtime->mainCamera->WorldToScreenPoint(a->transform()->position());
            const Engine::Vector2 p{c.x + offset * density, c.y};
            Engine::RaycastHit hit;
            ASSERT_TRUE(runtime->Raycast(runtime->mainCamera->ScreenPointToRay(p), &hit));
            ASSERT_GT(Vector3::Distance(hit.point, a->transform()->position()), 0.025f)
                << "the tap lies beyond the tile's reach on the table";
            runtime->QueuePointerDown(p);
            runtime->QueuePointerUp(p);
            runtime->Frame(1.0 / 60);
            EXPECT_EQ(chosen.tiles.size(), taken ? 1u : 0u);
        }
    }
    game->StopAllCoroutines();
}

TEST_F(FrameDriver, ATapDoesNothingWhileNoTileIsOfferedNorWhenThePointerIsOnlyHeld) {
    Domino* a = T(2, 3);
    ArrangeDeal({{a, {0, 0.0045f, 0}}}, {a});
    game->showSelection = false;
    Tap({0, 0.009f, 0});
    EXPECT_TRUE(chosen.tiles.empty()) << "no selection, no choice";

    ArrangeDeal({{a, {0, 0.0045f, 0}}}, {a});
    const Vector3 s = runtime->mainCamera->WorldToScreenPoint({0, 0.009f, 0});
    runtime->QueuePointerDown({s.x, s.y});
    runtime->Frame(1.0 / 60);
    ASSERT_EQ(chosen.tiles.size(), 1u);
    game->EnableSelection(Color::red(), {a});
    runtime->Frame(1.0 / 60);
    runtime->Frame(1.0 / 60);
    EXPECT_EQ(chosen.tiles.size(), 1u) << "a held pointer is not a new tap";
    runtime->QueuePointerUp({s.x, s.y});
    game->StopAllCoroutines();
}

// With the interface taking taps (as in a window), a tap goes to the topmost thing under it only:
// a shown button or panel over an offered tile takes it and the tile is not chosen; the same tap
// with nothing over the tile chooses it.
TEST_F(FrameDriver, ATapOnAWidgetOverATileNeverAlsoPicksTheTile) {
    runtime->ui().SetEnabled(true);
    // The menu's pages are off: only the case's widget lies over the table.
    for (const auto& o : runtime->objects()) {
        if (!o->transform()->parent() && o->GetComponent<Engine::RectTransform>()) {
            o->SetActive(false);
        }
    }
    Domino* a = T(2, 3);
    const Vector3 face{0, 0.009f, 0};
    struct Case {
        const char* name;
        bool button, shown;
        bool tileChosen;
    };
    const Case cases[] = {
        {"a button over the tile", true, true, false},
        {"a panel over the tile", false, true, false},
        {"nothing over the tile", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrangeDeal({{a, {0, 0.0045f, 0}}}, {a});
        const Vector3 s = runtime->mainCamera->WorldToScreenPoint(face);
        const float unit = Engine::UiLayout::Scale(runtime->screenSize);
        Engine::SceneObject* cover = runtime->CreateObject(std::string("Cover ") + c.name);
        auto* rect = cover->AddComponent<Engine::RectTransform>();
        rect->anchor = {0, 0};
        rect->anchoredPosition = {s.x / unit, s.y / unit};
        rect->sizeDelta = {80, 40};
        cover->AddComponent<Engine::Image>();
        int pressed = 0;
        if (c.button) {
            cover->AddComponent<Engine::Button>()->onClick = [&pressed] { ++pressed; };
        }
        cover->SetActive(c.shown);
        if (!c.shown) {
            Engine::SceneObject* other = runtime->ui().HitTest({s.x, s.y});
            ASSERT_EQ(other, nullptr) << other->name() << " lies over the tile";
        }
        Tap(face);
        EXPECT_EQ(!chosen.tiles.empty(), c.tileChosen);
        EXPECT_EQ(pressed, c.button && c.shown ? 1 : 0);
        cover->SetActive(false);
    }
    game->StopAllCoroutines();
}

// Selectable tiles blink between white and the highlight colour by w = 0.56 + 0.18 sin(8.5 t);
// the emission blends from black by the same weight; other tiles stay white without glow.
TEST_F(FrameDriver, SelectableTilesBlinkAndOthersStayPlain) {
    Domino* a = T(4, 6);
    Domino* b = T(2, 2);
    ArrangeDeal({{a, {0, 0.0045f, 0}}, {b, {0.1f, 0.0045f, 0}}}, {a});
    game->EnableSelection(Color::magenta(), {a});
    float lo = 1, hi = 0;
    for (int frame = 0; frame < 120; ++frame) {
        runtime->Frame(0.01);
        const float w = Engine::Mathf::Clamp01(0.56f + 0.18f * std::sin(8.5f * game->selectionTimer));
        lo = std::min(lo, w);
        hi = std::max(hi, w);
        for (Engine::Material* m : a->dominoMats) {
            ASSERT_TRUE(NearColor(m->color, Color::Lerp(Color::white(), Color::magenta(), w)))
                << "frame " << frame << " w " << w << " got " << ColorStr(m->color);
            ASSERT_TRUE(
                NearColor(m->GetColor("_EmissionColor"), Color::Lerp(Color::black(), Color::magenta(), w)))
                << "frame " << frame << " got " << ColorStr(m->emission);
        }
        for (Engine::Material* m : b->dominoMats) {
            ASSERT_EQ(m->color, Color::white());
            ASSERT_EQ(m->emission, Color::black());
        }
    }
    EXPECT_NEAR(lo, 0.38f, 0.01f);
    EXPECT_NEAR(hi, 0.74f, 0.01f);
}

TEST_F(FrameDriver, TheWaitingIconShowsEachFrameInTurnAndWraps) {
    game->isMenu = true;
    game->loading = true;
    game->loadingCounter = 0;
    game->loadingTimer = 0;
    ASSERT_EQ(game->loadingSprites.size(), 8u);
    std::vector<int> shown;
    for (int frame = 0; frame < 40; ++frame) {
        runtime->Frame(0.04);  // a frame exceeds 0.15 s after four of these
        for (int k = 0; k < 8; ++k) {
            if (frame % 4 == 3 &&
                game->loadingIndicator->sprite == game->loadingSprites[static_cast<size_t>(k)]) {
                shown.push_back(k);
            }
        }
    }
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1};
    EXPECT_EQ(shown, expected);
    game->loading = false;
}

// When the fidget timer runs out the arm of the player who is not current plays "Tap" and the
// next fidget is 2.5 to 10 s away; while the trophy shows it swings instead and nobody fidgets.
TEST_F(FrameDriver, TheIdleArmFidgetsUnlessTheTrophyShows) {
    for (int current : {0, 1}) {
        StartPlay(Game::GameMode::onePlayer, current);
        const int other = 1 - current;
        const int taps = game->armAnim[other]->PlayCount("Tap"),
                  own = game->armAnim[current]->PlayCount("Tap");
        game->tapTimer = 0.05f;
        runtime->Frame(0.1);
        EXPECT_EQ(game->armAnim[other]->PlayCount("Tap"), taps + 1) << "current player " << current;
        EXPECT_EQ(game->armAnim[current]->PlayCount("Tap"), own);
        EXPECT_EQ(game->armAnim[other]->CurrentState(), "Tap");
        EXPECT_GE(game->tapTimer, 2.5f);
        EXPECT_LE(game->tapTimer, 10.0f);
        loop->RunFor(1.0);
        EXPECT_EQ(game->armAnim[other]->CurrentState(), "Idle") << "Tap plays once and returns to Idle";
    }

    game->showTrophy = true;
    game->tapTimer = 0.05f;
    const int taps = game->armAnim[0]->PlayCount("Tap");
    runtime->Frame(0.1);
    EXPECT_EQ(game->armAnim[0]->PlayCount("Tap"), taps);
    EXPECT_FLOAT_EQ(game->tapTimer, 0.05f);
    const float T = static_cast<float>(runtime->time());
    const Quaternion expected = Quaternion::Euler(60, 270 + 48 * std::sin(4 * T), 90);
    EXPECT_TRUE(SameRotation(game->trophy->localRotation(), expected))
        << "expected " << Str(expected) << " got " << Str(game->trophy->localRotation());
    game->showTrophy = false;
}

// An emoji grows with an overshoot for 1/1.2 s, shows as long, and shrinks away as long again;
// one already gone stays at scale 0.
TEST_F(FrameDriver, EmojisPopInHoldAndShrinkAway) {
    StartPlay(Game::GameMode::multiPlayer);
    game->emojiState = {2, 0};
    game->emojiTimer = {1, 0};
    game->emoji[1]->transform()->SetLocalScale({0, 0, 1});
    float peak = 0;
    for (int frame = 0; frame < 16; ++frame) {  // 0.8 s: still growing
        runtime->Frame(0.05);
        peak = std::max(peak, game->emoji[1]->transform()->localScale().x);
        EXPECT_TRUE(Near(game->emoji[0]->transform()->localScale(), Vector3{0, 0, 1}, 1e-6f))
            << "frame " << frame;
    }
    EXPECT_EQ(game->emojiState[1], 0);
    EXPECT_GT(peak, 1.0f) << "overshoots";
    runtime->Frame(0.05);
    EXPECT_EQ(game->emojiState[1], 1);
    EXPECT_NEAR(game->emoji[1]->transform()->localScale().x, 1, 1e-5f);
    for (int frame = 0; frame < 17; ++frame) {
        runtime->Frame(0.05);
    }
    EXPECT_EQ(game->emojiState[1], 2);
    for (int frame = 0; frame < 17; ++frame) {
        runtime->Frame(0.05);
    }
    EXPECT_NEAR(game->emoji[1]->transform()->localScale().x, 0, 1e-6f);
    EXPECT_EQ(game->emojiState[1], 2);
    game->gameMode = Game::GameMode::onePlayer;
}

TEST_F(FrameDriver, ForearmsRestAtZeroWhileNoArmTravels) {
    StartPlay();
    game->forearm[0]->SetLocalRotation(Quaternion::Euler(0, 0, -45));
    game->forearm[1]->SetLocalRotation(Quaternion::Euler(0, 0, 30));
    game->moveArm = false;
    runtime->Frame(1.0 / 60);
    EXPECT_TRUE(Exactly(game->forearm[0]->localRotation(), Quaternion::identity()))
        << Str(game->forearm[0]->localRotation());
    EXPECT_TRUE(Exactly(game->forearm[1]->localRotation(), Quaternion::identity()))
        << Str(game->forearm[1]->localRotation());

    // A travel of player 0 bends only player 0's forearm.
    game->forearm[1]->SetLocalRotation(Quaternion::Euler(0, 0, 30));
    game->MoveArm(game->arm[0]->position(), -90);
    runtime->Frame(0.2);
    EXPECT_TRUE(Exactly(game->forearm[1]->localRotation(), Quaternion::identity()))
        << Str(game->forearm[1]->localRotation());
    EXPECT_TRUE(SameRotation(game->forearm[0]->localRotation(), Quaternion::Euler(0, 0, -45), 0.01f))
        << "half way in time is half way in angle: " << Str(game->forearm[0]->localRotation());
    game->moveArm = false;
}

// A turn blends along the shorter arc: from yaw 10 to yaw 350 written as the negated quaternion,
// half way is yaw 0, not 180.
TEST_F(FrameDriver, TileTurnsBlendAlongTheShorterArc) {
    StartPlay();
    Domino* d = T(1, 3);
    game->targetDomino = d;
    const Quaternion to = Quaternion::Euler(0, 350, 0);
    game->RotateDominoToRotation({-to.x, -to.y, -to.z, -to.w});
    game->dominoFromRot = Quaternion::Euler(0, 10, 0);
    game->armPosFrom = game->armPosTo = game->arm[0]->position();
    game->forearmRotFrom = game->forearmRotTo = Quaternion::identity();
    game->moveArm = true;
    runtime->Frame(0.1);  // the turn runs at 5 a second: half way
    const Quaternion half = d->transform()->rotation();
    EXPECT_TRUE(SameRotation(half, Quaternion::identity(), 0.01f)) << Str(half);
    EXPECT_NEAR(Quaternion::Dot(half, half), 1.0f, 1e-6f) << "normalised";
    runtime->Frame(0.2);
    EXPECT_TRUE(SameRotation(d->transform()->rotation(), to, 0.01f)) << Str(d->transform()->rotation());
    game->moveArm = false;
    game->rotateDomino2 = false;
}

// Lifting a tile from the table turns it face down from its yaw modulo 180 to the hand's yaw plus
// 90, modulo 180.
TEST_F(FrameDriver, ALiftedTileTurnsTowardsTheHandsYaw) {
    StartPlay();
    Domino* d = T(0, 4);
    game->targetDomino = d;
    game->armPosFrom = game->armPosTo = game->arm[0]->position();
    game->forearmRotFrom = game->forearmRotTo = Quaternion::Euler(0, 0, -40);  // hand yaw 320
    game->moveArm = true;
    game->rotateDomino = true;
    game->rotateDominoTimer = 0;
    game->dominoRotateFrom = 30;
    runtime->Frame(0.1);
    EXPECT_TRUE(SameRotation(d->transform()->rotation(), Quaternion::Euler(0, 40, 180), 0.01f))
        << "half way from 30 to 50: " << Str(d->transform()->rotation());
    runtime->Frame(0.2);
    EXPECT_TRUE(SameRotation(d->transform()->rotation(), Quaternion::Euler(0, 50, 180), 0.01f))
        << Str(d->transform()->rotation());
    game->moveArm = false;
    game->rotateDomino = false;
}

TEST_F(FrameDriver, SetDominoColorSetsBothMaterialsMainAndEmissionColours) {
    Domino* d = T(5, 6);
    const Color c{0.2f, 0.4f, 0.6f, 1}, c2{0.1f, 0, 0.3f, 1};
    game->SetDominoColor(d, c, c2);
    for (Engine::Material* m : d->dominoMats) {
        EXPECT_EQ(m->GetColor("_Color"), c);
        EXPECT_EQ(m->GetColor("_EmissionColor"), c2);
    }
}

TEST_F(FrameDriver, SetCamPlacesTheCameraBehindEitherPlayer) {
    struct Case {
        int index;
        Vector3 pos;
        Quaternion rot;
    };
    const Case cases[] = {{0, {0, 0.48f, -0.254f}, Quaternion::Euler(68, 0, 0)},
                          {1, {0, 0.48f, 0.254f}, Quaternion::Euler(68, 180, 0)}};
    for (const Case& c : cases) {
        game->SetCam(c.index);
        EXPECT_EQ(game->cam->position(), c.pos) << "player " << c.index;
        EXPECT_TRUE(SameRotation(game->cam->rotation(), c.rot))
            << "player " << c.index << Str(game->cam->rotation());
        const Vector3 f = game->cam->forward();
        EXPECT_LT(f.y, -0.9f) << "looks down at the table";
        EXPECT_GT(f.z * (c.index == 0 ? 1 : -1), 0.3f) << "towards the far side";
    }
}

struct CountingHaptics : Engine::Haptics {
    std::vector<int> buzzes;
    void Vibrate(int milliseconds) override { buzzes.push_back(milliseconds); }
};

// A tap that the game takes buzzes once, briefly; a tap that takes nothing does not, nor does
// any tap while the sound is off.
TEST_F(FrameDriver, ATakenTapVibratesUnlessTheSoundIsOff) {
    CountingHaptics haptics;
    runtime->haptics = &haptics;
    Domino* a = T(2, 3);
    const Vector3 on{0, 0.009f, 0};
    struct Case {
        const char* name;
        float volume;
        Vector3 tap;
        size_t chosen, buzzes;
    };
    const Case cases[] = {
        {"a taken tap, sound on", 1, on, 1, 1},
        {"a tap beside the tile, sound on", 1, {0.2f, 0, 0.1f}, 0, 0},
        {"a taken tap, sound off", 0, on, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrangeDeal({{a, {0, 0.0045f, 0}}}, {a});
        haptics.buzzes.clear();
        runtime->masterVolume = c.volume;
        Tap(c.tap);
        EXPECT_EQ(chosen.tiles.size(), c.chosen);
        ASSERT_EQ(haptics.buzzes.size(), c.buzzes);
        for (int ms : haptics.buzzes) {
            EXPECT_GT(ms, 0);
            EXPECT_LE(ms, 50) << "felt, not a rattle";
        }
    }
    runtime->haptics = nullptr;
    runtime->masterVolume = 1;
    game->StopAllCoroutines();
}

}  // namespace
}  // namespace Motion
