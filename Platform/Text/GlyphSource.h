// Where the renderer's text comes from: fonts, shaping into positioned glyphs, and glyph
// bitmaps. The desktop build uses FreeType and HarfBuzz; another build may bring its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Pixmap.h"

namespace Text {

struct ShapedGlyph {
    int face = 0;        // the font file the glyph comes from (an index of the glyph source's)
    uint32_t glyph = 0;  // glyph index in that face
    float x = 0, y = 0;  // pen position of the glyph's origin, pixels from the run's start (y up)
};

struct ShapedRun {
    std::vector<ShapedGlyph> glyphs;
    float width = 0;  // advance of the whole run, pixels
};

struct GlyphBitmap {
    int width = 0, height = 0;
    int left = 0, top = 0;       // offset of the bitmap's top left from the pen position (y up)
    std::vector<uint8_t> alpha;  // rows from the top
};

class GlyphSource {
  public:
    virtual ~GlyphSource() = default;
    // Loads a font: its main file and the files that supply the scripts it lacks, in order.
    // Returns the font's number, or -1 with a one-line reason that names the file.
    virtual int LoadFont(const std::string& file, const std::vector<std::string>& fallbacks,
                         std::string* error) = 0;
    // Shapes one line of UTF-8 text at `px` pixels (em size) into glyphs placed left to right, in
    // the order the text gives them: text in a right-to-left script arrives already in visual
    // order and is not reordered; scripts whose letters combine (Devanagari) are shaped.
    virtual void Shape(int font, std::string_view text, int px, ShapedRun* out) = 0;
    // Ascender and descender (negative) of the font's main face, and its line height, at `px`.
    virtual void Metrics(int font, int px, float* ascender, float* descender, float* lineHeight) = 0;
    virtual bool Rasterize(int face, uint32_t glyph, int px, GlyphBitmap* out) = 0;
    // A colour picture of emoji `codepoint` about `px` pixels square; false when no emoji font
    // has it.
    virtual bool Emoji(char32_t codepoint, int px, Engine::Pixmap* out) = 0;
    // The emoji pictures are made; the emoji font may be closed (it is large).
    virtual void DoneWithEmoji() {}
};

// FreeType and HarfBuzz; colour emoji from `emojiFile` (may be missing: Emoji then says false).
std::unique_ptr<GlyphSource> MakeFreeTypeGlyphSource(std::string emojiFile);

// Code points of UTF-8 text; malformed bytes come out as U+FFFD.
std::u32string DecodeUtf8(std::string_view s);

}  // namespace Text
