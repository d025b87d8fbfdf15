// ds_page_icon: draws the page's home-screen icon from the game's own art (the felt, and the
// double six as the table's tiles show it), as a PNG. Run at build time:
//
//   ds_page_icon OUT.png SIZE [maskable]
//
// The plain icon is a rounded felt square with the tile upright in it; the maskable one fills the
// whole square with felt and keeps the tile inside the middle 80%, where every launcher's mask
// leaves it whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Engine/Pixmap.h"
#include "Scene/SceneArt.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO_FILE_OPEN_FAILURE_MESSAGE
#include <stb_image_write.h>

namespace {

using Engine::Color;

// The felt's material colour (as the table is lit head on), with the broad cloudy patches of its
// texture; the fine weave is left out, which a launcher shrinks away and which would make the
// picture many times larger to download.
Engine::Pixmap Felt(int size) {
    const Color felt{0.05f, 0.35f, 0.18f, 1};
    const float s = static_cast<float>(size);
    Engine::Pixmap p(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float fx = static_cast<float>(x) / s, fy = static_cast<float>(y) / s;
            const float cloud = Engine::ValueNoise(fx * 6, fy * 6, 6, 5);
            // A little light from above keeps the square from looking flat.
            const float v = 0.92f + 0.08f * cloud + 0.22f * fy;
            uint8_t* px = p.At(x, y);
            px[0] = static_cast<uint8_t>(std::min(1.0f, felt.r * v) * 255);
            px[1] = static_cast<uint8_t>(std::min(1.0f, felt.g * v) * 255);
            px[2] = static_cast<uint8_t>(std::min(1.0f, felt.b * v) * 255);
            px[3] = 255;
        }
    }
    return p;
}

Engine::Pixmap Icon(int size, bool maskable) {
    const float s = static_cast<float>(size);
    Engine::Pixmap p(size, size);
    if (maskable) {
        p = Felt(size);
    } else {
        const Engine::Pixmap felt = Felt(size);
        const float half = s / 2, corner = s * 0.18f;
        Engine::PaintShape(p, 0, 0, size, size, Color::white(), [&](float x, float y) {
            return Engine::Sdf::RoundBox(x, y, half, half, half, half, corner);
        });
        // The shape's coverage as alpha over the felt's colours.
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                uint8_t* px = p.At(x, y);
                const uint8_t* f = felt.At(x, y);
                px[0] = f[0];
                px[1] = f[1];
                px[2] = f[2];
            }
        }
    }

    // The tile: twice as tall as wide, its height 64% of the square (56% for the maskable one).
    const int tileH = static_cast<int>(s * (maskable ? 0.56f : 0.64f)) & ~1;
    const int tileW = tileH / 2;
    const int x0 = (size - tileW) / 2, y0 = (size - tileH) / 2;
    const float cx = static_cast<float>(x0) + static_cast<float>(tileW) / 2;
    const float cy = static_cast<float>(y0) + static_cast<float>(tileH) / 2;
    const float hw = static_cast<float>(tileW) / 2, hh = static_cast<float>(tileH) / 2;
    const float radius = static_cast<float>(tileW) * 0.12f;
    const float shadow = s * 0.02f;
    // A soft shadow below and to the right, then the tile's side (its thickness), then the face.
    for (int i = 4; i >= 1; --i) {
        const float grow = shadow * static_cast<float>(i) / 2;
        Engine::PaintShape(p, 0, 0, size, size, Color{0, 0, 0, 0.12f}, [&](float x, float y) {
            return Engine::Sdf::RoundBox(x, y, cx + shadow, cy - shadow * 1.5f, hw + grow, hh + grow,
                                         radius + grow);
        });
    }
    Engine::PaintShape(p, 0, 0, size, size, Color{0.78f, 0.75f, 0.68f, 1}, [&](float x, float y) {
        return Engine::Sdf::RoundBox(x, y, cx, cy - shadow, hw, hh, radius);
    });
    const Engine::Pixmap faces = Scene::FaceAtlas(tileW);
    const int cell = Scene::FaceCell(6, 6);
    const int fx = (cell % Scene::kFaceColumns) * tileW, fy = (cell / Scene::kFaceColumns) * 2 * tileW;
    for (int y = 0; y < tileH; ++y) {
        for (int x = 0; x < tileW; ++x) {
            const float px = static_cast<float>(x0 + x) + 0.5f, py = static_cast<float>(y0 + y) + 0.5f;
            const float d = Engine::Sdf::RoundBox(px, py, cx, cy, hw, hh, radius);
            const float cover = d <= -0.5f ? 1.0f : d >= 0.5f ? 0.0f : 0.5f - d;
            if (cover > 0) {
                const uint8_t* f = faces.At(fx + x, fy + y);
                p.Blend(x0 + x, y0 + y,
                        Color{static_cast<float>(f[0]) / 255, static_cast<float>(f[1]) / 255,
                              static_cast<float>(f[2]) / 255, 1},
                        cover);
            }
        }
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ds_page_icon OUT.png SIZE [maskable]\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 2048) {
        std::fprintf(stderr, "ds_page_icon: the size %s is not from 16 to 2048 pixels\n", argv[2]);
        return 2;
    }
    const bool maskable = argc > 3 && std::string(argv[3]) == "maskable";
    const Engine::Pixmap icon = Icon(size, maskable);
    // The picture's rows run from the bottom up; a PNG's from the top down.
    stbi_flip_vertically_on_write(1);
    if (!stbi_write_png(argv[1], icon.width, icon.height, 4, icon.rgba.data(), icon.width * 4)) {
        std::fprintf(stderr, "ds_page_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
