/*
 * Paints the greyscale felt and wood pictures pixel by pixel and assembles the atlas of tile faces
 * from signed-distance shapes. FaceAtlas walks the pairs of values in order and has DrawFace fill
 * one cell for each, with Pips giving the spot positions. FaceCell works out the same numbering by
 * formula, so that a face can be found again later; the two must change together.
 */
#include "Scene/SceneArt.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Scene {

namespace Sdf = Engine::Sdf;

using Engine::Color;
using Engine::Pixmap;
using Engine::ValueNoise;
using Engine::Vector2;

// The weave repeats every 4 pixels, so a size that is a multiple of 4, such as 256, lets it join
// at the edges.
Pixmap FeltTexture(int size) {
    Pixmap p(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // A fine over-under weave, fibres, and broad cloudy patches.
            const float weave = 0.5f + 0.5f * std::sin(fx * Engine::kPi / 2) * std::sin(fy * Engine::kPi / 2);
            const float fibre = ValueNoise(fx / 3, fy / 3, size / 3, 11);
            const float cloud = ValueNoise(fx / 32, fy / 32, size / 32, 5) * 0.6f +
                                ValueNoise(fx / 12, fy / 12, size / 12, 7) * 0.4f;
            // The base and the weights add up to 1.03, so the brightest pixels can pass 1. The
            // clamp has to come before the cast, because a float above 255 does not fit a uint8_t.
            const float v = 0.80f + 0.06f * weave + 0.07f * fibre + 0.10f * cloud;
            const auto b = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255);
            uint8_t* px = p.At(x, y);
            px[0] = px[1] = px[2] = b;
            px[3] = 255;
        }
    }
    return p;
}

Pixmap WoodTexture(int size) {
    Pixmap p(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // The noise is stretched eight times longer along x than along y, so the grain runs
            // along x. Added to the sine's phase below, it makes bands waver that would otherwise
            // repeat evenly every 15.7 rows or so.
            const float warp = ValueNoise(fx / 64, fy / 8, size / 64, 3) * 6;
            const float grain = 0.5f + 0.5f * std::sin((fy / 5.0f + warp) * 2.0f);
            const float fleck = ValueNoise(fx / 2, fy / 6, size / 2, 9);
            const float v = 0.72f + 0.18f * grain + 0.10f * fleck;
            const auto b = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255);
            uint8_t* px = p.At(x, y);
            px[0] = px[1] = px[2] = b;
            px[3] = 255;
        }
    }
    return p;
}

// Sorting the pair gives 2-5 and 5-2 the same cell. A smaller value i owns a run of 7 - i cells,
// one for each partner from i to 6, and the loop skips the runs before a. For 5 and 2 that is 7 +
// 6 = 13, plus 5 - 2, so cell 16.
int FaceCell(int top, int bottom) {
    const int a = std::min(top, bottom), b = std::max(top, bottom);
    int index = 0;
    for (int i = 0; i < a; ++i) {
        index += 7 - i;
    }
    return index + (b - a);
}

namespace {

// Pip centres of a value on a square half, in fractions of the half (x across, y along).
std::vector<Vector2> Pips(int n) {
    const float l = 0.26f, m = 0.5f, h = 0.74f;
    switch (n) {
        case 1:
            return {{m, m}};
        case 2:
            return {{l, l}, {h, h}};
        case 3:
            return {{l, l}, {m, m}, {h, h}};
        case 4:
            return {{l, l}, {h, l}, {l, h}, {h, h}};
        case 5:
            return {{l, l}, {h, l}, {m, m}, {l, h}, {h, h}};
        case 6:
            // The rows of a six sit 0.28 apart, which leaves a gap between pips 0.2 across.
            return {{l, 0.22f}, {h, 0.22f}, {l, m}, {h, m}, {l, 0.78f}, {h, 0.78f}};
        // A zero ends here and leaves its half blank.
        default:
            return {};
    }
}

// Paints from back to front, so later shapes cover earlier ones. Sizes taken from fw scale with
// the cell, while offsets such as 2.2 stay fixed in pixels.
void DrawFace(Pixmap& p, int x0, int y0, int w, int top, int bottom) {
    const Color ivory{0.953f, 0.925f, 0.863f, 1};
    // A distance that is negative everywhere counts as inside, so this fills the whole cell.
    PaintShape(p, x0, y0, x0 + w, y0 + 2 * w, ivory, [](float, float) { return -1.0f; });
    const float fw = static_cast<float>(w);
    // The engraved centre line: a dark groove with a light lip below it.
    const float cy = static_cast<float>(y0) + fw;
    const float lx0 = static_cast<float>(x0) + fw * 0.14f, lx1 = static_cast<float>(x0) + fw * 0.86f;
    PaintShape(p, x0, y0, x0 + w, y0 + 2 * w, Color{1, 1, 1, 0.7f},
               [&](float x, float y) { return Sdf::Segment(x, y, lx0, cy - 2.2f, lx1, cy - 2.2f, 1.0f); });
    PaintShape(p, x0, y0, x0 + w, y0 + 2 * w, Color{0.36f, 0.33f, 0.29f, 1},
               [&](float x, float y) { return Sdf::Segment(x, y, lx0, cy, lx1, cy, 1.4f); });
    for (int half = 0; half < 2; ++half) {
        // The top value goes into the half with the larger y.
        const int value = half == 1 ? top : bottom;
        const float hy = static_cast<float>(y0) + (half == 1 ? fw : 0);
        for (Vector2 c : Pips(value)) {
            const float px = static_cast<float>(x0) + c.x * fw, py = hy + c.y * fw, r = fw * 0.1f;
            // A shallow dimple: a light rim where the light catches its lower edge, then the dark pit.
            PaintShape(p, x0, y0, x0 + w, y0 + 2 * w, Color{1, 1, 1, 0.6f},
                       [&](float x, float y) { return Sdf::Circle(x, y, px, py - 1.2f, r + 0.8f); });
            PaintShape(p, x0, y0, x0 + w, y0 + 2 * w, Color{0.10f, 0.10f, 0.10f, 1},
                       [&](float x, float y) { return Sdf::Circle(x, y, px, py, r); });
            // The paler spot reaches at most about 0.8 r from the pip's centre, so it stays within
            // the pit.
            PaintShape(p, x0, y0, x0 + w, y0 + 2 * w, Color{0.22f, 0.21f, 0.2f, 1}, [&](float x, float y) {
                return Sdf::Circle(x, y, px - r * 0.25f, py + r * 0.25f, r * 0.45f);
            });
        }
    }
}

}  // namespace

Pixmap FaceAtlas(int cellWidth) {
    Pixmap p(cellWidth * kFaceColumns, cellWidth * 2 * kFaceRows);
    int index = 0;
    for (int a = 0; a <= 6; ++a) {
        // Starting b at a visits each unordered pair once, 7 + 6 + ... + 1 = 28 cells, and draws
        // the smaller value on top.
        for (int b = a; b <= 6; ++b) {
            DrawFace(p, (index % kFaceColumns) * cellWidth, (index / kFaceColumns) * 2 * cellWidth, cellWidth,
                     a, b);
            ++index;
        }
    }
    return p;
}

}  // namespace Scene
