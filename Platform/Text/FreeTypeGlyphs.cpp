// Glyphs from FreeType, shaped by HarfBuzz.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <algorithm>
#include <cmath>
#include <cstring>

#include <hb-ft.h>
#include <hb.h>

#include "Platform/Text/GlyphSource.h"

namespace Text {

// The lead byte gives the sequence length and its payload bits, then each continuation byte adds
// six more: E2 82 AC starts as 2, becomes 0x82, then 0x20AC. A byte that cannot lead, a sequence
// cut off by the end or a wrong continuation byte yields one U+FFFD and a step of a single byte,
// so decoding picks up again at the next possible lead. A lone E2 82 at the end therefore gives
// two U+FFFD.
std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // The length test comes before the loop below, which would otherwise read past the end of
        // a truncated string.
        bool ok = len > 0 && i + len <= s.size();
        for (size_t j = 1; ok && j < len; ++j) {
            const auto cb = static_cast<unsigned char>(s[i + j]);
            ok = (cb & 0xC0) == 0x80;
            c = (c << 6) | (cb & 0x3F);
        }
        out.push_back(ok ? c : U'\uFFFD');
        i += ok ? len : 1;
    }
    return out;
}

namespace {

bool IsArabicScript(char32_t c) {
    return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0xFB50 && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF);
}

// Characters that take the face of the letters around them when that face has them.
bool IsNeutral(char32_t c) {
    // ASCII digits count as neutral along with spaces and punctuation; only the ASCII letters do
    // not.
    return c < 0x80 ? !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) : (c >= 0x2000 && c <= 0x206F);
}

// Fonts are lists of indexes into faces_, and a shaped glyph carries such an index, which
// Rasterize takes back. Neither faces_ nor fonts_ ever shrinks, so indexes handed out stay valid
// for the object's life. A FreeType face has one current size, which shaping and rasterising both
// change; Face::px keeps track of it.
class FreeTypeGlyphs : public GlyphSource {
  public:
    explicit FreeTypeGlyphs(std::string emojiFile) : emojiFile_(std::move(emojiFile)) {
        if (FT_Init_FreeType(&library_) != 0) {
            // A null library_ records the failed start; LoadFont and Emoji test it before they
            // open a face.
            library_ = nullptr;
        }
        buffer_ = hb_buffer_create();
    }
    ~FreeTypeGlyphs() override {
        hb_buffer_destroy(buffer_);
        // Faces go before the library, since FT_Done_FreeType frees whatever faces are still open
        // and closing one after that would touch freed memory. The HarfBuzz font holds its own
        // reference to the face, so both must be released.
        for (Face& f : faces_) {
            if (f.hb) {
                hb_font_destroy(f.hb);
            }
            FT_Done_Face(f.ft);
        }
        if (emoji_) {
            FT_Done_Face(emoji_);
        }
        if (library_) {
            FT_Done_FreeType(library_);
        }
    }

    // The order of the files is the order of preference: the main file comes first and also
    // supplies the metrics. One unreadable file fails the whole font, but faces opened before it
    // stay in faces_ and are reused by a later load.
    int LoadFont(const std::string& file, const std::vector<std::string>& fallbacks,
                 std::string* error) override {
        if (!library_) {
            *error = "FreeType could not start";
            return -1;
        }
        Font font;
        std::vector<std::string> files{file};
        files.insert(files.end(), fallbacks.begin(), fallbacks.end());
        for (const std::string& f : files) {
            const int face = FaceFor(f, error);
            if (face < 0) {
                return -1;
            }
            font.faces.push_back(face);
        }
        fonts_.push_back(std::move(font));
        return static_cast<int>(fonts_.size() - 1);
    }

    void Shape(int font, std::string_view text, int px, ShapedRun* out) override {
        out->glyphs.clear();
        out->width = 0;
        if (font < 0 || static_cast<size_t>(font) >= fonts_.size() || text.empty()) {
            return;
        }
        const Font& f = fonts_[static_cast<size_t>(font)];
        const std::u32string cps = DecodeUtf8(text);
        // Split into runs of one face each: the first face of the font that has the character;
        // spaces and punctuation stay with the run they are in.
        size_t start = 0;
        int runFace = -1;
        bool runArabic = false;
        // The extra pass at i == cps.size() flushes the last run. Say face 0 has Latin and face 1
        // has Arabic and the space: two Latin letters, an Arabic letter, a space and a Latin
        // letter give runs of 2, 2 and 1 characters, the space staying with the Arabic letter.
        for (size_t i = 0; i <= cps.size(); ++i) {
            int face = runFace;
            bool arabic = runArabic;
            if (i < cps.size()) {
                const char32_t c = cps[i];
                const bool neutral = IsNeutral(c);
                if (!(neutral && runFace >= 0 && Has(runFace, c))) {
                    // A character that no face has falls to the first face, where it is drawn as
                    // that face's missing glyph.
                    face = f.faces.front();
                    for (int candidate : f.faces) {
                        if (Has(candidate, c)) {
                            face = candidate;
                            break;
                        }
                    }
                    // A neutral character that has to change face still keeps the script flag of
                    // its run.
                    arabic = neutral ? runArabic : IsArabicScript(c);
                }
            }
            // A change of script splits the run even within one face, because ShapeRun sets one
            // script for the whole buffer. Before the first character runFace is -1, so nothing is
            // flushed.
            if (i == cps.size() || (runFace >= 0 && (face != runFace || arabic != runArabic))) {
                if (runFace >= 0 && i > start) {
                    ShapeRun(runFace, runArabic, cps, start, i - start, px, out);
                }
                start = i;
            }
            runFace = face;
            runArabic = arabic;
        }
    }

    void Metrics(int font, int px, float* ascender, float* descender, float* lineHeight) override {
        *ascender = static_cast<float>(px) * 0.8f;
        *descender = -static_cast<float>(px) * 0.2f;
        *lineHeight = static_cast<float>(px) * 1.2f;
        if (font < 0 || static_cast<size_t>(font) >= fonts_.size()) {
            return;
        }
        // Only the first face counts, so fallback glyphs do not change the line height. The values
        // are in font units: an ascender of 900 at 1000 units per em and 20 px gives 18. The
        // face's current size is neither needed nor changed.
        FT_Face face = faces_[static_cast<size_t>(fonts_[static_cast<size_t>(font)].faces.front())].ft;
        const float scale = static_cast<float>(px) / static_cast<float>(face->units_per_EM);
        *ascender = static_cast<float>(face->ascender) * scale;
        *descender = static_cast<float>(face->descender) * scale;
        *lineHeight = static_cast<float>(face->height) * scale;
    }

    // `glyph` is a glyph index of that face, as ShapeRun stores it, not a character code.
    bool Rasterize(int face, uint32_t glyph, int px, GlyphBitmap* out) override {
        if (face < 0 || static_cast<size_t>(face) >= faces_.size()) {
            return false;
        }
        FT_Face ft = faces_[static_cast<size_t>(face)].ft;
        // Marked before the calls that can fail, so an early return also makes ShapeRun restore
        // its size.
        faces_[static_cast<size_t>(face)].px = -1;  // the shaper sets its size again
        if (FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(px)) != 0 ||
            FT_Load_Glyph(ft, glyph, FT_LOAD_DEFAULT) != 0 ||
            FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            return false;
        }
        // The bitmap belongs to the face's glyph slot and lasts only until the next load, hence
        // the copy. A glyph without ink, such as a space, gives an empty bitmap and still
        // succeeds.
        const FT_Bitmap& bm = ft->glyph->bitmap;
        out->width = static_cast<int>(bm.width);
        out->height = static_cast<int>(bm.rows);
        out->left = ft->glyph->bitmap_left;
        out->top = ft->glyph->bitmap_top;
        out->alpha.resize(static_cast<size_t>(out->width) * static_cast<size_t>(out->height));
        // Copied row by row because the pitch, the distance between rows in bytes, can differ from
        // the width.
        for (int y = 0; y < out->height; ++y) {
            std::memcpy(&out->alpha[static_cast<size_t>(y) * static_cast<size_t>(out->width)],
                        bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch, static_cast<size_t>(out->width));
        }
        return true;
    }

    bool Emoji(char32_t codepoint, int px, Engine::Pixmap* out) override {
        // The emoji font is opened on first use and tried only once; after a failure each call
        // returns false without going to the file again.
        if (!emoji_ && !emojiTried_) {
            emojiTried_ = true;
            if (!library_ || FT_New_Face(library_, emojiFile_.c_str(), 0, &emoji_) != 0) {
                emoji_ = nullptr;
            } else if (emoji_->num_fixed_sizes > 0) {
                FT_Select_Size(emoji_, 0);
            }
        }
        if (!emoji_) {
            return false;
        }
        const FT_UInt index = FT_Get_Char_Index(emoji_, codepoint);
        if (index == 0 || FT_Load_Glyph(emoji_, index, FT_LOAD_COLOR) != 0) {
            return false;
        }
        const FT_Bitmap& bm = emoji_->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) {
            return false;
        }
        // Scale the font's fixed-size bitmap (premultiplied BGRA, rows from the top) to px, box-filtered.
        *out = Engine::Pixmap(px, px);
        const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
        // `s` is source pixels per output pixel, and ox and oy centre a bitmap that is not square.
        // For 136 by 128 at px 32, s is 4.25, oy is 4 and each output pixel averages a box of 5 by
        // 5.
        const float s = static_cast<float>(std::max(w, h)) / static_cast<float>(px);
        const int ox = (std::max(w, h) - w) / 2, oy = (std::max(w, h) - h) / 2;
        for (int y = 0; y < px; ++y) {
            for (int x = 0; x < px; ++x) {
                float acc[4] = {0, 0, 0, 0};
                int n = 0;
                const int sx0 = static_cast<int>(static_cast<float>(x) * s) - ox;
                // The flip makes output row 0 the bottom of the picture.
                const int sy0 = static_cast<int>(static_cast<float>(px - 1 - y) * s) - oy;
                const int span = std::max(1, static_cast<int>(std::ceil(s)));
                for (int dy = 0; dy < span; ++dy) {
                    for (int dx = 0; dx < span; ++dx) {
                        const int sx = sx0 + dx, sy = sy0 + dy;
                        // Samples outside the bitmap count as transparent, which keeps the padding
                        // clear and softens the edges: in the example above the top row covers one
                        // source row in five, so an opaque emoji gets alpha 51 there.
                        ++n;
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
                            continue;
                        }
                        const uint8_t* p = bm.buffer + static_cast<ptrdiff_t>(sy) * bm.pitch + sx * 4;
                        acc[0] += p[2];
                        acc[1] += p[1];
                        acc[2] += p[0];
                        acc[3] += p[3];
                    }
                }
                uint8_t* d = out->At(x, y);
                const float a = acc[3] / static_cast<float>(n);
                // Un-premultiply for the renderer's straight alpha.
                for (int i = 0; i < 3; ++i) {
                    // Premultiplied red 128 at alpha 128 becomes 255. Zero alpha is handled apart
                    // to avoid dividing by it.
                    d[i] = static_cast<uint8_t>(
                        a > 0 ? std::min(255.0f, acc[i] / static_cast<float>(n) * 255.0f / a) : 0);
                }
                d[3] = static_cast<uint8_t>(a);
            }
        }
        return true;
    }

    // emojiTried_ stays set, so later calls to Emoji return false instead of opening the font
    // again.
    void DoneWithEmoji() override {
        if (emoji_) {
            FT_Done_Face(emoji_);
            emoji_ = nullptr;
        }
    }

  private:
    struct Face {
        std::string file;
        FT_Face ft = nullptr;
        hb_font_t* hb = nullptr;
        int px = 0;  // the size hb was last set to
    };
    struct Font {
        // Never empty, since LoadFont puts the main file first; Shape and Metrics rely on that
        // when they call front().
        std::vector<int> faces;
    };

    // Faces are shared by exact file name, so fonts with the same fallback use one face.
    int FaceFor(const std::string& file, std::string* error) {
        for (size_t i = 0; i < faces_.size(); ++i) {
            if (faces_[i].file == file) {
                return static_cast<int>(i);
            }
        }
        Face f;
        f.file = file;
        if (FT_New_Face(library_, file.c_str(), 0, &f.ft) != 0) {
            *error = "cannot read the font file " + file;
            return -1;
        }
        faces_.push_back(f);
        return static_cast<int>(faces_.size() - 1);
    }

    bool Has(int face, char32_t c) const {
        // FreeType returns index 0 for a character the face lacks.
        return FT_Get_Char_Index(faces_[static_cast<size_t>(face)].ft, c) != 0;
    }

    void ShapeRun(int faceIndex, bool arabic, const std::u32string& cps, size_t start, size_t length, int px,
                  ShapedRun* out) {
        Face& face = faces_[static_cast<size_t>(faceIndex)];
        // The size must be set on the FreeType face first, because HarfBuzz takes its scale from
        // it, both when the font is created and when it is told of a change.
        if (face.px != px) {
            FT_Set_Pixel_Sizes(face.ft, 0, static_cast<FT_UInt>(px));
            if (face.hb) {
                hb_ft_font_changed(face.hb);
            } else {
                face.hb = hb_ft_font_create_referenced(face.ft);
            }
            face.px = px;
        }
        hb_buffer_clear_contents(buffer_);
        // The whole text is passed with the run's range, so HarfBuzz sees the characters around
        // the run as context.
        hb_buffer_add_utf32(buffer_, reinterpret_cast<const uint32_t*>(cps.data()),
                            static_cast<int>(cps.size()), static_cast<unsigned>(start),
                            static_cast<int>(length));
        // Arabic and Persian text comes already joined into its display forms and in visual
        // order: it is drawn left to right as given, without the Arabic shaper's reordering.
        hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
        if (arabic) {
            hb_buffer_set_script(buffer_, HB_SCRIPT_COMMON);
        }
        // This fills in only the properties still unset, so it has to follow the direction and
        // script set above.
        hb_buffer_guess_segment_properties(buffer_);
        hb_shape(face.hb, buffer_, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &count);
        // Starting at the width so far places each run after the one before. HarfBuzz positions
        // are in 64ths of a pixel here: an advance of 640 moves the pen 10 px.
        float pen = out->width;
        for (unsigned i = 0; i < count; ++i) {
            // After shaping, `codepoint` holds the glyph index rather than the character.
            out->glyphs.push_back({faceIndex, info[i].codepoint,
                                   pen + static_cast<float>(pos[i].x_offset) / 64.0f,
                                   static_cast<float>(pos[i].y_offset) / 64.0f});
            pen += static_cast<float>(pos[i].x_advance) / 64.0f;
        }
        out->width = pen;
    }

    std::string emojiFile_;
    FT_Library library_ = nullptr;
    FT_Face emoji_ = nullptr;
    bool emojiTried_ = false;
    hb_buffer_t* buffer_ = nullptr;
    std::vector<Face> faces_;
    std::vector<Font> fonts_;
};

}  // namespace

// Never fails for want of a font engine or emoji file: the first shows up as -1 from LoadFont, the
// second as false from Emoji.
std::unique_ptr<GlyphSource> MakeFreeTypeGlyphSource(std::string emojiFile) {
    return std::make_unique<FreeTypeGlyphs>(std::move(emojiFile));
}

}  // namespace Text
