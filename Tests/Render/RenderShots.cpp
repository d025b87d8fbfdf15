// Writes pictures of the scene at the moments a player sees, for looking at the renderer's work:
//   ds_render_shots [--size WxH] [--lang CODE] [--out DIR] [--repeat N]
// With --repeat it also draws the mid-game frame N times and prints the submission time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <GLES3/gl3.h>

#include "Platform/Gles/GlesRenderer.h"
#include "Scene/SceneLook.h"
#include "Tests/Render/OffscreenGl.h"
#include "Tests/Render/SceneDriver.h"

// Drives one scripted session of the real scene, from the menu to the winner, in an offscreen GL
// context and saves a PNG at each stop. The context opens first, then the scene is built, then the
// renderer starts with that scene's look and fonts. After that each step changes the one shared
// scene by pressing buttons, setting game fields or advancing time, and the shot helper draws
// whatever state results. The stops therefore depend on their order, and state set by hand is
// undone before the next stage.
int main(int argc, char** argv) {
    int w = 1280, h = 720;
    std::string lang = "en_US.UTF-8", out = "/tmp";
    int repeat = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], val = argv[i + 1];
        // A size that does not parse as two numbers fails this test, matches no other option and
        // ends in the usage message with exit code 2.
        if (opt == "--size" && std::sscanf(val.c_str(), "%dx%d", &w, &h) == 2) {
        } else if (opt == "--lang") {
            lang = val;
        } else if (opt == "--repeat") {
            repeat = std::atoi(val.c_str());
        } else if (opt == "--out") {
            out = val;
        } else {
            std::fprintf(stderr,
                         "usage: ds_render_shots [--size WxH] [--lang CODE] [--out DIR] [--repeat N]\n");
            return 2;
        }
    }
    RenderTest::OffscreenGl gl;
    std::string error;
    if (!gl.Open(w, h, &error)) {
        std::fprintf(stderr, "ds_render_shots: %s\n", error.c_str());
        return 1;
    }
    RenderTest::SceneDriver scene(lang, w, h);
    Gles::Renderer renderer;
    Gles::RendererOptions options;
    options.look = Scene::RenderLook();
    // The options hold pointers into the scene's own font list, so the loop takes references; a
    // copy would leave pointers to dead objects.
    for (const Engine::Font& f : scene.built->fonts) {
        options.fonts.push_back(&f);
    }
    if (!renderer.Init(options, &error)) {
        std::fprintf(stderr, "ds_render_shots: %s\n", error.c_str());
        return 1;
    }
    // Only the first two letters of the language go in the name: the defaults give
    // /tmp/ds-en-menu.png, and two locales such as pt_BR and pt_PT would overwrite each other's
    // pictures.
    const std::string prefix = out + "/ds-" + lang.substr(0, 2) + "-";
    const auto shot = [&](const char* name) {
        renderer.Draw(*scene.runtime, w, h);
        const std::string path = prefix + name + ".png";
        RenderTest::WritePng(path, w, h, gl.Read());
        std::printf("%s  draw calls %d, submit %.2f ms\n", path.c_str(), renderer.stats().drawCalls,
                    renderer.stats().submitMs);
    };
    shot("menu");
    scene.Press("Option0");
    shot("mode");
    scene.Press("BackButton");
    scene.Press("Option2");
    scene.Press("Option4");
    scene.game->ShowCodePanel(true);
    shot("keypad");
    scene.game->ShowCodePanel(false);
    // The online wait: the message box with the waiting icon.
    scene.game->messageBox->SetActive(true);
    scene.game->loading = true;
    scene.game->SetMessage("Waiting for another player");
    scene.Advance(0.5);
    shot("message");
    scene.game->ShowMultiPlayerError("There was an error!");
    shot("error");
    // Clears by hand what the online wait set, so that the box and icon stay out of the game's
    // pictures.
    scene.game->messageBox->SetActive(false);
    scene.game->loading = false;
    scene.Press("BackButton");
    if (!scene.StartOnePlayer()) {
        std::fprintf(stderr, "ds_render_shots: the game did not start\n");
    }
    scene.Advance(0.3);
    shot("deal");
    scene.Play(9);
    scene.Advance(0.35);
    shot("highlight");
    scene.Play(3);
    scene.Advance(0.2);
    shot("midgame");
    if (repeat > 0) {
        // The same frame again and again: the renderer's steady cost.
        std::vector<double> ms, own;
        for (int i = 0; i < repeat; ++i) {
            renderer.Draw(*scene.runtime, w, h);
            // Waits for the GPU to finish the frame, so that a backlog from one pass cannot slow
            // the next one's submission.
            glFinish();
            ms.push_back(renderer.stats().submitMs);
            own.push_back(renderer.stats().prepareMs);
        }
        std::sort(ms.begin(), ms.end());
        std::sort(own.begin(), own.end());
        // The sorted lists are indexed directly: 200 samples give entry 100 as the median and
        // entry 198 as the 99th percentile. With 100 or fewer, the latter is simply the slowest
        // frame. The repeat check above keeps the lists from being empty.
        std::printf("renderer's own work: median %.3f ms, 99th percentile %.3f ms\n", own[own.size() / 2],
                    own[std::min(own.size() - 1, own.size() * 99 / 100)]);
        std::printf("mid-game frame x%d: submit median %.3f ms, 99th percentile %.3f ms, %d draw calls\n",
                    repeat, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
                    renderer.stats().drawCalls);
    }
    // A tile on its way: the arm carries it.
    for (Domino* d : scene.game->dominoes) {
        // Takes the first selectable tile and stops; on the computer's turn none is picked, and
        // the picture is still written.
        if (d->isSelectable && !scene.game->IsComputersTurn()) {
            scene.game->DominoSelected(d);
            break;
        }
    }
    scene.Advance(0.75);
    shot("carry");
    scene.Advance(1.4);
    // The emoji bar open, and an emoji shown (online games only; shown here by hand).
    for (Engine::RectTransform* b : scene.game->emojiButtons) {
        b->gameObject()->SetActive(true);
    }
    scene.game->emoji[0]->gameObject()->SetActive(true);
    scene.game->emoji[0]->transform()->SetLocalScale({1, 1, 1});
    shot("emoji");
    for (Engine::RectTransform* b : scene.game->emojiButtons) {
        b->gameObject()->SetActive(false);
    }
    scene.game->emoji[0]->gameObject()->SetActive(false);
    scene.Play(200);
    scene.Advance(2.0);
    shot("winner");
    // Comes before the return, while the GL context is still open; gl is destroyed only when main
    // ends.
    renderer.Shutdown();
    return 0;
}
