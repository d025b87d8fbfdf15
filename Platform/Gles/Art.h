// The pictures made at start-up: the world's textures and the interface's sprites.
#pragma once

#include <string_view>

#include "Platform/Gles/Pixmap.h"

namespace Gles {

class GlyphSource;

// Greyscale felt weave (tiling), wood grain (tiling), plain white.
Pixmap FeltTexture(int size);
Pixmap WoodTexture(int size);
Pixmap WhiteTexture();

// The 28 tile faces, 7 columns by 4 rows of cells of cellWidth x 2 cellWidth, tile i (the tile
// table's order) in cell (i % 7, i / 7); in a cell, the top half (the top value) is the upper half.
inline constexpr int kFaceColumns = 7, kFaceRows = 4;
Pixmap FaceAtlas(int cellWidth);
// The cell of the tile with values top and bottom (0 to 6 each).
int FaceCell(int top, int bottom);

// How an interface sprite is drawn: a rounded rectangle as background (sized with the widget, so
// corners never stretch), an icon on top (square, centred), or both. Colours multiply with the
// image's colour and alpha.
struct SpriteStyle {
    bool background = false;
    Engine::Color backgroundColor = Engine::Color::white();
    float radius = 12;   // corner radius, layout units
    int icon = -1;       // cell of the icon atlas, -1 for none
    float iconSize = 1;  // as a fraction of the widget's shorter side
};

inline constexpr int kIconCell = 192, kIconColumns = 8, kIconRows = 5;
// The style of a named sprite; an unknown name draws as a plain rounded rectangle.
SpriteStyle StyleOf(std::string_view sprite);
// The icon atlas, kIconColumns x kIconRows cells of kIconCell pixels; emojis come from `glyphs`
// (drawn faces when it has none).
Pixmap IconAtlas(GlyphSource* glyphs);

}  // namespace Gles
