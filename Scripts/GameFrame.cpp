// The frame driver: the update pass (waiting icon, blinking highlight, taps, trophy, idle-arm
// fidget, emojis) and the late pass (arm travel and tile turns).
#include <cmath>

#include "Engine/Haptics.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"

using Engine::Color;
using Engine::Quaternion;
using Engine::Vector3;

// Runs the per-frame part of the game from flags and timers that other methods set. Update starts
// with the menu: while isMenu is set it only turns the waiting icon and returns, so highlights,
// taps and emojis stand still there. In a game it tints the selectable tiles, turns a tap into
// DominoSelected, and moves the trophy, the idle arm and the emojis. LateUpdate then moves the
// playing arm and turns its tile for as long as moveArm is set. Timers advance by the frame's
// delta time, so speeds do not depend on the frame rate.
void Game::Update() {
    const float dt = runtime().deltaTime();
    if (isMenu) {
        if (loading) {
            loadingTimer += dt;
            if (loadingTimer > 0.15f) {
                if (loadingIndicator && loadingCounter >= 0 &&
                    static_cast<size_t>(loadingCounter) < loadingSprites.size()) {
                    loadingIndicator->sprite = loadingSprites[static_cast<size_t>(loadingCounter)];
                }
                // The counter runs from 0 to 7 and wraps, one image per step of a little over 0.15
                // s. The size check above lets a shorter image list skip steps instead of reading
                // past its end.
                loadingTimer = 0;
                loadingCounter = loadingCounter >= 7 ? 0 : loadingCounter + 1;
            }
        }
        return;
    }

    if (showSelection) {
        selectionTimer += dt;
        // The weight swings between 0.38 and 0.74 about every 0.74 s, so a selectable tile is
        // never fully white nor fully in the highlight colour.
        const float w = Engine::Mathf::Clamp01(0.56f + 0.18f * std::sin(8.5f * selectionTimer));
        const Color c = Color::Lerp(Color::white(), highlightColor, w);
        const Color c2 = Color::Lerp(Color::black(), highlightColor, w);
        for (Domino* d : dominoes) {
            if (d && d->isSelectable) {
                SetDominoColor(d, c, c2);
            }
        }
        const Engine::Input& input = runtime().input();
        // Taps count only while a choice is shown, and not while peerAway is set, so no tile can
        // be chosen while the other player is gone.
        if (input.GetPointerDown() && runtime().mainCamera && !peerAway) {
            const Engine::Camera& camera = *runtime().mainCamera;
            Engine::Ray ray = camera.ScreenPointToRay(input.pointerPosition());
            Engine::RaycastHit hit;
            Domino* best = nullptr;
            if (runtime().Raycast(ray, &hit)) {
                if (observer) {
                    observer->OnTapHit(hit.point);
                }
                // First try, in the scene: the selectable tile whose centre is nearest to the hit
                // point, and less than 0.025 units from it. Each closer tile lowers the limit for
                // those after it.
                float bestDistance = 0.025f;
                for (Domino* d : dominoes) {
                    if (!d || !d->isSelectable) {
                        continue;
                    }
                    const float dist = Vector3::Distance(d->transform()->position(), hit.point);
                    if (dist < bestDistance) {
                        best = d;
                        bestDistance = dist;
                    }
                }
            }
            if (!best) {
                // A finger is wider than a tile on a phone's screen: a tap that lands beside a
                // tile, within half a thumb's width (24 CSS pixels) of its centre on the screen,
                // takes the nearest such tile.
                const Engine::Vector2 p = input.pointerPosition();
                float bestDistance = kTouchRadius * runtime().screenDensity;
                for (Domino* d : dominoes) {
                    if (!d || !d->isSelectable) {
                        continue;
                    }
                    const Vector3 s = camera.WorldToScreenPoint(d->transform()->position());
                    const float dist = std::hypot(s.x - p.x, s.y - p.y);
                    // A point behind the camera can still project close to the finger, so a tile
                    // needs a positive depth to count.
                    if (s.z > 0 && dist < bestDistance) {
                        best = d;
                        bestDistance = dist;
                    }
                }
            }
            if (best) {
                Engine::TapTaken(runtime());
                DominoSelected(best);
            }
        }
    }

    if (showTrophy) {
        if (trophy) {
            const float T = static_cast<float>(runtime().time());
            // The yaw swings 48 degrees either side of 270, from 222 to 318, about every 1.6 s.
            trophy->SetLocalEulerAngles({60, 270 + 48 * std::sin(4 * T), 90});
        }
    } else if (tapTimer > 0) {
        // The countdown rests while the trophy shows. It must be above zero to run at all, which
        // is why Start gives it a first value.
        tapTimer -= dt;
        if (tapTimer <= 0) {
            // With two players, 1 - playerIndex is the one not on turn, so the fidget never
            // disturbs the arm that is playing.
            if (Engine::Animator* idle = armAnim[1 - playerIndex]) {
                idle->Play("Tap");
            }
            tapTimer = runtime().random().Range(2.5f, 10.0f);
        }
    }

    if (gameMode == GameMode::multiPlayer) {
        for (int i = 0; i < 2; ++i) {
            // Each phase lasts about 0.83 s (1 / 1.2). The clamp makes the timer land on exactly
            // 1, which the comparisons below rely on.
            emojiTimer[i] = std::min(1.0f, std::max(0.0f, emojiTimer[i] + 1.2f * dt));
            Engine::Transform* t = emoji[i] ? emoji[i]->transform() : nullptr;
            if (emojiState[i] == 0) {
                const float s = easeOutBack(0, 1, emojiTimer[i]);
                if (t) {
                    t->SetLocalScale({s, s, 1});
                }
                if (emojiTimer[i] == 1) {
                    emojiTimer[i] = 0;
                    emojiState[i] = 1;
                }
            } else if (emojiState[i] == 1) {
                if (emojiTimer[i] == 1) {
                    emojiTimer[i] = 0;
                    emojiState[i] = 2;
                }
            } else if (emojiState[i] == 2) {
                // State 2 is also the resting state: the timer stays at 1 and nothing leaves this
                // state until ShowEmoji sets it back to 0.
                const float s = easeInBack(1, 0, emojiTimer[i]);
                if (t) {
                    t->SetLocalScale({s, s, 1});
                }
            }
        }
    }
}

void Game::LateUpdate() {
    // Both forearms lose their turn every frame, before the early return. A turn therefore lasts
    // only while moveArm is set and is applied afresh below.
    for (Engine::Transform* f : forearm) {
        if (f) {
            f->SetLocalRotation(Quaternion::identity());  // Euler (0, 0, 0)
        }
    }
    if (!moveArm) {
        return;
    }
    const float dt = runtime().deltaTime();
    const int p = playerIndex;

    // The travel takes 0.4 s (1 / 2.5). The timer may run past 1; only the clamped copy is used
    // for positions.
    armPosTimer += 2.5f * dt;
    const float progress = Engine::Mathf::Clamp01(armPosTimer);
    // The travel and the forearm's turn ease along the same curve.
    const float curve = EaseInOutSineCurve(progress);
    if (arm[p]) {
        arm[p]->SetPosition(EaseInOutSineBy(armPosFrom, armPosTo, curve));
    }
    if (forearm[p]) {
        forearm[p]->SetLocalRotation(
            Quaternion::Lerp(forearmRotFrom, forearmRotTo, EaseInOutSineBy(0, 1, curve)));
    }

    if (rotateDomino && targetDomino) {
        rotateDominoTimer += 5 * dt;
        const float q = Engine::Mathf::Clamp01(rotateDominoTimer);
        const float Y = hand[p] ? hand[p]->eulerAngles().y : 0.0f;
        // The goal is read from the hand each frame, because the hand moves with the arm. The
        // remainder keeps it under 180: a hand at 350 gives 440, hence 80.
        const float goal = std::fmod(Y + 90, 180.0f);
        const float yaw = dominoRotateFrom + (goal - dominoRotateFrom) * q;
        targetDomino->transform()->SetRotation(Quaternion::Euler(0, yaw, 180));
    }
    // This turn shares its timer with the one above and also takes 0.2 s, but blends between two
    // stored rotations instead of following the hand.
    if (rotateDomino2 && targetDomino) {
        rotateDominoTimer += 5 * dt;
        const float q = Engine::Mathf::Clamp01(rotateDominoTimer);
        targetDomino->transform()->SetRotation(Quaternion::Lerp(dominoFromRot, dominoToRot, q));
    }
}

// LateUpdate does not clear moveArm when the travel ends, so the timers decide: the arm has to
// reach 1, and so does a tile turn if one is on.
bool Game::IsAnimating() const {
    return moveArm && (armPosTimer < 1 || ((rotateDomino || rotateDomino2) && rotateDominoTimer < 1));
}

// The tile must not be null, as only its materials are checked here.
void Game::SetDominoColor(Domino* d, Color c, Color c2) {
    for (Engine::Material* m : d->dominoMats) {
        if (m) {
            m->color = c;
            m->emission = c2;  // "_EmissionColor"
        }
    }
}

// Index 0 views the table from the negative z side; any other index gives the mirrored view from
// the opposite side, turned by 180 degrees.
void Game::SetCam(int index) {
    if (!cam) {
        return;
    }
    if (index == 0) {
        cam->SetRotation(Quaternion::Euler(68, 0, 0));
        cam->SetPosition({0, 0.48f, -0.254f});
    } else {
        cam->SetRotation(Quaternion::Euler(68, 180, 0));
        cam->SetPosition({0, 0.48f, 0.254f});
    }
}
