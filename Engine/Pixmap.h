// RGBA pictures made at start-up (textures, interface sprites), and the small drawing kit that
// paints them: anti-aliased shapes by signed distance, value noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "Engine/Math.h"

namespace Engine {

struct Pixmap {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows from the bottom (texture v = 0) up

    Pixmap() = default;
    Pixmap(int w, int h)
        : width(w), height(h), rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {}
    uint8_t* At(int x, int y) {
        return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    }
    const uint8_t* At(int x, int y) const {
        return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    }
    void Fill(Engine::Color c);
    // Blends colour c with coverage `cover` (0 to 1) over the pixel, source-over.
    void Blend(int x, int y, Engine::Color c, float cover);
    // Copies `src` into this picture with its bottom left at (x, y).
    void Blit(const Pixmap& src, int x, int y);
};

// Paints shapes given by a signed distance (pixels, negative inside) over every pixel of `p`
// within the box [x0, x1) x [y0, y1): coordinates are pixel centres. The distance may change by
// at most one pixel per pixel moved (true distances and their unions, intersections and
// outlines are such), so that a block of pixels whose centre lies farther outside the shape than
// the block's own reach is left out without asking the distance of each: nothing of the shape
// reaches any of its pixels.
template <class Sdf>
void PaintShape(Pixmap& p, int x0, int y0, int x1, int y1, Engine::Color c, Sdf sdf) {
    constexpr int kBlock = 8;
    // Half the diagonal between a block's outermost pixel centres, and room for rounding.
    constexpr float kReach = 0.5f * static_cast<float>(kBlock - 1) * 1.4143f + 0.01f;
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 < p.width ? x1 : p.width;
    y1 = y1 < p.height ? y1 : p.height;
    for (int by = y0; by < y1; by += kBlock) {
        const int ey = by + kBlock < y1 ? by + kBlock : y1;
        for (int bx = x0; bx < x1; bx += kBlock) {
            const int ex = bx + kBlock < x1 ? bx + kBlock : x1;
            if (sdf(0.5f * static_cast<float>(bx + ex), 0.5f * static_cast<float>(by + ey)) >=
                0.5f + kReach) {
                continue;
            }
            for (int y = by; y < ey; ++y) {
                for (int x = bx; x < ex; ++x) {
                    const float d = sdf(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
                    const float cover = d <= -0.5f ? 1.0f : d >= 0.5f ? 0.0f : 0.5f - d;
                    if (cover > 0) {
                        p.Blend(x, y, c, cover);
                    }
                }
            }
        }
    }
}

namespace Sdf {
// The length of (x, y): std::hypot guards against overflow, which these sizes never reach, at
// many times the cost.
inline float Length(float x, float y) {
    return std::sqrt(x * x + y * y);
}
float Circle(float x, float y, float cx, float cy, float r);
float RoundBox(float x, float y, float cx, float cy, float hw, float hh, float r);
float Segment(float x, float y, float ax, float ay, float bx, float by, float r);
float Triangle(float x, float y, Engine::Vector2 a, Engine::Vector2 b, Engine::Vector2 c);
}  // namespace Sdf

// Smooth value noise in [0, 1], tiling with period `period` cells.
float ValueNoise(float x, float y, int period, uint32_t seed);

}  // namespace Engine
