// The icon texture is filled a cell at a time, as the interface first shows each icon: every cell
// painted alone and every mipmap level put in by cells must hold the very pixels of the whole
// atlas and its levels, or an icon would look otherwise depending on what was shown before it.
// Read back from the texture itself, level by level.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Gles/Art.h"
#include "Platform/Gles/GlDevice.h"
#include "Tests/Render/OffscreenGl.h"

namespace {

using Gles::kIconCell;
using Gles::kIconColumns;
using Gles::kIconLevels;
using Gles::kIconRows;

// Level `level` of texture `t` (width x height at level 0), rows from the bottom as GL holds them.
std::vector<uint8_t> ReadLevel(GLuint t, int width, int height, int level) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t, level);
    const int w = width >> level, h = height >> level;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return pixels;
}

TEST(IconTexture, CellsPutInOneAtATimeMatchTheWholeAtlasAtEveryLevel) {
    RenderTest::OffscreenGl gl;
    std::string error;
    ASSERT_TRUE(gl.Open(64, 64, &error)) << error;
    const Engine::Pixmap atlas = Gles::IconAtlas(nullptr);
    const int width = kIconCell * kIconColumns, height = kIconCell * kIconRows;
    ASSERT_EQ(atlas.width, width);
    ASSERT_EQ(atlas.height, height);

    for (int cell = 0; cell < kIconColumns * kIconRows; ++cell) {
        const Engine::Pixmap alone = Gles::IconCell(cell, nullptr);
        const int x0 = (cell % kIconColumns) * kIconCell, y0 = (cell / kIconColumns) * kIconCell;
        bool same = true;
        for (int y = 0; y < kIconCell && same; ++y) {
            same = std::equal(alone.At(0, y), alone.At(0, y) + kIconCell * 4, atlas.At(x0, y0 + y));
        }
        EXPECT_TRUE(same) << "cell " << cell << " painted alone differs from its place in the atlas";
    }

    const GLuint whole = Gles::Texture(atlas, false, true, kIconLevels);
    GLuint byCells = 0;
    glGenTextures(1, &byCells);
    Gles::AllocateTexture(byCells, width, height, false, kIconLevels);
    // In an order of their own, as a player's screens would show them.
    for (int i = 0; i < kIconColumns * kIconRows; ++i) {
        const int cell = (i * 17) % (kIconColumns * kIconRows);
        const int x0 = (cell % kIconColumns) * kIconCell, y0 = (cell / kIconColumns) * kIconCell;
        Gles::FillRegion(byCells, x0, y0, Gles::IconCell(cell, nullptr), kIconLevels);
    }
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (int level = 0; level <= kIconLevels; ++level) {
        EXPECT_TRUE(ReadLevel(whole, width, height, level) == ReadLevel(byCells, width, height, level))
            << "level " << level << " differs";
    }
    glDeleteTextures(1, &whole);
    glDeleteTextures(1, &byCells);
}

}  // namespace
