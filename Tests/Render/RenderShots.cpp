// Writes pictures of the scene at the moments a player sees, for looking at the renderer's work:
//   ds_render_shots [--size WxH] [--lang CODE] [--out DIR]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Gles/GlesRenderer.h"
#include "Tests/Render/OffscreenGl.h"
#include "Tests/Render/SceneDriver.h"

int main(int argc, char** argv) {
    int w = 1280, h = 720;
    std::string lang = "en_US.UTF-8", out = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], val = argv[i + 1];
        if (opt == "--size" && std::sscanf(val.c_str(), "%dx%d", &w, &h) == 2) {
        } else if (opt == "--lang") {
            lang = val;
        } else if (opt == "--out") {
            out = val;
        } else {
            std::fprintf(stderr, "usage: ds_render_shots [--size WxH] [--lang CODE] [--out DIR]\n");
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
    for (const Engine::Font& f : scene.built->fonts) {
        options.fonts.push_back(&f);
    }
    if (!renderer.Init(options, &error)) {
        std::fprintf(stderr, "ds_render_shots: %s\n", error.c_str());
        return 1;
    }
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
    scene.Press("BackButton");
    if (!scene.StartOnePlayer()) {
        std::fprintf(stderr, "ds_render_shots: the game did not start\n");
    }
    scene.Advance(0.3);
    shot("deal");
    scene.Play(9);
    scene.Advance(0.35);
    shot("highlight");
    scene.Play(6);
    scene.Advance(0.2);
    shot("midgame");
    scene.Play(200);
    scene.Advance(2.0);
    shot("winner");
    renderer.Shutdown();
    return 0;
}
