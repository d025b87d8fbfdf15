// A real scene on a headless loop, with helpers to name tiles and set up hands and lines.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Support/SceneFixture.h"

class GameFixture : public SceneFixture {
  protected:
    GameFixture() : SceneFixture(12345) {}

    std::vector<Domino*> Tiles(std::initializer_list<std::pair<int, int>> pairs) const {
        std::vector<Domino*> out;
        for (auto [a, b] : pairs) {
            out.push_back(T(a, b));
        }
        return out;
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
};
