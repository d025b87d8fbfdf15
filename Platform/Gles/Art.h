// The interface's sprites, painted at start-up, and the plain white the world's untextured
// surfaces take.
#pragma once

#include <string_view>

#include "Engine/Pixmap.h"

namespace Gles {

using Engine::Pixmap;

}  // namespace Gles
namespace Text {
class GlyphSource;
}  // namespace Text
namespace Gles {

// Plain white, for surfaces without a picture.
Pixmap WhiteTexture();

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
// The icon texture's smallest mipmap level: cells of kIconCell / 8 pixels.
inline constexpr int kIconLevels = 3;
// The style of a named sprite; an unknown name draws as a plain rounded rectangle.
SpriteStyle StyleOf(std::string_view sprite);
// The icon atlas, kIconColumns x kIconRows cells of kIconCell pixels; emojis come from `glyphs`
// (drawn faces when it has none).
Pixmap IconAtlas(Text::GlyphSource* glyphs);
// One cell of the atlas alone (kIconCell x kIconCell), the same pixels as its place in IconAtlas.
Pixmap IconCell(int cell, Text::GlyphSource* glyphs);
// Whether cell `cell` holds an emoji (whose painting needs the emoji font).
bool IsEmojiCell(int cell);

}  // namespace Gles
