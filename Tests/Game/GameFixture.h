// A real scene on a headless loop, with helpers to name tiles and set up hands and lines.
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

class GameFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        Engine::Log::SetQuiet(true);
        dir_ = std::filesystem::temp_directory_path() /
               ("ds-game-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        runtime = std::make_unique<Engine::Runtime>(12345);
        runtime->systemLanguage = "en_US.UTF-8";
        services =
            std::make_unique<Scene::AppServices>(*runtime, DS_ASSETS_DIR, (dir_ / "settings.json").string());
        built = Scene::Build(*runtime);
        game = built->game;
        loop = std::make_unique<Platform::Headless::HeadlessLoop>(*runtime);
        runtime->Frame(0);  // start-ups
    }
    void TearDown() override {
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
    std::vector<Domino*> Tiles(std::initializer_list<std::pair<int, int>> pairs) const {
        std::vector<Domino*> out;
        for (auto [a, b] : pairs) {
            out.push_back(T(a, b));
        }
        return out;
    }
    static std::string Name(const Domino* d) {
        return d ? std::to_string(d->top) + "-" + std::to_string(d->bottom) : std::string("none");
    }
    static std::string Names(const std::vector<Domino*>& tiles) {
        std::string s;
        for (const Domino* d : tiles) {
            s += (s.empty() ? "" : " ") + Name(d);
        }
        return s;
    }

    // Puts a game in play without a deal: given hands, boneyard and a line laid in order, with
    // each line tile joined to `joins[i]` (index into the line, -1 for the first).
    void SetUpPlay(Game::GameMode mode, std::vector<Domino*> hand0, std::vector<Domino*> hand1,
                   std::vector<Domino*> bone, const std::vector<std::pair<Domino*, int>>& line, int player) {
        game->gameMode = mode;
        game->isMenu = false;
        game->gameFinished = false;
        game->ResetGame();
        game->selectFirstDominoes = false;
        game->playerDominoes[0] = std::move(hand0);
        game->playerDominoes[1] = std::move(hand1);
        for (int p = 0; p < 2; ++p) {
            int slot = 0;
            for (Domino* d : game->playerDominoes[p]) {
                d->slotIndex = slot++;
            }
        }
        game->boneYard = std::move(bone);
        game->SetupPlayer(player);
        for (auto [tile, join] : line) {
            JoinDirect(tile, join < 0 ? nullptr : game->lineDominoes[static_cast<size_t>(join)]);
        }
    }
    // The geometry and link update of a line tile, and its resting pose, as a placement leaves it.
    void JoinDirect(Domino* tile, Domino* to) {
        game->targetDomino = tile;
        game->connectingDomino = to;
        Engine::Vector3 pos = game->GetLinePosition();
        game->JoinLine();
        tile->transform()->SetPosition(pos);
        tile->transform()->SetRotation(game->GetLineRotation());
    }

    // Ends the game running in the fixture and lets every transfer and wait run out.
    void StopAndSettle() {
        game->gameFinished = true;
        game->EnableSelection(Engine::Color::red(), {});
        loop->RunFor(10);
    }

    // Runs frames until `done` or `seconds` of game time pass.
    bool RunUntil(const std::function<bool()>& done, double seconds = 120) {
        return loop->RunUntil(done, seconds);
    }
    bool Selectable(const Domino* d) const { return d->isSelectable; }
    std::vector<Domino*> SelectableTiles() const {
        std::vector<Domino*> out;
        for (Domino* d : game->dominoes) {
            if (d->isSelectable) {
                out.push_back(d);
            }
        }
        return out;
    }

    std::unique_ptr<Engine::Runtime> runtime;
    std::unique_ptr<Scene::AppServices> services;
    std::unique_ptr<Scene::Built> built;
    Game* game = nullptr;
    std::unique_ptr<Platform::Headless::HeadlessLoop> loop;

  private:
    std::filesystem::path dir_;
};
