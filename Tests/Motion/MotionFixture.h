// The real scene on a headless loop, for the table layout, the arm transfers and the frame
// driver, with helpers to name tiles and to compare vectors and rotations in failure messages.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "Scene/DoubleSixScene.h"
#include "Tests/Support/SceneFixture.h"

namespace Motion {

using Engine::Quaternion;
using Engine::Vector3;

inline std::string Str(Vector3 v) {
    return Engine::ToString(v);
}
inline std::string Str(Quaternion q) {
    return Engine::ToString(q) + " euler " + Engine::ToString(q.eulerAngles());
}
inline bool Near(Vector3 a, Vector3 b, float eps = 1e-5f) {
    return (a - b).magnitude() <= eps;
}
inline bool Exactly(Quaternion a, Quaternion b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
// Same rotation (q and -q are the same rotation).
inline bool SameRotation(Quaternion a, Quaternion b, float degrees = 0.01f) {
    return Quaternion::Angle(a, b) <= degrees;
}

class MotionFixture : public SceneFixture {
  protected:
    MotionFixture() : SceneFixture(4242) {}

    // A game in play, after the deal, with nothing on the line and empty hands; the tiles lie
    // where the scatter put them.
    void StartPlay(Game::GameMode mode = Game::GameMode::onePlayer, int player = 0) {
        game->gameMode = mode;
        game->isMenu = false;
        game->gameFinished = false;
        for (Engine::Transform* a : game->arm) {
            a->gameObject()->SetActive(true);
        }
        game->ResetGame();
        game->selectFirstDominoes = false;
        game->SetupPlayer(player);
    }
};

}  // namespace Motion
