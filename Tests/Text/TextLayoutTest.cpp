// Text layout on the CPU, with a glyph source of fixed-width glyphs: every code point is one glyph
// half an em wide, so where each line breaks and where each glyph stands can be worked out by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Text/TextLayout.h"

namespace {

class FixedGlyphs : public Text::GlyphSource {
  public:
    int LoadFont(const std::string&, const std::vector<std::string>&, std::string*) override { return 0; }
    void Shape(int, std::string_view text, int px, Text::ShapedRun* out) override {
        out->glyphs.clear();
        float x = 0;
        for (char32_t c : Text::DecodeUtf8(text)) {
            out->glyphs.push_back({0, static_cast<uint32_t>(c), x, 0});
            x += Advance(px);
        }
        out->width = x;
    }
    void Metrics(int, int px, float* ascender, float* descender, float* lineHeight) override {
        *ascender = 0.8f * static_cast<float>(px);
        *descender = -0.2f * static_cast<float>(px);
        *lineHeight = 1.2f * static_cast<float>(px);
    }
    bool Rasterize(int, uint32_t, int, Text::GlyphBitmap*) override { return false; }
    bool Emoji(char32_t, int, Engine::Pixmap*) override { return false; }

    static float Advance(int px) { return 0.5f * static_cast<float>(px); }
};

Text::TextBox Box(float width, float height, float fontSize = 20) {
    Text::TextBox b;
    b.width = width;
    b.height = height;
    b.fontSize = fontSize;
    return b;
}

// The text of each line as the glyphs stand, top line first, left to right.
std::vector<std::u32string> Lines(const Text::TextLayoutResult& r) {
    std::vector<std::u32string> lines;
    float y = 0;
    for (size_t i = 0; i < r.glyphs.size(); ++i) {
        if (i == 0 || r.glyphs[i].y != y) {
            lines.emplace_back();
            y = r.glyphs[i].y;
        }
        lines.back() += static_cast<char32_t>(r.glyphs[i].glyph);
    }
    return lines;
}

class TextLayoutTest : public ::testing::Test {
  protected:
    Text::TextLayoutResult LayOut(std::string_view text, const Text::TextBox& box) {
        Text::TextLayoutResult r;
        layout_.LayOut(0, text, box, &r);
        return r;
    }
    FixedGlyphs glyphs_;
    Text::TextLayout layout_{glyphs_};
};

// Size and line breaks: the wanted size when the text fits; shrunk to the width on its own lines
// down to 70% of the size; below that wrapped at spaces, and shrunk further only when even
// wrapped lines overflow; paragraphs always on lines of their own.
TEST_F(TextLayoutTest, SizeAndLineBreaks) {
    struct Case {
        const char* name;
        const char* text;
        float width, height;
        int px;
        std::vector<std::u32string> lines;
    };
    const Case cases[] = {
        {"fits as it is", "hello", 200, 40, 20, {U"hello"}},
        // 100 px wide at 20 px: shrunk to 80/100 of the size, still one line.
        {"shrunk to the width", "abcdefghij", 80, 40, 16, {U"abcdefghij"}},
        // 110 px at 20 px into 50: 70% is 14 px, at which the words are wrapped to fit.
        {"wrapped below 70%", "aa bb cc dd", 50, 100, 14, {U"aabb", U"ccdd"}},
        {"paragraphs", "ab\ncd", 200, 100, 20, {U"ab", U"cd"}},
        // Two lines are 1.2 em + 1 em tall, 44 px at 20 px: shrunk in steps of 8% (18, 16, 14,
        // 12) until they fit 30 px.
        {"shrunk to the height", "ab\ncd", 200, 30, 12, {U"ab", U"cd"}},
        // One word wider than the box at any size: the smallest size, never smaller.
        {"overflow stops at 4 px", "abcdefghijklmnopqrstuvwxyz", 20, 100, 4, {U"abcdefghijklmnopqrstuvwxyz"}},
    };
    for (const Case& c : cases) {
        const Text::TextLayoutResult r = LayOut(c.text, Box(c.width, c.height));
        EXPECT_EQ(r.pixelSize, c.px) << c.name;
        EXPECT_EQ(r.lines, static_cast<int>(c.lines.size())) << c.name;
        EXPECT_EQ(Lines(r), c.lines) << c.name;
    }
}

TEST_F(TextLayoutTest, LinesAreCentredInTheBox) {
    const Text::TextLayoutResult one = LayOut("hello", Box(200, 40));
    ASSERT_EQ(one.glyphs.size(), 5u);
    // 50 px wide, centred: from -25 to 25.
    EXPECT_FLOAT_EQ(one.glyphs.front().x, -25);
    EXPECT_FLOAT_EQ(one.glyphs.back().x + FixedGlyphs::Advance(20), 25);
    // One line: its ink (ascender 16, descender -4) centred about the middle.
    EXPECT_FLOAT_EQ(one.glyphs.front().y, -6);

    const Text::TextLayoutResult two = LayOut("ab\ncd", Box(200, 100));
    ASSERT_EQ(two.glyphs.size(), 4u);
    EXPECT_FLOAT_EQ(two.glyphs[0].y - two.glyphs[2].y, 24) << "a line height of 1.2 em apart";
    EXPECT_FLOAT_EQ(two.glyphs[0].y + two.glyphs[2].y, -12) << "the block centred";
}

// Right-to-left text arrives in visual order: its first word is the rightmost, so wrapped lines
// are filled from the right end and set against the right edge; unwrapped it stays centred.
TEST_F(TextLayoutTest, RightToLeftFillsFromTheRight) {
    // Visual order of three Arabic words read right to left: "ج" "ب" "ا" reads ا then ب then ج.
    const std::string visual = "\u062c\u062c \u0628\u0628 \u0627\u0627";
    const Text::TextLayoutResult wrapped = LayOut(visual, Box(50, 100));
    EXPECT_EQ(wrapped.pixelSize, 14);
    // The first line read is the top one, holding the words read first: the right end.
    EXPECT_EQ(Lines(wrapped), (std::vector<std::u32string>{U"\u0628\u0628\u0627\u0627", U"\u062c\u062c"}));
    // Each wrapped line ends at the box's right edge.
    const float advance = FixedGlyphs::Advance(14);
    EXPECT_FLOAT_EQ(wrapped.glyphs[3].x + advance, 25) << "top line against the right edge";
    EXPECT_FLOAT_EQ(wrapped.glyphs[5].x + advance, 25) << "last line against the right edge";

    const Text::TextLayoutResult centred = LayOut(visual, Box(200, 40));
    EXPECT_EQ(centred.lines, 1);
    EXPECT_FLOAT_EQ(centred.glyphs.front().x, -40);
}

// The cursor of an input field: at the end of the text in its writing direction, the text set
// from the field's start with a margin of 4% of the width (at most 12 units); an empty field's
// cursor at the start on the side its placeholder reads from.
TEST_F(TextLayoutTest, CursorOfAField) {
    struct Case {
        const char* name;
        const char* text;
        bool emptyRightToLeft;
        float caretX;
    };
    // A field 200 px wide at 20 px: the margin is 8 px; "ab" is 20 px wide.
    const Case cases[] = {
        {"left to right", "ab", false, -100 + 8 + 20},
        {"right to left", "\u0628\u0627", false, 100 - 8 - 20},
        {"empty, left-to-right placeholder", "", false, -100 + 8},
        {"empty, right-to-left placeholder", "", true, 100 - 8},
    };
    for (const Case& c : cases) {
        Text::TextBox box = Box(200, 40);
        box.fromStart = true;
        box.emptyRightToLeft = c.emptyRightToLeft;
        const Text::TextLayoutResult r = LayOut(c.text, box);
        EXPECT_FLOAT_EQ(r.caretX, c.caretX) << c.name;
        EXPECT_FLOAT_EQ(r.ascent, 16) << c.name;
        EXPECT_FLOAT_EQ(r.descent, -4) << c.name;
        EXPECT_FLOAT_EQ(r.caretBaseline, -6) << c.name;
    }
    // A label that is not a field: an empty text leaves the cursor in the middle.
    EXPECT_FLOAT_EQ(LayOut("", Box(200, 40)).caretX, 0);
    // The cursor follows the last line of wrapped text.
    Text::TextBox box = Box(50, 100);
    box.fromStart = true;
    const Text::TextLayoutResult wrapped = LayOut("aa bb cc dd", box);
    ASSERT_EQ(wrapped.lines, 2);
    EXPECT_NEAR(wrapped.caretBaseline, wrapped.glyphs.back().y, 0.5f) << "glyphs stand on whole pixels";
    EXPECT_FLOAT_EQ(wrapped.caretX, wrapped.glyphs.back().x + FixedGlyphs::Advance(14));
}

TEST_F(TextLayoutTest, NothingToLayOutInAnEmptyBoxOrWithoutAFont) {
    EXPECT_TRUE(LayOut("hello", Box(0, 40)).glyphs.empty());
    EXPECT_TRUE(LayOut("hello", Box(200, 0)).glyphs.empty());
    Text::TextLayoutResult r;
    layout_.LayOut(-1, "hello", Box(200, 40), &r);
    EXPECT_TRUE(r.glyphs.empty());
    EXPECT_EQ(r.pixelSize, 0);
}

}  // namespace
