// The interface's glyphs in one texture: one channel, shelves filled left to right, each glyph
// rasterised once per size. When it is full it starts afresh and says so by its generation.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "Platform/Gles/Gl.h"
#include "Platform/Text/GlyphSource.h"

namespace Gles {

class GlyphAtlas {
  public:
    static constexpr int kSize = 1024;

    struct Entry {
        float u0, v0, u1, v1;  // v0 is the bitmap's top row
        int width, height, left, top;
    };

    // Needs a current context.
    void Create();
    void Release();

    // The glyph's place, rasterised from `source` on first use; null when the atlas is full.
    const Entry* Find(Text::GlyphSource& source, int face, uint32_t glyph, int px);
    // Forgets every glyph; what was laid out with the old places must be laid out again.
    void Clear();
    uint64_t generation() const { return generation_; }
    GLuint texture() const { return texture_; }

  private:
    GLuint texture_ = 0;
    std::unordered_map<uint64_t, Entry> entries_;
    int shelfX_ = 0, shelfY_ = 0, shelfHeight_ = 0;
    uint64_t generation_ = 0;
    Text::GlyphBitmap bitmap_;  // scratch
};

}  // namespace Gles
