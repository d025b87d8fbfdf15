// The real scene on a headless loop, with its settings in a temporary folder of its own, and
// helpers to name tiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "Scene/DoubleSixScene.h"

class SceneFixture : public ::testing::Test {
  protected:
    // The seed goes to the Engine::Runtime made in SetUp, so a derived fixture picks it once for
    // its tests.
    explicit SceneFixture(uint64_t seed) : seed_(seed) {}

    void SetUp() override {
        Engine::Log::SetQuiet(true);
        // The process id and test name together keep test processes running side by side from
        // sharing a settings file.
        dir_ = std::filesystem::temp_directory_path() /
               ("ds-scene-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        runtime = std::make_unique<Engine::Runtime>(seed_);
        // Language and screen size are set before the services and the scene are created, so both
        // can rely on fixed values.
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
        if (game) {
            game->observer = nullptr;
        }
        // Released in the reverse order of SetUp: the runtime goes last, after the objects that
        // were created from it.
        loop.reset();
        built.reset();
        services.reset();
        runtime.reset();
        // With an error_code, remove_all reports a failure instead of throwing, so a folder that
        // cannot be deleted does not fail the test.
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
        // Relies on dominoes being ordered 0-0, 0-1 ... 0-6, 1-1 ... 6-6, where the row starting
        // with i has 7 - i tiles. T(5, 2) swaps to 2-5, skips 7 + 6 = 13 tiles and adds 3, giving
        // index 16; 6-6 gives 27, the last. Both numbers must be 0 to 6.
        for (int i = 0; i < a; ++i) {
            index += 7 - i;
        }
        return game->dominoes[static_cast<size_t>(index + (b - a))];
    }
    static std::string Name(const Domino* d) {
        return d ? std::to_string(d->top) + "-" + std::to_string(d->bottom) : std::string("none");
    }

    // Ends the game running in the fixture and lets every transfer and wait run out.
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
    uint64_t seed_;
    std::filesystem::path dir_;
};
