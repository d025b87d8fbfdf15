// The real scene on the headless loop, brought to the moments a player sees: the menu, the
// deal, a highlight, a game in progress, the winner. Choices are made by the first offered tile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "Scene/DoubleSixScene.h"

namespace RenderTest {

class SceneDriver {
  public:
    SceneDriver(const std::string& systemLanguage, int width, int height, uint64_t seed = 3) {
        Engine::Log::SetQuiet(true);
        runtime = std::make_unique<Engine::Runtime>(seed);
        runtime->systemLanguage = systemLanguage;
        runtime->screenSize = {static_cast<float>(width), static_cast<float>(height)};
        // Settings in memory only.
        services = std::make_unique<Scene::AppServices>(*runtime, DS_ASSETS_DIR,
                                                        "/dev/null/ds-render-settings.json");
        built = Scene::Build(*runtime);
        game = built->game;
        loop = std::make_unique<Platform::Headless::HeadlessLoop>(*runtime);
        runtime->Frame(0);
    }
    ~SceneDriver() {
        loop.reset();
        built.reset();
        services.reset();
        runtime.reset();
        Engine::Log::SetQuiet(false);
    }

    bool Press(const char* name) {
        Engine::Button* b = built->ButtonNamed(*runtime, name);
        return b && b->Press();
    }
    // From the menu: a game against the computer, run until the first tiles are offered.
    bool StartOnePlayer() {
        if (!Press("Option0") || !Press("PlayButton")) {
            return false;
        }
        return loop->RunUntil([&] { return !game->isMenu && Offered() && !game->moveArm; }, 30);
    }
    bool Offered() const {
        for (const Domino* d : game->dominoes) {
            if (d->isSelectable) {
                return true;
            }
        }
        return false;
    }
    // Makes `choices` choices of the first offered tile on the player's turns, or until the game
    // ends, letting the computer play its own; then lets every motion come to rest.
    void Play(int choices) {
        for (int made = 0; made < choices && !game->gameFinished;) {
            if (game->waitingNext) {
                Press("NextButton");
                continue;
            }
            if (game->showSelection && !game->moveArm && !game->IsComputersTurn()) {
                Domino* pick = nullptr;
                for (Domino* d : game->dominoes) {
                    if (d->isSelectable) {
                        pick = d;
                        break;
                    }
                }
                if (pick) {
                    game->DominoSelected(pick);
                    ++made;
                    continue;
                }
            }
            if (!loop->Tick() && !game->waitingNext && !(game->showSelection && !game->IsComputersTurn())) {
                break;
            }
        }
        loop->RunUntil(
            [&] {
                return game->gameFinished ||
                       (game->showSelection && !game->moveArm && !game->IsComputersTurn());
            },
            30);
    }
    // Runs frames of `seconds` at 60 per second (for blinking and motion, frame by frame).
    void Advance(double seconds) {
        loop->SetJumping(false);
        loop->RunFor(seconds);
        loop->SetJumping(true);
    }

    std::unique_ptr<Engine::Runtime> runtime;
    std::unique_ptr<Scene::AppServices> services;
    std::unique_ptr<Scene::Built> built;
    Game* game = nullptr;
    std::unique_ptr<Platform::Headless::HeadlessLoop> loop;
};

}  // namespace RenderTest
