// ds_frame_bench: what the frame driver costs per frame on the real scene with its 28 tiles.
//
//   ds_frame_bench [--frames N]
//
// The game is held in its busiest state: all 28 tiles blink as selectable, the current arm
// travels (a new travel every 0.4 s) and the carried tile turns in the hand. Prints microseconds
// per frame for the update and late passes together, for a whole runtime frame, and for the ray
// cast of one tap.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Apps/command-line/CommandLine.h"
#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Scene/DoubleSixScene.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosecondsSince(Clock::time_point t0, long n) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(n);
}

// Puts the game into the busy state: a game in play, every tile offered, the arm carrying 3-4
// towards the table and the tile turning.
void Busy(Game& g, int frame) {
    const float z = (frame / 24) % 2 ? 0.15f : -0.15f;
    g.MoveArmToTablePosition({0.05f, 0.0045f, z});
    g.RotateDominoToRotation(Engine::Quaternion::Euler(0, frame % 360, 0));
}

}  // namespace

int main(int argc, char** argv) {
    long frames = 2000000;
    const int exitCode = CommandLine::Read(
        argc, argv, "ds_frame_bench",
        "Holds the real scene in its busiest state (28 tiles blinking, the arm travelling, the carried\n"
        "tile turning) and prints microseconds per frame for the frame driver's update and late passes,\n"
        "for a whole runtime frame, and for the ray cast of one tap.",
        {CommandLine::WholeNumber("--frames", "N", "frames to time, 24 to 1000000000 (default 2000000)",
                                  frames, 24, 1000000000)});
    if (exitCode >= 0) {
        return exitCode;
    }
    Engine::Log::SetPrintLevel(Engine::LogLevel::Error);
    Engine::Runtime runtime(7);
    runtime.systemLanguage = "en";
    runtime.screenSize = {1280, 720};
    Scene::AppServices services(runtime, DS_ASSETS_DIR, "/dev/null/ds-frame-bench-settings.json");
    auto built = Scene::Build(runtime);
    Game& game = *built->game;
    runtime.Frame(0);

    game.gameMode = Game::GameMode::onePlayer;
    game.isMenu = false;
    game.gameFinished = false;
    for (Engine::Transform* a : game.arm) {
        a->gameObject()->SetActive(true);
    }
    game.ResetGame();
    game.selectFirstDominoes = false;
    game.SetCam(0);
    game.EnableSelection(Engine::Color::red(),
                         std::vector<Domino*>(game.dominoes.begin(), game.dominoes.end()));
    Domino* carried = game.dominoes[10];
    game.targetDomino = carried;
    carried->transform()->SetParent(game.hand[0], true);
    Busy(game, 0);
    runtime.Frame(1.0 / 60);

    // The two passes alone, as the runtime calls them (the frame's step stays 1/60 s).
    auto t0 = Clock::now();
    for (long f = 0; f < frames; ++f) {
        if (f % 24 == 0) {
            Busy(game, static_cast<int>(f));
        }
        game.Update();
        game.LateUpdate();
    }
    const double passes = MicrosecondsSince(t0, frames);

    // Whole frames: input, every component's passes, sequences, animation of both arm rigs.
    const long wholeFrames = frames / 4;
    t0 = Clock::now();
    for (long f = 0; f < wholeFrames; ++f) {
        if (f % 24 == 0) {
            Busy(game, static_cast<int>(f));
        }
        runtime.Frame(1.0 / 60);
    }
    const double whole = MicrosecondsSince(t0, wholeFrames);

    // One tap's ray from the camera into the 28 tile colliders and the table.
    const long taps = frames / 20;
    const Engine::Vector3 s =
        runtime.mainCamera->WorldToScreenPoint(game.dominoes[5]->transform()->position());
    long hits = 0;
    t0 = Clock::now();
    for (long i = 0; i < taps; ++i) {
        Engine::RaycastHit hit;
        hits += runtime.Raycast(runtime.mainCamera->ScreenPointToRay({s.x, s.y}), &hit) ? 1 : 0;
    }
    const double tap = MicrosecondsSince(t0, taps);

    std::printf("tiles %zu selectable %zu frames %ld\n", game.dominoes.size(), game.dominoes.size(), frames);
    std::printf("update+late passes: %.3f us/frame\n", passes);
    std::printf("whole runtime frame: %.3f us/frame\n", whole);
    std::printf("tap ray cast: %.3f us (%ld hits)\n", tap, hits);
    return hits == taps ? 0 : 1;
}
