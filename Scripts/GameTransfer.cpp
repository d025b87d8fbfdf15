// Arm and tile transfer: the arm operations, the easing curves, and the two timed sequences that
// carry a tile from the table to the rack and from the rack to the line.
#include <cmath>

#include "Engine/Runtime.h"
#include "Scripts/Game.h"

using Engine::Quaternion;
using Engine::Routine;
using Engine::Vector3;
using Engine::WaitForSeconds;

// Records start and goal and restarts the timer; the motion itself runs elsewhere while moveArm is
// set. The start is the arm's present pose, so a new move can take over from an unfinished one
// without a jump.
void Game::MoveArm(Vector3 posTo, float angleTo) {
    armPosFrom = arm[playerIndex] ? arm[playerIndex]->position() : Vector3{};
    armPosTo = posTo;
    forearmRotFrom = forearm[playerIndex] ? forearm[playerIndex]->localRotation() : Quaternion::identity();
    forearmRotTo = Quaternion::Euler(0, 0, angleTo);
    armPosTimer = 0;
    moveArm = true;
}

void Game::MoveArmToTablePosition(Vector3 pos) {
    // f runs from 0 at z = -0.21 to 1 at z = 0.21 and is clamped at both ends. At z = 0 both
    // players get -45 degrees; at z = 0.21 player 0 gets 0 and player 1 gets -90.
    float f = (std::min(pos.z, 0.21f) + 0.21f) / 0.42f;
    if (pos.z < -0.21f) {
        f = 0;
    }
    const float angle = playerIndex == 0 ? -90.0f * (1 - f) : -90.0f * f;
    const Vector3 reach = playerIndex == 0 ? Vector3{0.03f, 0, -0.283445f} : Vector3{-0.03f, 0, 0.283445f};
    const float lift = playerIndex == 0 ? -0.222135f : 0.222135f;
    const Vector3 armPos =
        pos + Quaternion::AngleAxis(angle, Vector3::up()) * reach + Vector3{0, 0.095f, lift};
    MoveArm(armPos, angle);
}

void Game::RotateDominoToRotation(Quaternion to) {
    rotateDominoTimer = 0;
    rotateDomino2 = true;
    dominoFromRot = targetDomino->transform()->rotation();
    dominoToRot = to;
}

void Game::ReleaseDomino() {
    // The tile is unparented first, keeping its world pose, or it would travel home with the arm.
    // The callers then set its exact resting position.
    targetDomino->transform()->SetParent(nullptr, true);
    if (armAnim[playerIndex]) {
        armAnim[playerIndex]->CrossFade("Idle", 0.25f);
    }
    MoveArm(armIdlePos[playerIndex], 360);
}

void Game::PlaySound(Engine::AudioSource* sound) {
    if (!sound) {
        return;
    }
    if (dominoSound && targetDomino) {
        dominoSound->SetPosition(targetDomino->transform()->position());
    }
    sound->pitch = runtime().random().Range(1.0f, 1.25f);
    sound->Play();
}

Vector3 Game::EaseInOutSine(Vector3 start, Vector3 end, float value) {
    return EaseInOutSineBy(start, end, EaseInOutSineCurve(value));
}

float Game::EaseInOutSine(float start, float end, float value) {
    return EaseInOutSineBy(start, end, EaseInOutSineCurve(value));
}

float Game::EaseInOutSineCurve(float value) {
    // Gives 0, -1 and -2 for value 0, 0.5 and 1. EaseInOutSineBy scales this by minus half the
    // distance, so from 10 to 20 the midpoint is 10 - 5 * -1 = 15. A vector shares one cosine
    // across its three axes.
    return std::cos(Engine::kPi * value) - 1;
}

float Game::EaseInOutSineBy(float start, float end, float curve) {
    return start - (end - start) / 2 * curve;
}

Vector3 Game::EaseInOutSineBy(Vector3 start, Vector3 end, float curve) {
    return {EaseInOutSineBy(start.x, end.x, curve), EaseInOutSineBy(start.y, end.y, curve),
            EaseInOutSineBy(start.z, end.z, curve)};
}

float Game::easeInBack(float start, float end, float value) {
    // Dips behind start before moving on: at value 0.5 the factor is 0.25 * (1.35079 - 1.70158),
    // about -0.088.
    return (end - start) * value * value * (2.70158f * value - 1.70158f) + start;
}

// Mirror of easeInBack: at value 0.5 the factor is about 1.088, past the end, and it settles back
// to 1.
float Game::easeOutBack(float start, float end, float value) {
    const float u = value - 1;
    return (end - start) * (u * u * (2.70158f * u + 1.70158f) + 1) + start;
}

Routine Game::PickupDomino2() {
    // Tile and player are kept for the whole routine, but RotateDominoToRotation and ReleaseDomino
    // read targetDomino and playerIndex, so neither may change while it waits.
    Domino* tile = targetDomino;
    const int p = playerIndex;
    co_await WaitForSeconds{0.215f};

    if (armAnim[p]) {
        armAnim[p]->CrossFade("Hold", 0.65f);
    }
    co_await WaitForSeconds{0.22f};

    rotateDomino = true;
    rotateDominoTimer = 0;
    // Half turns are dropped: a heading of 250 degrees becomes 70.
    dominoRotateFrom = std::fmod(tile->transform()->eulerAngles().y, 180.0f);
    co_await WaitForSeconds{0.25f};

    PlaySound(pickupFromTable);
    rotateDomino = false;
    if (hand[p]) {
        tile->transform()->SetParent(hand[p], true);
    }
    const Vector3 targetPos = GetNextRackPos();
    MoveArm(targetPos + rackPosOffset[p], 270);
    if (armAnim[p]) {
        armAnim[p]->CrossFade("Place", 0.5f);
    }
    co_await WaitForSeconds{0.32f};

    RotateDominoToRotation(dominoRackRot[p]);
    co_await WaitForSeconds{0.22f};

    ReleaseDomino();
    PlaySound(placeOnRack);
    tile->transform()->SetPosition(targetPos);
    co_await WaitForSeconds{0.6f};

    rotateDomino2 = false;
    moveArm = false;
    co_await EndOfPickup();
}

Routine Game::PlaceDownDomino2() {
    Domino* tile = targetDomino;
    const int p = playerIndex;
    co_await WaitForSeconds{0.5f};

    PlaySound(pickupFromRack);
    co_await WaitForSeconds{0.1f};

    if (hand[p]) {
        tile->transform()->SetParent(hand[p], true);
    }
    // The position is asked for before JoinLine changes the links and adds the tile, the rotation
    // afterwards. Moving either call across JoinLine would give it a different line to work from.
    const Vector3 targetPos = GetLinePosition();
    JoinLine();
    MoveArmToTablePosition(targetPos);
    co_await WaitForSeconds{0.215f};

    if (armAnim[p]) {
        armAnim[p]->CrossFade("Hold", 0.65f);
    }
    co_await WaitForSeconds{0.15f};

    RotateDominoToRotation(GetLineRotation());
    PlaySound(placeOnTable);
    co_await WaitForSeconds{0.32f};

    ReleaseDomino();
    tile->transform()->SetPosition(targetPos);
    co_await WaitForSeconds{0.6f};

    rotateDomino2 = false;
    moveArm = false;
    // The observer is told before EndOfPlacement, which may hand over the turn or finish the game.
    if (observer) {
        observer->OnPlacementDone(tile);
    }
    EndOfPlacement();
}
