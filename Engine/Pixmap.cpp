/*
 * Fills, blends and copies pictures of four bytes per pixel, and supplies the shape distances and
 * noise they are painted with. Colours arrive as floats, are mixed as floats and return to bytes
 * through ToByte. The shape functions give distances that PaintShape turns into coverage for
 * Blend. Nothing here keeps state between calls, so equal arguments give equal pictures.
 */
#include "Engine/Pixmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Engine {

namespace {
// Clamping first keeps an out-of-range colour from wrapping round in the byte; 0.5 becomes 127.5,
// which rounds to 128.
uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
}  // namespace

void Pixmap::Fill(Engine::Color c) {
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = ToByte(c.r);
        rgba[i + 1] = ToByte(c.g);
        rgba[i + 2] = ToByte(c.b);
        rgba[i + 3] = ToByte(c.a);
    }
}

// Stored colours are not premultiplied, so each side is weighted by its alpha and the sum divided
// by the resulting alpha. Opaque red at cover 0.5 over an empty pixel gives oa = 0.5: the red
// stays 255 and only the alpha drops to 128.
void Pixmap::Blend(int x, int y, Engine::Color c, float cover) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    uint8_t* px = At(x, y);
    const float sa = c.a * cover;
    const float da = static_cast<float>(px[3]) / 255.0f;
    const float oa = sa + da * (1 - sa);
    // Both sides are fully transparent, and the division below would be by zero.
    if (oa <= 0) {
        return;
    }
    const float src[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        const float d = static_cast<float>(px[i]) / 255.0f;
        px[i] = ToByte((src[i] * sa + d * da * (1 - sa)) / oa);
    }
    px[3] = ToByte(oa);
}

// Replaces pixels, alpha included, instead of blending them; whatever falls outside this picture
// is skipped.
void Pixmap::Blit(const Pixmap& src, int x, int y) {
    for (int row = 0; row < src.height; ++row) {
        if (y + row < 0 || y + row >= height) {
            continue;
        }
        for (int col = 0; col < src.width; ++col) {
            if (x + col >= 0 && x + col < width) {
                std::memcpy(At(x + col, y + row), src.At(col, row), 4);
            }
        }
    }
}

namespace Sdf {

float Circle(float x, float y, float cx, float cy, float r) {
    return Length(x - cx, y - cy) - r;
}

// Measures from the box shrunk by r, then takes r off again, which rounds the corners. The first
// term counts outside that inner box, the second inside it: with hw = hh = 10 and r = 2 the centre
// gives 0 - 8 - 2 = -10.
float RoundBox(float x, float y, float cx, float cy, float hw, float hh, float r) {
    const float qx = std::fabs(x - cx) - hw + r, qy = std::fabs(y - cy) - hh + r;
    return Length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

float Segment(float x, float y, float ax, float ay, float bx, float by, float r) {
    const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    // The nearest point of the segment, as a fraction from a to b. Two equal ends would divide by
    // zero, so they give a circle around a.
    const float t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f) : 0.0f;
    return Length(px - dx * t, py - dy * t) - r;
}

float Triangle(float x, float y, Engine::Vector2 a, Engine::Vector2 b, Engine::Vector2 c) {
    // Distance to the nearest edge, negative inside.
    const float d = std::min({Segment(x, y, a.x, a.y, b.x, b.y, 0), Segment(x, y, b.x, b.y, c.x, c.y, 0),
                              Segment(x, y, c.x, c.y, a.x, a.y, 0)});
    const auto side = [&](Engine::Vector2 p, Engine::Vector2 q) {
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    };
    // Equal signs on all three edges mean inside; both signs are accepted, so the corners may be
    // given in either winding.
    const float s1 = side(a, b), s2 = side(b, c), s3 = side(c, a);
    const bool inside = (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
    return inside ? -d : d;
}

}  // namespace Sdf

namespace {
// Unsigned arithmetic wraps by definition, so negative coordinates are fine. The 24 bits kept fit
// a float exactly, which holds the result within 0 to 1.
float Hash(int x, int y, uint32_t seed) {
    uint32_t h =
        static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h & 0xFFFFFF) / static_cast<float>(0xFFFFFF);
}
}  // namespace

float ValueNoise(float x, float y, int period, uint32_t seed) {
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
    // The % of a negative number is negative or zero, hence the second step: with period 4, -1
    // becomes 3. The period must not be 0.
    const auto wrap = [period](int v) { return ((v % period) + period) % period; };
    const float a = Hash(wrap(xi), wrap(yi), seed), b = Hash(wrap(xi + 1), wrap(yi), seed);
    const float c = Hash(wrap(xi), wrap(yi + 1), seed), d = Hash(wrap(xi + 1), wrap(yi + 1), seed);
    // Eases both fractions so that the slope is zero at cell borders and no crease shows there.
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

}  // namespace Engine
