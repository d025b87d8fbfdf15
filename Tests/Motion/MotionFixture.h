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

class MotionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        Engine::Log::SetQuiet(true);
        dir_ = std::filesystem::temp_directory_path() /
               ("ds-motion-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        runtime = std::make_unique<Engine::Runtime>(4242);
        runtime->systemLanguage = "en_US.UTF-8";
        runtime->screenSize = {1280, 720};
        services =
            std::make_unique<Scene::AppServices>(*runtime, DS_ASSETS_DIR, (dir_ / "settings.json").string());
        built = Scene::Build(*runtime);
        game = built->game;
        loop = std::make_unique<Platform::Headless::HeadlessLoop>(*runtime);
        runtime->Frame(0);  // start-ups
    }
    void TearDown() override {
        game->observer = nullptr;
        loop.reset();
        built.reset();
        services.reset();
        runtime.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        Engine::Log::SetQuiet(false);
    }

    // The tile a-b (either order).
    Domino* T(int a, int b) const {
        if (a > b) {
            std::swap(a, b);
        }
        int index = 0;
        for (int i = 0; i < a; ++i) {
            index += 7 - i;
        }
        return game->dominoes[static_cast<size_t>(index + (b - a))];
    }
    static std::string Name(const Domino* d) {
        return d ? std::to_string(d->top) + "-" + std::to_string(d->bottom) : std::string("none");
    }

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
    // Stops the game and lets every sequence run out, so nothing outlives the test's checks.
    void StopAndSettle() {
        game->gameFinished = true;
        game->EnableSelection(Engine::Color::red(), {});
        loop->RunFor(10);
    }

    std::unique_ptr<Engine::Runtime> runtime;
    std::unique_ptr<Scene::AppServices> services;
    std::unique_ptr<Scene::Built> built;
    Game* game = nullptr;
    std::unique_ptr<Platform::Headless::HeadlessLoop> loop;

  private:
    std::filesystem::path dir_;
};

}  // namespace Motion
