/*
 * Paints the interface's icons in code and tells which box and icon a sprite name stands for.
 * StyleOf turns a name into a style that carries a cell number from the Icon enum; IconAtlas and
 * IconCell draw the cell of that number through DrawIcon. The drawing goes through Cell, which
 * maps a 256-unit design grid to the cell's pixels and paints signed distance shapes one over
 * another, so the order of the calls is the order of the layers. Emoji cells ask the glyph source
 * first and fall back to a drawn face.
 */
#include "Platform/Gles/Art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "Platform/Text/GlyphSource.h"

namespace Gles {

namespace Sdf = Engine::Sdf;
using Engine::PaintShape;
using Engine::ValueNoise;
using Text::GlyphSource;

using Engine::Color;
using Engine::Vector2;

// Every texel is the same white, so it makes no difference where the texture is sampled.
Pixmap WhiteTexture() {
    Pixmap p(4, 4);
    p.Fill(Color::white());
    return p;
}

namespace {

// The values are cell numbers shared by StyleOf, DrawIcon and the atlas position, so a new icon
// needs a case in DrawIcon as well as an entry here. The loading frames take 0 to 7 and the emojis
// 14 to 21; both runs must stay contiguous because a digit is added to their first number.
enum Icon {
    kLoading0 = 0,
    kSoundOn = 8,
    kSoundOff,
    kPlay,
    kPlayReady,
    kError,
    kAttention,
    kEmoji0,
    kNext = kEmoji0 + 8,
    kBack,
    kDone,
    kKeypad,
    kPrivacy,
    kPrivacyOptions,
    kEmojiToggle,
    kModeComputer,
    kModeTwoPlayers,
    kModeOnline,
    kModeRandom,
    kModePrivate,
    kIconCount
};
// IconAtlas places cells by column and row, so a further icon beyond this product would land
// outside the pixmap.
static_assert(kIconCount <= kIconColumns * kIconRows);

const Color kDark{0, 0, 0, 0.55f};

}  // namespace

// Names are matched exactly and in full. An unknown name gets the same plain white box as "panel",
// so a misspelt one shows as a box and raises no error. Icon -1 lies outside the cell numbers and
// stands for a box without an icon.
SpriteStyle StyleOf(std::string_view s) {
    const auto button = [](Color bg, int icon, float size, float radius = 18) {
        return SpriteStyle{true, bg, radius, icon, size};
    };
    const auto icon = [](int i) { return SpriteStyle{false, Color::white(), 0, i, 1}; };
    // The length test admits a single digit only: "loading-3" gives cell 3, while "loading-10"
    // falls through to the default box.
    if (s.starts_with("loading-") && s.size() == 9 && s[8] >= '0' && s[8] <= '7') {
        return icon(kLoading0 + (s[8] - '0'));
    }
    // The length test also keeps "emoji-toggle" out of this branch, so it reaches its own entry
    // below. "emoji-2" gives cell 16.
    if (s.starts_with("emoji-") && s.size() == 7 && s[6] >= '0' && s[6] <= '7') {
        return icon(kEmoji0 + (s[6] - '0'));
    }
    const Color green{0.15f, 0.6f, 0.33f, 1}, gold{0.93f, 0.66f, 0.13f, 1};
    if (s == "panel" || s == "input-box") {
        return {true, Color::white(), 12, -1, 1};
    }
    if (s == "winner-panel") {
        return {true, Color::white(), 22, -1, 1};
    }
    if (s == "keypad-panel") {
        return {true, Color::white(), 18, -1, 1};
    }
    if (s == "key") {
        return {true, Color{0.27f, 0.29f, 0.36f, 1}, 10, -1, 1};
    }
    if (s == "error") {
        return icon(kError);
    }
    if (s == "attention") {
        return icon(kAttention);
    }
    if (s == "play") {
        return button(green, kPlay, 0.75f, 22);
    }
    if (s == "play-ready") {
        return button(gold, kPlayReady, 0.8f, 22);
    }
    if (s == "next") {
        return button(green, kNext, 0.7f, 22);
    }
    if (s == "done") {
        return button(green, kDone, 0.8f, 14);
    }
    if (s == "back") {
        return button(kDark, kBack, 0.62f, 24);
    }
    if (s == "sound-on") {
        return button(kDark, kSoundOn, 0.66f, 24);
    }
    if (s == "sound-off") {
        return button(kDark, kSoundOff, 0.66f, 24);
    }
    if (s == "keypad") {
        return button(kDark, kKeypad, 0.7f, 14);
    }
    if (s == "privacy") {
        return button(kDark, kPrivacy, 0.62f, 24);
    }
    if (s == "privacy-options") {
        return button(kDark, kPrivacyOptions, 0.62f, 24);
    }
    if (s == "emoji-toggle") {
        return button(kDark, kEmojiToggle, 0.66f, 24);
    }
    if (s == "mode-computer") {
        return button(Color{0.12f, 0.42f, 0.78f, 0.95f}, kModeComputer, 0.72f, 30);
    }
    if (s == "mode-two-players") {
        return button(Color{0.85f, 0.45f, 0.1f, 0.95f}, kModeTwoPlayers, 0.72f, 30);
    }
    if (s == "mode-online") {
        return button(Color{0.45f, 0.25f, 0.7f, 0.95f}, kModeOnline, 0.72f, 30);
    }
    if (s == "mode-random") {
        return button(Color{0.1f, 0.55f, 0.55f, 0.95f}, kModeRandom, 0.72f, 30);
    }
    if (s == "mode-private") {
        return button(Color{0.55f, 0.3f, 0.45f, 0.95f}, kModePrivate, 0.72f, 30);
    }
    return {true, Color::white(), 12, -1, 1};
}

namespace {

// Draws into one cell; coordinates on the design grid, 0 to 256 across the cell, y up.
struct Cell {
    // Held by reference: shapes accumulate in the caller's pixmap, which must outlive the Cell.
    Pixmap& p;
    // The cell's lowest corner in the pixmap, in pixels.
    int x0, y0;

    // Takes a distance function in design units, negative inside the shape. The rectangle given to
    // PaintShape is this cell alone, so a shape that reaches over the edge does not spill into the
    // neighbouring icon.
    template <class F>
    void Shape(Color c, F sdf) {
        // Icons are drawn on a 256 x 256 design grid, scaled to the cell.
        const float ox = static_cast<float>(x0), oy = static_cast<float>(y0);
        // Design units per pixel. Positions are multiplied by it and the distance divided by it,
        // so PaintShape gets distances in pixels: with a 128-pixel cell k is 2, pixel 10 samples
        // the shape at 20, and a distance of 6 units comes back as 3 pixels.
        const float k = 256.0f / static_cast<float>(kIconCell);
        PaintShape(p, x0, y0, x0 + kIconCell, y0 + kIconCell, c,
                   [&](float x, float y) { return sdf((x - ox) * k, (y - oy) * k) / k; });
    }
    void Disc(Color c, float cx, float cy, float r) {
        Shape(c, [=](float x, float y) { return Sdf::Circle(x, y, cx, cy, r); });
    }
    // The absolute value turns the disc's edge into a band reaching t to either side, so t is half
    // the stroke: r = 112 and t = 9 cover the radii 103 to 121.
    void Ring(Color c, float cx, float cy, float r, float t) {
        Shape(c, [=](float x, float y) { return std::fabs(Sdf::Circle(x, y, cx, cy, r)) - t; });
    }
    void Line(Color c, float ax, float ay, float bx, float by, float t) {
        Shape(c, [=](float x, float y) { return Sdf::Segment(x, y, ax, ay, bx, by, t); });
    }
    void Box(Color c, float cx, float cy, float hw, float hh, float r) {
        Shape(c, [=](float x, float y) { return Sdf::RoundBox(x, y, cx, cy, hw, hh, r); });
    }
    void BoxOutline(Color c, float cx, float cy, float hw, float hh, float r, float t) {
        Shape(c, [=](float x, float y) { return std::fabs(Sdf::RoundBox(x, y, cx, cy, hw, hh, r)) - t; });
    }
    void Tri(Color c, Vector2 a, Vector2 b, Vector2 d) {
        Shape(c, [=](float x, float y) { return Sdf::Triangle(x, y, a, b, d); });
    }
    // An arc of a ring on the side of the line x = cx + cut (right when cut >= 0).
    void Arc(Color c, float cx, float cy, float r, float t, float cut) {
        Shape(c, [=](float x, float y) {
            // The maximum of two distances is their intersection: a point must lie in the band and
            // also have x above cx + cut.
            return std::max(std::fabs(Sdf::Circle(x, y, cx, cy, r)) - t, cx + cut - x);
        });
    }
};

void Speaker(Cell& c) {
    const Color w = Color::white();
    c.Box(w, 70, 128, 26, 30, 6);
    c.Tri(w, {70, 128}, {140, 198}, {140, 58});
}

// Draws a head and shoulders around (cx, cy) at scale s. The body is cut off at cy + 2s and the
// head starts at cy + 12s; this gap keeps the two from overlapping, which would show as a denser
// patch when the colour is translucent.
void Person(Cell& c, Color col, float cx, float cy, float s) {
    c.Disc(col, cx, cy + 40 * s, 28 * s);
    c.Shape(col, [=](float x, float y) {
        return std::max(Sdf::RoundBox(x, y, cx, cy - 40 * s, 52 * s, 50 * s, 40 * s), y - (cy + 2 * s));
    });
}

void Globe(Cell& c, float cx, float cy, float r, float t) {
    const Color w = Color::white();
    c.Ring(w, cx, cy, r, t);
    c.Shape(w, [=](float x, float y) {
        // The meridian: an ellipse outline, by a scaled circle.
        const float dx = (x - cx) / 0.45f, dy = y - cy;
        // Dividing dx by 0.45 squeezes the circle into an ellipse of half width 0.45r, and
        // multiplying by 0.45 brings the distance back to scale at its sides. Near the poles that
        // makes the stroke thicker, up to t / 0.45, so the second term clips it to the globe's
        // circle.
        return std::max(std::fabs(Sdf::Length(dx, dy) - r) * 0.45f - t, Sdf::Length(x - cx, y - cy) - r);
    });
    c.Line(w, cx - r, cy, cx + r, cy, t);
    // Parallels at half the radius; their half length is the chord there, r * sqrt(1 - 0.25) =
    // 0.866r. For r = 104 that is 52 up and about 90 to each side.
    const float h = r * 0.5f, hw = r * 0.866f;
    c.Line(w, cx - hw, cy + h, cx + hw, cy + h, t * 0.8f);
    c.Line(w, cx - hw, cy - h, cx + hw, cy - h, t * 0.8f);
    c.Line(w, cx, cy - r, cx, cy + r, t);
}

// A drawn face for an emoji the emoji font does not supply.
void DrawnEmoji(Cell& c, int i) {
    const Color yellow{1, 0.8f, 0.2f, 1}, dark{0.3f, 0.18f, 0.05f, 1};
    c.Disc(yellow, 128, 128, 110);
    c.Disc(dark, 90, 150, 14);
    c.Disc(dark, 166, 150, 14);
    // The index only picks the mouth. Even ones keep the part of a ring below y = 110, a smile;
    // odd ones keep the top of a lower ring, above y = 76, a frown.
    if (i % 2 == 0) {
        c.Shape(dark, [](float x, float y) {
            return std::max(std::fabs(Sdf::Circle(x, y, 128, 128, 60)) - 8, y - 110);
        });
    } else {
        c.Shape(dark, [](float x, float y) {
            return std::max(std::fabs(Sdf::Circle(x, y, 128, 40, 60)) - 8, 76 - y);
        });
    }
}

void DrawIcon(Cell& c, int icon, GlyphSource* glyphs) {
    const Color w = Color::white();
    if (icon >= kLoading0 && icon < kLoading0 + 8) {
        const int frame = icon - kLoading0;
        for (int j = 0; j < 8; ++j) {
            // Dot j trails the bright dot of this frame by (frame - j) steps, clockwise.
            const int behind = (frame - j + 8) % 8;
            // Dot 0 sits at the top, and the angle falls as j grows, which is clockwise with y up.
            const float a = Engine::kPi / 2 - 2 * Engine::kPi * static_cast<float>(j) / 8;
            // The fade would pass zero at 7 steps, so it stops at 0.18, reached from 6 steps on;
            // each dot stays faintly visible. The radius shrinks along with it, from 22 to 11.5.
            const float alpha = std::max(0.18f, 1.0f - 0.16f * static_cast<float>(behind));
            c.Disc(Color{1, 1, 1, alpha}, 128 + 84 * std::cos(a), 128 + 84 * std::sin(a),
                   22 - 1.5f * static_cast<float>(behind));
        }
        return;
    }
    if (icon >= kEmoji0 && icon < kEmoji0 + 8) {
        static constexpr std::array<char32_t, 8> kEmojis{0x1F600, 0x1F602, 0x1F60D, 0x1F62E,
                                                         0x1F622, 0x1F620, 0x1F44D, 0x1F44F};
        Pixmap e;
        // The glyph is asked for at 15/16 of the cell and placed 1/32 in, leaving equal margins:
        // in a 256-pixel cell, 240 pixels with 8 on each side. A null source or a refused glyph
        // leads to the drawn face.
        if (glyphs && glyphs->Emoji(kEmojis[static_cast<size_t>(icon - kEmoji0)], kIconCell * 15 / 16, &e)) {
            c.p.Blit(e, c.x0 + kIconCell / 32, c.y0 + kIconCell / 32);
        } else {
            DrawnEmoji(c, icon - kEmoji0);
        }
        return;
    }
    switch (icon) {
        case kSoundOn:
            Speaker(c);
            // Both arcs are centred on the middle of the speaker's wide edge at x = 140, so the
            // waves seem to leave it.
            c.Arc(w, 140, 128, 40, 9, 8);
            c.Arc(w, 140, 128, 78, 9, 20);
            break;
        case kSoundOff:
            Speaker(c);
            c.Line(w, 165, 95, 225, 161, 10);
            c.Line(w, 165, 161, 225, 95, 10);
            break;
        case kPlay:
            // Balanced by its centroid, not its bounding box: (88 + 88 + 210) / 3 is about 128.7,
            // close to the cell's middle.
            c.Tri(w, {88, 50}, {88, 206}, {210, 128});
            break;
        case kPlayReady:
            c.Ring(w, 128, 128, 112, 9);
            c.Tri(w, {98, 62}, {98, 194}, {200, 128});
            break;
        case kError:
            c.Disc(Color{0.86f, 0.2f, 0.2f, 1}, 128, 128, 118);
            c.Line(w, 84, 84, 172, 172, 16);
            c.Line(w, 84, 172, 172, 84, 16);
            break;
        case kAttention:
            c.Shape(Color{0.97f, 0.72f, 0.12f, 1}, [](float x, float y) {
                // Subtracting 10 grows the triangle by 10 and rounds its corners. The tip then
                // reaches y = 246 and the sides x = 4 and 252, still inside the cell.
                return Sdf::Triangle(x, y, {128, 236}, {14, 30}, {242, 30}) - 10;
            });
            c.Line(Color{0.15f, 0.1f, 0.05f, 1}, 128, 180, 128, 100, 14);
            c.Disc(Color{0.15f, 0.1f, 0.05f, 1}, 128, 64, 16);
            break;
        case kNext:
            c.Line(w, 50, 128, 196, 128, 16);
            c.Line(w, 140, 184, 200, 128, 16);
            c.Line(w, 140, 72, 200, 128, 16);
            break;
        case kBack:
            c.Line(w, 60, 128, 206, 128, 16);
            c.Line(w, 116, 184, 56, 128, 16);
            c.Line(w, 116, 72, 56, 128, 16);
            break;
        case kDone:
            c.Line(w, 50, 130, 104, 76, 18);
            c.Line(w, 104, 76, 206, 184, 18);
            break;
        case kKeypad:
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 3; ++col) {
                    // Centres at 60, 128 and 196 on both axes, symmetric about the middle of the
                    // cell.
                    c.Box(w, 60 + 68.0f * static_cast<float>(col), 60 + 68.0f * static_cast<float>(row), 24,
                          24, 8);
                }
            }
            break;
        case kPrivacy:
            c.Shape(w, [](float x, float y) {
                const float top = Sdf::RoundBox(x, y, 128, 170, 84, 56, 20);
                const float low = Sdf::Triangle(x, y, {44, 150}, {212, 150}, {128, 24}) - 6;
                // The minimum joins the two shapes into one shield. The grown triangle is cut at y
                // = 150 so that its upper edge does not stick out beside the box.
                return std::min(top, std::max(low, y - 150));
            });
            c.Disc(Color{0.2f, 0.2f, 0.2f, 1}, 128, 150, 20);
            c.Line(Color{0.2f, 0.2f, 0.2f, 1}, 128, 150, 128, 96, 9);
            break;
        case kPrivacyOptions:
            c.Ring(w, 128, 128, 58, 22);
            for (int k = 0; k < 8; ++k) {
                const float a = 2 * Engine::kPi * static_cast<float>(k) / 8;
                // The teeth start at radius 70, inside the ring's band of 36 to 80, so no gap
                // shows between them and the ring.
                c.Line(w, 128 + 70 * std::cos(a), 128 + 70 * std::sin(a), 128 + 100 * std::cos(a),
                       128 + 100 * std::sin(a), 16);
            }
            break;
        case kEmojiToggle:
            c.Ring(w, 128, 128, 100, 12);
            c.Disc(w, 92, 150, 14);
            c.Disc(w, 164, 150, 14);
            c.Shape(w, [](float x, float y) {
                return std::max(std::fabs(Sdf::Circle(x, y, 128, 128, 56)) - 10, y - 108);
            });
            break;
        case kModeComputer: {
            c.BoxOutline(w, 128, 148, 100, 70, 14, 10);
            c.Box(w, 128, 56, 14, 18, 2);
            c.Box(w, 128, 36, 54, 8, 4);
            // A tile on the screen.
            c.Box(w, 128, 148, 26, 46, 8);
            // The same blue as the background StyleOf gives "mode-computer", so the marks look
            // like holes in the tile. Change both together.
            const Color dark{0.12f, 0.42f, 0.78f, 1};
            c.Line(dark, 108, 148, 148, 148, 3);
            c.Disc(dark, 128, 172, 7);
            c.Disc(dark, 116, 114, 7);
            c.Disc(dark, 140, 132, 7);
            break;
        }
        case kModeTwoPlayers:
            // The rear figure goes first, smaller and translucent; the front one must be painted
            // after it to stand before it.
            Person(c, Color{1, 1, 1, 0.75f}, 168, 120, 0.85f);
            Person(c, w, 92, 112, 1.0f);
            break;
        case kModeOnline:
            Globe(c, 128, 128, 104, 8);
            break;
        case kModeRandom:
            c.BoxOutline(w, 128, 128, 96, 96, 22, 10);
            for (Vector2 d : {Vector2{84, 84}, Vector2{172, 172}, Vector2{128, 128}, Vector2{84, 172},
                              Vector2{172, 84}}) {
                c.Disc(w, d.x, d.y, 16);
            }
            break;
        case kModePrivate:
            c.Shape(w, [](float x, float y) {
                // Keeps the top of the ring, above y = 150. The two lines below continue it
                // downwards at x = 74 and 182, which is 128 less and plus the radius of 54.
                return std::max(std::fabs(Sdf::Circle(x, y, 128, 158, 54)) - 13, 150 - y);
            });
            c.Line(w, 74, 150, 74, 130, 13);
            c.Line(w, 182, 150, 182, 130, 13);
            c.Box(w, 128, 86, 86, 64, 14);
            // The keyhole is painted in the background colour StyleOf gives "mode-private", not
            // cut out, so the two colours must change together.
            c.Disc(Color{0.55f, 0.3f, 0.45f, 1}, 128, 96, 16);
            c.Line(Color{0.55f, 0.3f, 0.45f, 1}, 128, 96, 128, 58, 8);
            break;
        default:
            break;
    }
}

}  // namespace

Pixmap IconAtlas(GlyphSource* glyphs) {
    Pixmap p(kIconCell * kIconColumns, kIconCell * kIconRows);
    for (int i = 0; i < kIconCount; ++i) {
        // Cells fill a row before the next begins: with 8 columns, for instance, cell 10 would be
        // in column 2 of row 1.
        Cell c{p, (i % kIconColumns) * kIconCell, (i / kIconColumns) * kIconCell};
        DrawIcon(c, i, glyphs);
    }
    // Called after the loop, since the emoji cells in it still ask the source for glyphs.
    if (glyphs) {
        glyphs->DoneWithEmoji();
    }
    return p;
}

// Draws one icon at the pixmap's origin, the same way as in the atlas. A number outside the enum,
// such as the -1 of a style without an icon, gives a pixmap of cell size with nothing drawn.
// DoneWithEmoji is not called here, so the source stays usable for further cells.
Pixmap IconCell(int cell, GlyphSource* glyphs) {
    Pixmap p(kIconCell, kIconCell);
    if (cell >= 0 && cell < kIconCount) {
        Cell c{p, 0, 0};
        DrawIcon(c, cell, glyphs);
    }
    return p;
}

// True for the cells whose picture may depend on the glyph source; DrawIcon draws the others
// without it.
bool IsEmojiCell(int cell) {
    return cell >= kEmoji0 && cell < kEmoji0 + 8;
}

}  // namespace Gles
