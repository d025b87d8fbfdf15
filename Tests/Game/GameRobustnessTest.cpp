// Choices the rules never offer must not crash the game or read outside any list: random tiles
// fed to DominoSelected at random moments, in every local mode, with hand-overs and restarts.
#include "Engine/Random.h"
#include "Tests/Game/GameFixture.h"

namespace {

class GameRobustness : public GameFixture {};

TEST_F(GameRobustness, RandomChoicesAtRandomMomentsNeverCrash) {
    Engine::Random r(2024);
    for (Game::GameMode mode : {Game::GameMode::onePlayer, Game::GameMode::twoPlayer}) {
        for (int round = 0; round < 6; ++round) {
            game->gameMode = mode;
            game->playerNames = {"A", "B"};
            game->StartGame();
            for (int step = 0; step < 120; ++step) {
                switch (r.Range(0, 10)) {
                    case 0:
                        game->NextButtonPressed();
                        break;
                    case 1:
                        loop->RunFor(r.Range(0.0f, 2.0f));
                        break;
                    default:
                        game->DominoSelected(
                            game->dominoes[static_cast<size_t>(r.Range(0, Game::kTileCount))]);
                        loop->RunFor(r.Range(0.0f, 0.3f));
                        break;
                }
                size_t total = game->playerDominoes[0].size() + game->playerDominoes[1].size() +
                               game->boneYard.size() + game->lineDominoes.size();
                ASSERT_LT(total, 200u) << "lists stay bounded";
            }
            game->BackButtonPressed();
            game->NextButtonPressed();
            loop->RunFor(5);
        }
    }
}

}  // namespace
