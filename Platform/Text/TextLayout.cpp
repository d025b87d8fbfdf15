/*
 * LayOut chooses a pixel size, has Fits break the text into lines at that size, then places glyphs
 * from what Fits left in words_ and lineWords_. Every Fits call clears and refills both, so the
 * last call before placing has to be the one at the final size. Positions are measured from the
 * box's centre with y up, so the first line has the highest baseline and each later one lies a
 * line height lower.
 */
#include "Platform/Text/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace Text {

bool IsRightToLeft(std::string_view text) {
    for (char32_t c : DecodeUtf8(text)) {
        // One code point in these blocks settles it for the whole text, so a Latin sentence
        // quoting a single Hebrew word is laid out from the right as well.
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) {
            return true;
        }
    }
    return false;
}

namespace {

// Splits text at spaces; the pieces keep no spaces.
template <class F>
void ForEachWord(std::string_view text, F f) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Neighbouring spaces give an empty piece, which is dropped: "a  b" gives "a" and "b".
        if (end > start) {
            f(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

}  // namespace

// Lines of `text` at px: whole paragraphs when they fit the width, else words filled greedily
// (right to left text fills from its right end, where it begins). Returns whether every line
// fits the width and all lines the height; lineWords_ and words_ hold the lines.
bool TextLayout::Fits(int font, std::string_view text, int px, float width, float height, bool rtl) {
    words_.clear();
    lineWords_.clear();
    float asc = 0, desc = 0, lineHeight = 0;
    glyphs_.Metrics(font, px, &asc, &desc, &lineHeight);
    ShapedRun space;
    glyphs_.Shape(font, " ", px, &space);
    bool fits = true;
    size_t start = 0;
    // The test is <= so that text ending in a newline still yields its last, empty paragraph.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view para = text.substr(start, end - start);
        ShapedRun whole;
        glyphs_.Shape(font, para, px, &whole);
        // A paragraph that fits is stored as a single run with its own spaces inside; only wrapped
        // ones are split into words and spaced by the placing code.
        if (whole.width <= width) {
            words_.push_back(std::move(whole));
            lineWords_.push_back({words_.size() - 1});
        } else {
            const size_t first = words_.size();
            ForEachWord(para, [&](std::string_view w) {
                words_.emplace_back();
                glyphs_.Shape(font, w, px, &words_.back());
            });
            const size_t last = words_.size();
            std::vector<size_t> line;
            float lineWidth = 0;
            // Fill in reading order: left to right, or from the right end for right-to-left text.
            for (size_t k = 0; k < last - first; ++k) {
                const size_t i = rtl ? last - 1 - k : first + k;
                const float add = words_[i].width + (line.empty() ? 0 : space.width);
                // With width 100, a space of 5 and words of 40, 50 and 30: the second brings the
                // line to 95 and stays, the third would make 130 and starts a new line. An empty
                // line takes its word whatever the width, so no empty line is stored.
                if (!line.empty() && lineWidth + add > width) {
                    // The indices were gathered from the last word backwards, while LayOut places
                    // a line from left to right.
                    if (rtl) {
                        std::reverse(line.begin(), line.end());
                    }
                    lineWords_.push_back(std::move(line));
                    line.clear();
                    lineWidth = 0;
                }
                lineWidth += words_[i].width + (line.empty() ? 0 : space.width);
                // The breaking goes on after a failure, because LayOut uses these lines even when
                // nothing fits.
                if (words_[i].width > width) {
                    fits = false;
                }
                line.push_back(i);
            }
            if (!line.empty()) {
                if (rtl) {
                    std::reverse(line.begin(), line.end());
                }
                lineWords_.push_back(std::move(line));
            }
        }
        start = end + 1;
    }
    // Three lines with line height 20, ascent 15 and descent -5 need 2 * 20 + 20 = 60 pixels.
    const float total = static_cast<float>(lineWords_.size() - 1) * lineHeight + (asc - desc);
    return fits && total <= height;
}

void TextLayout::LayOut(int font, std::string_view text, const TextBox& box, TextLayoutResult* out) {
    out->pixelSize = out->lines = 0;
    out->glyphs.clear();
    out->caretX = out->caretBaseline = out->ascent = out->descent = 0;
    const float width = box.width, height = box.height;
    if (font < 0 || width <= 0 || height <= 0) {
        return;
    }
    const bool start = box.fromStart;
    // A box 200 pixels wide at scale 2 gets min(8, 24) = 8 pixels; one 1000 wide gets min(40, 24)
    // = 24.
    const float margin = start ? std::min(width * 0.04f, 12 * box.scale) : 0;
    const int wanted = std::max(1, static_cast<int>(std::lround(box.fontSize * box.scale)));
    if (text.empty()) {
        // Nothing typed yet: the cursor stands at the field's start, on the side its placeholder
        // reads from.
        float asc = 0, desc = 0, lineHeight = 0;
        glyphs_.Metrics(font, wanted, &asc, &desc, &lineHeight);
        out->ascent = asc;
        out->descent = desc;
        // Centres the span from ascent to descent on the box: 15 and -5 put the baseline at -5, so
        // the cursor reaches from -10 to 10.
        out->caretBaseline = -(asc + desc) * 0.5f;
        out->caretX = !start ? 0 : box.emptyRightToLeft ? width * 0.5f - margin : -width * 0.5f + margin;
        return;
    }
    const bool rtl = IsRightToLeft(text);
    // Shrink to fit on the lines the text has; below 70% of the size, wrap as well; shrink further
    // only when even wrapped lines overflow.
    int px = wanted;
    bool ok = false;
    float widest = 0;
    for (size_t from = 0; from <= text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        glyphs_.Shape(font, text.substr(from, end - from), wanted, &probe_);
        widest = std::max(widest, probe_.width);
        from = end + 1;
    }
    if (widest > width) {
        // Width is taken to grow in proportion to size, which gives a first guess that Fits then
        // checks: 40 pixels with a widest line of 400 in a box of 300 starts at 30.
        px = std::max(1, static_cast<int>(std::floor(static_cast<float>(wanted) * width / widest)));
    }
    // For a wanted size of 40 this is at least 28. A guess of 20 is raised to 28, where Fits wraps
    // the text. It limits only where the search starts; the loop below may go under it.
    const int floorPx = std::max({6, static_cast<int>(std::lround(static_cast<float>(wanted) * 0.7f)),
                                  std::min(wanted, box.minPixelSize)});
    if (px < floorPx) {
        px = floorPx;
    }
    // Steps of about 8% with the fraction cut off, 28, 25, 23 and so on, then single pixels from 8
    // down.
    for (; px >= 4; px = px > 8 ? static_cast<int>(static_cast<float>(px) * 0.92f) : px - 1) {
        if (Fits(font, text, px, width, height, rtl)) {
            ok = true;
            break;
        }
    }
    // No size fitted, so the lines are rebuilt at 4 pixels and placed even though they overflow.
    if (!ok) {
        px = 4;
        Fits(font, text, px, width, height, rtl);
    }
    float asc = 0, desc = 0, lineHeight = 0;
    glyphs_.Metrics(font, px, &asc, &desc, &lineHeight);
    ShapedRun space;
    glyphs_.Shape(font, " ", px, &space);
    const size_t n = lineWords_.size();
    // Centres the whole block: three lines with the numbers 20, 15 and -5 have baselines 15, -5
    // and -25 and cover 30 down to -30.
    float baseline = static_cast<float>(n - 1) * lineHeight * 0.5f - (asc + desc) * 0.5f;
    out->ascent = asc;
    out->descent = desc;
    for (const auto& line : lineWords_) {
        float lineWidth = 0;
        for (size_t k = 0; k < line.size(); ++k) {
            lineWidth += words_[line[k]].width + (k ? space.width : 0);
        }
        // Centred; input fields' text from its start; wrapped right-to-left text right-aligned.
        float x = -lineWidth * 0.5f;
        if ((start || n > 1) && rtl) {
            x = width * 0.5f - margin - lineWidth;
        } else if (start) {
            x = -width * 0.5f + margin;
        }
        // Overwritten for each line, so the last line's values remain.
        out->caretX = rtl ? x : x + lineWidth;
        out->caretBaseline = baseline;
        for (size_t k = 0; k < line.size(); ++k) {
            for (const ShapedGlyph& g : words_[line[k]].glyphs) {
                // Rounding is done on the copy that is stored; x itself keeps its fraction, so
                // errors do not add up along the line.
                out->glyphs.push_back({g.face, g.glyph, std::round(x + g.x), std::round(baseline + g.y)});
            }
            x += words_[line[k]].width + space.width;
        }
        baseline -= lineHeight;
    }
    out->pixelSize = px;
    out->lines = static_cast<int>(n);
}

}  // namespace Text
