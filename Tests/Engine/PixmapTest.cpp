#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Engine/Pixmap.h"

namespace {

using Engine::Color;
using Engine::Pixmap;
namespace Sdf = Engine::Sdf;

// Every pixel the shape's distance gives, asked one by one: what PaintShape must paint.
void PaintEveryPixel(Pixmap& p, int x0, int y0, int x1, int y1, Color c,
                     const std::function<float(float, float)>& sdf) {
    for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x) {
            const float d = sdf(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
            const float cover = d <= -0.5f ? 1.0f : d >= 0.5f ? 0.0f : 0.5f - d;
            if (cover > 0) {
                p.Blend(x, y, c, cover);
            }
        }
    }
}

// Rule: a painted shape is the same, bit for bit, as asking every pixel of the box, whatever the
// shape's size (from under a pixel to the whole box), where it lies (across the box's edges, off
// it), and the box (not a multiple of any block, partly off the picture).
TEST(PixmapTest, PaintedShapesAreThoseOfEveryPixelAsked) {
    struct Case {
        const char* name;
        std::function<float(float, float)> sdf;
    };
    const Case cases[] = {
        {"tiny disc", [](float x, float y) { return Sdf::Circle(x, y, 20.3f, 17.8f, 0.3f); }},
        {"disc over the corner", [](float x, float y) { return Sdf::Circle(x, y, 2, 3, 11); }},
        {"disc off the box", [](float x, float y) { return Sdf::Circle(x, y, -9, 30, 8.6f); }},
        {"thin ring", [](float x, float y) { return std::fabs(Sdf::Circle(x, y, 30, 25, 19)) - 0.4f; }},
        {"hairline", [](float x, float y) { return Sdf::Segment(x, y, 3, 40, 57, 5, 0.2f); }},
        {"round box", [](float x, float y) { return Sdf::RoundBox(x, y, 31, 22, 17, 9, 4); }},
        {"triangle, grown",
         [](float x, float y) {
             return Sdf::Triangle(x, y, {5, 5}, {60, 12}, {26, 44}) - 2;
         }},
        {"half ring",
         [](float x, float y) { return std::max(std::fabs(Sdf::Circle(x, y, 32, 24, 15)) - 3, y - 20); }},
        {"everything", [](float, float) { return -1.0f; }},
        {"nothing", [](float, float) { return 3.0f; }},
    };
    struct Box {
        int x0, y0, x1, y1;
    };
    const Box boxes[] = {{0, 0, 61, 47}, {3, 5, 50, 44}, {-4, -6, 70, 52}, {10, 10, 11, 12}};
    for (const Case& c : cases) {
        for (const Box& b : boxes) {
            SCOPED_TRACE(std::string(c.name) + " in [" + std::to_string(b.x0) + ", " + std::to_string(b.x1) +
                         ") x [" + std::to_string(b.y0) + ", " + std::to_string(b.y1) + ")");
            Pixmap got(61, 47), want(61, 47);
            got.Fill(Color{0.1f, 0.2f, 0.3f, 0.5f});
            want.Fill(Color{0.1f, 0.2f, 0.3f, 0.5f});
            const Color ink{0.9f, 0.6f, 0.2f, 0.8f};
            Engine::PaintShape(got, b.x0, b.y0, b.x1, b.y1, ink, c.sdf);
            PaintEveryPixel(want, b.x0, b.y0, b.x1, b.y1, ink, c.sdf);
            int differing = 0;
            for (size_t i = 0; i < got.rgba.size(); ++i) {
                differing += got.rgba[i] != want.rgba[i] ? 1 : 0;
            }
            EXPECT_EQ(differing, 0) << "bytes that differ from the pixels asked one by one";
        }
    }
}

}  // namespace
