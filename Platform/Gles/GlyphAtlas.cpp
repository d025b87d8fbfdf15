/*
 * Packs glyph bitmaps into one square texture, shelf by shelf, and remembers where each one went.
 * Find answers from the map, or else rasterises, uploads and records the glyph. Once it returns
 * null for want of room, Clear makes room again by restarting the shelves.
 */
#include "Platform/Gles/GlyphAtlas.h"

#include <algorithm>
#include <vector>

namespace Gles {

void GlyphAtlas::Create() {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    std::vector<uint8_t> zeros(static_cast<size_t>(kSize) * kSize, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kSize, kSize, 0, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void GlyphAtlas::Release() {
    if (texture_) {
        glDeleteTextures(1, &texture_);
        texture_ = 0;
    }
    entries_.clear();
    shelfX_ = shelfY_ = shelfHeight_ = 0;
}

void GlyphAtlas::Clear() {
    entries_.clear();
    shelfX_ = shelfY_ = shelfHeight_ = 0;
    ++generation_;
}

const GlyphAtlas::Entry* GlyphAtlas::Find(Text::GlyphSource& source, int face, uint32_t glyph, int px) {
    // The glyph fills the low 32 bits, px starts at bit 32 and face at bit 48, so keys stay
    // distinct while px is below 65536: face 1, px 20, glyph 5 gives 0x0001001400000005.
    const uint64_t key = (static_cast<uint64_t>(face) << 48) ^ (static_cast<uint64_t>(px) << 32) ^ glyph;
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        return &found->second;
    }
    if (!source.Rasterize(face, glyph, px, &bitmap_)) {
        // A glyph that fails to rasterise is stored as an empty entry, so it is not tried again
        // before Clear.
        bitmap_ = {};
    }
    const int pad = 1;
    // The spare texel counts too: at shelfX_ 1000 a glyph 24 wide needs 1025 of 1024 and opens a
    // new shelf.
    if (shelfX_ + bitmap_.width + pad > kSize) {
        shelfX_ = 0;
        shelfY_ += shelfHeight_ + pad;
        shelfHeight_ = 0;
    }
    if (shelfY_ + bitmap_.height + pad > kSize) {
        return nullptr;
    }
    Entry g{};
    g.width = bitmap_.width;
    g.height = bitmap_.height;
    g.left = bitmap_.left;
    g.top = bitmap_.top;
    if (bitmap_.width > 0 && bitmap_.height > 0) {
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, shelfX_, shelfY_, bitmap_.width, bitmap_.height, GL_RED,
                        GL_UNSIGNED_BYTE, bitmap_.alpha.data());
    }
    const float inv = 1.0f / kSize;
    g.u0 = static_cast<float>(shelfX_) * inv;
    g.v0 = static_cast<float>(shelfY_) * inv;
    g.u1 = static_cast<float>(shelfX_ + bitmap_.width) * inv;
    g.v1 = static_cast<float>(shelfY_ + bitmap_.height) * inv;
    shelfX_ += bitmap_.width + pad;
    shelfHeight_ = std::max(shelfHeight_, bitmap_.height);
    // The map does not move its elements as it grows, so the pointer holds until Clear or Release.
    return &(entries_[key] = g);
}

}  // namespace Gles
