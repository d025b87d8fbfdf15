#include "Scene/TableFraming.h"

#include <algorithm>
#include <cmath>

#include "Engine/Runtime.h"
#include "Engine/UiLayout.h"
#include "Scene/DoubleSixScene.h"

namespace Scene {

namespace {

// Half a tile's length: a tile lying on the table reaches this far from its centre either way.
constexpr float kLying = kTileLength * 0.5f;
// Beyond a tile of the line, the next one may lie a tile's length further out (0.05 between
// centres), and reaches half a length beyond its centre.
constexpr float kLineReach = kTileLength + kLying;
// A standing tile on a rack reaches half its width along the rack, and a little more for its tilt.
constexpr float kStanding = kTileWidth * 0.5f + 0.004f;
// The least span along x, centred: the seven tiles of a dealt hand and the middle of the table.
constexpr float kLeastHalfSpan = 0.1f;
// How long the view takes to follow a change, about: a critically damped spring of this time.
constexpr float kFollowSeconds = 0.18f;
// Closer than this (in table units, a fraction of a pixel) and slower than this per second, the
// view is at rest.
constexpr float kAtRest = 2e-4f;
constexpr float kStill = 2e-3f;

// One step of a critically damped spring from `x` moving at `*v` towards `target` (the closed form
// approximated as game engines' smooth damp does: stable for any step, no overshoot to speak of).
float Follow(float x, float target, float* v, float dt) {
    const float omega = 2 / kFollowSeconds;
    const float k = omega * dt;
    const float decay = 1 / (1 + k + 0.48f * k * k + 0.235f * k * k * k);
    const float change = x - target;
    const float temp = (*v + omega * change) * dt;
    *v = (*v - omega * temp) * decay;
    return target + (change + temp) * decay;
}

bool Holds(const std::vector<Domino*>& tiles, const Domino* d) {
    return std::find(tiles.begin(), tiles.end(), d) != tiles.end();
}

}  // namespace

TableFraming::TableFraming(Game* game, Engine::Camera* camera, std::vector<Engine::Vector3> whole)
    : game_(game), camera_(camera), whole_(std::move(whole)) {
    if (whole_.empty()) {
        return;
    }
    wholeX0_ = wholeX1_ = whole_[0].x;
    y0_ = y1_ = whole_[0].y;
    z0_ = z1_ = whole_[0].z;
    for (const Engine::Vector3& p : whole_) {
        wholeX0_ = std::min(wholeX0_, p.x), wholeX1_ = std::max(wholeX1_, p.x);
        y0_ = std::min(y0_, p.y), y1_ = std::max(y1_, p.y);
        z0_ = std::min(z0_, p.z), z1_ = std::max(z1_, p.z);
    }
}

void TableFraming::TargetSpan(float* x0, float* x1) const {
    if (game_->isMenu) {
        *x0 = wholeX0_, *x1 = wholeX1_;
        return;
    }
    float lo = -kLeastHalfSpan, hi = kLeastHalfSpan;
    const auto take = [&](float x, float reach) {
        lo = std::min(lo, x - reach);
        hi = std::max(hi, x + reach);
    };
    for (const Domino* d : game_->dominoes) {
        const Engine::Transform* t = d->transform();
        const bool carried = t->parent() != nullptr;
        const int owner = Holds(game_->playerDominoes[0], d)   ? 0
                          : Holds(game_->playerDominoes[1], d) ? 1
                                                               : -1;
        if (owner >= 0 && d->slotIndex >= 0) {
            // On a rack, or carried to its slot there (the current player's): framed where it stands.
            const float x =
                carried && owner == game_->playerIndex ? game_->GetRackPos(d->slotIndex).x : t->position().x;
            take(x, kStanding);
        } else if (carried) {
            continue;  // on its way to the line: the reach of the line's tiles frames where it goes
        } else if (t->position().y < 0) {
            continue;  // put away under the table
        } else if (Holds(game_->lineDominoes, d)) {
            take(t->position().x, kLineReach);
        } else {
            take(t->position().x, kLying);  // the scatter, the boneyard, a tile just off a rack
        }
    }
    if (game_->showTrophy && game_->trophy) {
        // The trophy lies on its side and swings: about a cup's height around its foot.
        take(game_->trophy->position().x, 0.12f);
    }
    *x0 = lo, *x1 = hi;
}

void TableFraming::Apply(float x0, float x1) {
    std::vector<Engine::Vector3>& frame = camera_->frame;
    frame.clear();
    for (float x : {x0, x1}) {
        for (float y : {y0_, y1_}) {
            for (float z : {z0_, z1_}) {
                frame.push_back({x, y, z});
            }
        }
    }
}

void TableFraming::KeepBands(bool upright) {
    float top = 0, bottom = 0;
    const Engine::Vector2 screen = runtime().screenSize;
    const float density = runtime().screenDensity > 0 ? runtime().screenDensity : 1;
    if (upright && uprightTop) {
        top = (screen.y - Engine::UiLayout::RectOf(*uprightTop, screen, density).y) / density;
    }
    if (upright && uprightBottom) {
        const Engine::ScreenRect r = Engine::UiLayout::RectOf(*uprightBottom, screen, density);
        bottom = (r.y + r.height) / density;
    }
    camera_->frameInsetTop = top;
    camera_->frameInsetBottom = bottom;
}

void TableFraming::LateUpdate() {
    if (!camera_ || whole_.empty()) {
        return;
    }
    const Engine::Vector2 screen = runtime().screenSize;
    if (!(screen.x < screen.y)) {
        // Sideways the whole table fits; the camera's own points are given back once.
        if (upright_) {
            camera_->frame = whole_;
            KeepBands(false);
            upright_ = false;
        }
        moving_ = false;
        return;
    }
    float x0 = 0, x1 = 0;
    TargetSpan(&x0, &x1);
    if (!upright_) {
        // The first upright frame, or the screen has just turned: the whole view changes anyway.
        upright_ = true;
        KeepBands(true);
        x0_ = x0, x1_ = x1, v0_ = v1_ = 0;
        moving_ = false;
        Apply(x0_, x1_);
        return;
    }
    if (x0 == x0_ && x1 == x1_ && v0_ == 0 && v1_ == 0) {
        moving_ = false;
        return;
    }
    const float dt = std::max(0.0f, runtime().deltaTime());
    const auto step = [&](float* x, float target, float* v) {
        *x = Follow(*x, target, v, dt);
        if (std::abs(*x - target) < kAtRest && std::abs(*v) < kStill) {
            *x = target, *v = 0;
        }
    };
    step(&x0_, x0, &v0_);
    step(&x1_, x1, &v1_);
    moving_ = x0 != x0_ || x1 != x1_ || v0_ != 0 || v1_ != 0;
    Apply(x0_, x1_);
}

}  // namespace Scene
