// Lays a label's text out in its box: paragraphs on their own lines, long lines wrapped at
// spaces, shrunk until it fits, right-to-left text set from the right, and where the text cursor
// stands. Plain arithmetic on the glyph source's shaping and metrics: no drawing here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Text/GlyphSource.h"

namespace Text {

// Whether the text holds a letter of a right-to-left script (Hebrew, Arabic, Persian...).
bool IsRightToLeft(std::string_view text);

struct TextBox {
    float width = 0, height = 0;  // pixels
    float fontSize = 0;           // em size, interface units
    float scale = 1;              // pixels per interface unit
    // The smallest readable em size, pixels: the text is not shrunk below it while wrapped lines
    // still fit the box (only a text that fits no other way is set smaller).
    int minPixelSize = 0;
    // An input field's text: set from its start (the left, or the right for right-to-left text)
    // with a small margin, rather than centred.
    bool fromStart = false;
    // Where the cursor of an empty field stands: the side its placeholder reads from.
    bool emptyRightToLeft = false;
};

struct LaidGlyph {
    int face = 0;
    uint32_t glyph = 0;
    float x = 0, y = 0;  // pen position, whole pixels from the box's centre (y up)
};

struct TextLayoutResult {
    int pixelSize = 0;  // the em size the text was set at, after shrinking
    int lines = 0;
    std::vector<LaidGlyph> glyphs;  // in drawing order
    // Where typing goes on: the end of the last line in its writing direction, from the centre,
    // and the line's ascent and descent (negative) about that baseline.
    float caretX = 0, caretBaseline = 0, ascent = 0, descent = 0;
};

class TextLayout {
  public:
    explicit TextLayout(GlyphSource& glyphs) : glyphs_(glyphs) {}

    // Sets `text` in font `font` of the glyph source into `box`. The wanted size is kept when the
    // text fits; else it shrinks to fit its lines, and below 70% of the size it wraps as well,
    // shrinking further only when even wrapped lines overflow (never below 4 pixels).
    void LayOut(int font, std::string_view text, const TextBox& box, TextLayoutResult* out);

  private:
    bool Fits(int font, std::string_view text, int px, float width, float height, bool rtl);

    GlyphSource& glyphs_;
    // The words of the last Fits and the lines they make, as indices into words_.
    std::vector<ShapedRun> words_;
    std::vector<std::vector<size_t>> lineWords_;
    ShapedRun probe_;
};

}  // namespace Text
