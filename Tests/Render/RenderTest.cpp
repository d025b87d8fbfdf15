// The renderer on the real scene, offscreen: shaped text drawn glyph for glyph as HarfBuzz shapes
// it, the highlight's glow, the winner's panel and trophy, and a clear refusal of a missing font.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hb-ft.h>
#include <hb.h>

#include "Engine/UiLayout.h"
#include "Platform/Gles/GlesRenderer.h"
#include "Platform/Text/GlyphSource.h"
#include "Scene/AdScreensUi.h"
#include "Scene/SceneLook.h"
#include "Scripts/LanguageHelper.h"
#include "Tests/Render/ColourVision.h"
#include "Tests/Render/OffscreenGl.h"
#include "Tests/Render/SceneDriver.h"

namespace RenderTest {
namespace {

constexpr int kWidth = 960, kHeight = 540;

// One context for the whole suite: a context per test would cost more than the tests.
class RenderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gl_ = new OffscreenGl;
        std::string error;
        if (!gl_->Open(kWidth, kHeight, &error)) {
            glError_ = error;
        }
    }
    static void TearDownTestSuite() {
        delete gl_;
        gl_ = nullptr;
    }
    void SetUp() override {
        if (!glError_.empty()) {
            GTEST_SKIP() << "no offscreen OpenGL ES 3: " << glError_;
        }
    }
    void TearDown() override {
        if (renderer_) {
            renderer_->Shutdown();
        }
    }

    // The scene in `language` with a renderer for it.
    void Start(const std::string& language) {
        // One app at a time: the text helpers are bound to one.
        if (renderer_) {
            renderer_->Shutdown();
        }
        renderer_.reset();
        scene_.reset();
        scene_ = std::make_unique<SceneDriver>(language, kWidth, kHeight);
        renderer_ = std::make_unique<Gles::Renderer>();
        Gles::RendererOptions options;
        options.look = Scene::RenderLook();
        for (const Engine::Font& f : scene_->built->fonts) {
            options.fonts.push_back(&f);
        }
        std::string error;
        ASSERT_TRUE(renderer_->Init(options, &error)) << error;
    }
    std::vector<uint8_t> Draw() {
        renderer_->Draw(*scene_->runtime, kWidth, kHeight);
        return gl_->Read();
    }

    static OffscreenGl* gl_;
    static std::string glError_;
    std::unique_ptr<SceneDriver> scene_;
    std::unique_ptr<Gles::Renderer> renderer_;
};

OffscreenGl* RenderTest::gl_ = nullptr;
std::string RenderTest::glError_;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// Mean colour of the pixels within `radius` of (x, y) (pixels from the bottom left).
Rgb Mean(const std::vector<uint8_t>& px, int x, int y, int radius) {
    Rgb m;
    int n = 0;
    for (int yy = std::max(0, y - radius); yy <= std::min(kHeight - 1, y + radius); ++yy) {
        for (int xx = std::max(0, x - radius); xx <= std::min(kWidth - 1, x + radius); ++xx) {
            const uint8_t* p = &px[(static_cast<size_t>(yy) * kWidth + static_cast<size_t>(xx)) * 4];
            m.r += p[0];
            m.g += p[1];
            m.b += p[2];
            ++n;
        }
    }
    if (n > 0) {
        m.r /= n;
        m.g /= n;
        m.b /= n;
    }
    return m;
}

// The ten languages, and the message box's messages.
const char* const kLanguages[] = {"en_US.UTF-8", "de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8", "pt_BR.UTF-8",
                                  "ru_RU.UTF-8", "tr_TR.UTF-8", "ar_EG.UTF-8", "fa_IR.UTF-8", "hi_IN.UTF-8"};
const char* const kMessages[] = {"no internet connection", "connected", "wrong code",
                                 "waiting for another player", "searching for players"};

// The current language's longest message: it stands for all of them.
std::string LongestMessage() {
    std::string longest;
    for (const char* key : kMessages) {
        const std::string m = LanguageHelper::GetTextValue(key);
        if (Text::DecodeUtf8(m).size() > Text::DecodeUtf8(longest).size()) {
            longest = m;
        }
    }
    return longest;
}

// The winner's and the hand-over panels shown at full size with `name`.
void ShowNamePanels(Game* g, const std::string& name) {
    for (Engine::Image* panel : {g->winnerBack, g->nextPlayerBack}) {
        panel->gameObject()->SetActive(true);
        panel->transform()->SetLocalScale({1, 1, 1});
        panel->gameObject()->transform()->GetChild(0)->gameObject()->GetComponent<Engine::TextLabel>()->text =
            name;
    }
}

double Redness(const Rgb& c) {
    return c.r - (c.g + c.b) / 2;
}

// ---- Shaped text -------------------------------------------------------------------------------

struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    hb_font_t* hb = nullptr;
    explicit Face(const std::string& file, int px) {
        FT_Init_FreeType(&lib);
        if (FT_New_Face(lib, file.c_str(), 0, &face) == 0) {
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
            hb = hb_ft_font_create_referenced(face);
        }
    }
    ~Face() {
        if (hb) {
            hb_font_destroy(hb);
        }
        if (face) {
            FT_Done_Face(face);
        }
        FT_Done_FreeType(lib);
    }
};

struct HbGlyph {
    unsigned id;
    double x, y;  // pen position from the word's start
};

// HarfBuzz's glyphs for `word`: Arabic script arrives joined and in visual order and is laid
// left to right as given; other scripts are shaped by their own rules.
std::vector<HbGlyph> ShapeWord(Face& f, const std::string& word, bool visualArabic) {
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, word.c_str(), static_cast<int>(word.size()), 0, static_cast<int>(word.size()));
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    if (visualArabic) {
        hb_buffer_set_script(buf, HB_SCRIPT_COMMON);
    }
    hb_buffer_guess_segment_properties(buf);
    hb_shape(f.hb, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    std::vector<HbGlyph> out;
    double pen = 0;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back({info[i].codepoint, pen + pos[i].x_offset / 64.0, pos[i].y_offset / 64.0});
        pen += pos[i].x_advance / 64.0;
    }
    hb_buffer_destroy(buf);
    return out;
}

// Ink coverage (0 to 1) of the glyphs drawn at their pen positions, on a canvas of the screen.
std::vector<float> Ink(Face& f, const std::vector<HbGlyph>& glyphs, double x0, double baseline) {
    std::vector<float> ink(static_cast<size_t>(kWidth) * kHeight, 0);
    for (const HbGlyph& g : glyphs) {
        if (FT_Load_Glyph(f.face, g.id, FT_LOAD_DEFAULT) != 0 ||
            FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            continue;
        }
        const FT_Bitmap& bm = f.face->glyph->bitmap;
        const int left = static_cast<int>(std::lround(x0 + g.x)) + f.face->glyph->bitmap_left;
        const int top = static_cast<int>(std::lround(baseline + g.y)) + f.face->glyph->bitmap_top;
        for (unsigned row = 0; row < bm.rows; ++row) {
            for (unsigned col = 0; col < bm.width; ++col) {
                const int x = left + static_cast<int>(col), y = top - static_cast<int>(row) - 1;
                if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) {
                    float& v = ink[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
                    v = std::min(1.0f, v + bm.buffer[row * static_cast<unsigned>(bm.pitch) + col] / 255.0f);
                }
            }
        }
    }
    return ink;
}

// Pearson correlation of the drawn darkness with `ink` over the box both inks cover.
double Correlation(const std::vector<uint8_t>& px, const std::vector<float>& ink,
                   const std::vector<float>& other) {
    int x0 = kWidth, y0 = kHeight, x1 = 0, y1 = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
            if (ink[i] > 0 || other[i] > 0) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
    }
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
            const uint8_t* p = &px[i * 4];
            const double dark = 255.0 - (p[0] + p[1] + p[2]) / 3.0;  // dark text on a light box
            const double a = ink[i];
            sa += a, sb += dark, saa += a * a, sbb += dark * dark, sab += a * dark;
            ++n;
        }
    }
    if (n == 0) {
        return 0;
    }
    const double cov = sab / n - sa / n * sb / n;
    const double va = saa / n - sa / n * sa / n, vb = sbb / n - sb / n * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// Rule: on the mode page in a language with its own script, the first name field's placeholder
// shows the text of "player 1"; its longest word is drawn as HarfBuzz's glyphs for it, in
// HarfBuzz's order (Arabic and Persian arrive joined, in visual order, and stay so; Hindi is shaped
// by Devanagari rules), and the drawn pixels match those glyphs far better than the same glyphs
// in the opposite order.
TEST_F(RenderTest, MenuShowsShapedTextInArabicPersianAndHindi) {
    struct Case {
        const char* language;
        const char* fontFile;  // the fallback file that covers the script
        bool visualArabic;
    };
    const Case cases[] = {{"ar_EG.UTF-8", "NotoSansArabic", true},
                          {"fa_IR.UTF-8", "NotoSansArabic", true},
                          {"hi_IN.UTF-8", "NotoSansDevanagari", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Start(c.language);
        ASSERT_TRUE(scene_->Press("Option0"));
        const std::vector<uint8_t> px = Draw();
        Engine::InputField* field = scene_->game->player1Name->transform()
                                        ->GetChild(0)
                                        ->gameObject()
                                        ->GetComponent<Engine::InputField>();
        const Engine::TextLabel* label = field->placeholder;
        Gles::DrawnText drawn;
        ASSERT_TRUE(renderer_->TextOf(label, &drawn)) << "the placeholder was not drawn";
        ASSERT_EQ(drawn.lines, 1);

        // The longest word of the text of "player 1", as the placeholder holds it.
        const std::string player = LanguageHelper::GetTextValue("player 1");
        std::string word;
        for (size_t start = 0; start <= player.size();) {
            size_t end = std::min(player.find(' ', start), player.size());
            if (end - start > word.size()) {
                word = player.substr(start, end - start);
            }
            start = end + 1;
        }
        ASSERT_NE(label->text.find(word), std::string::npos) << label->text;
        std::string file;
        for (const std::string& f : label->font->fallbackFiles) {
            if (f.find(c.fontFile) != std::string::npos) {
                file = f;
            }
        }
        ASSERT_FALSE(file.empty());
        Face face(file, drawn.pixelSize);
        ASSERT_NE(face.hb, nullptr) << file;
        const std::vector<HbGlyph> shaped = ShapeWord(face, word, c.visualArabic);
        ASSERT_GE(shaped.size(), 3u);
        if (!c.visualArabic) {
            // Devanagari shaping is visible: the glyphs are not the letters one by one (the vowel
            // sign i stands before its consonant, the nukta combines).
            std::vector<unsigned> naive;
            for (char32_t cp : Text::DecodeUtf8(word)) {
                naive.push_back(FT_Get_Char_Index(face.face, cp));
            }
            std::vector<unsigned> ids;
            for (const HbGlyph& g : shaped) {
                ids.push_back(g.id);
            }
            EXPECT_NE(ids, naive);
        }

        // The word's glyphs appear in the drawn run, together and in HarfBuzz's order.
        size_t at = drawn.glyphs.size();
        for (size_t i = 0; i + shaped.size() <= drawn.glyphs.size() && at == drawn.glyphs.size(); ++i) {
            bool same = true;
            for (size_t k = 0; k < shaped.size() && same; ++k) {
                same = drawn.glyphs[i + k].glyph == shaped[k].id;
            }
            if (same) {
                at = i;
            }
        }
        std::string drawnIds, shapedIds;
        for (const auto& g : drawn.glyphs) {
            drawnIds += std::to_string(g.glyph) + " ";
        }
        for (const auto& g : shaped) {
            shapedIds += std::to_string(g.id) + " ";
        }
        ASSERT_LT(at, drawn.glyphs.size()) << "drawn glyphs " << drawnIds << "; HarfBuzz's " << shapedIds;

        // And the pixels show them: HarfBuzz's glyphs at HarfBuzz's advances from where the word
        // starts match what is on the screen; the same glyphs in reverse order do not.
        const double x0 = drawn.glyphs[at].x - shaped[0].x, baseline = drawn.glyphs[at].y;
        std::vector<HbGlyph> reversed;
        double pen = 0;
        for (size_t k = shaped.size(); k-- > 0;) {
            const double advance =
                (k + 1 < shaped.size() ? shaped[k + 1].x : shaped.back().x + 0) - shaped[k].x;
            reversed.push_back({shaped[k].id, pen, shaped[k].y});
            pen += std::max(advance, 1.0);
        }
        const std::vector<float> forward = Ink(face, shaped, x0, baseline);
        const std::vector<float> backward = Ink(face, reversed, x0, baseline);
        const double good = Correlation(px, forward, backward), bad = Correlation(px, backward, forward);
        EXPECT_GT(good, 0.7) << "the drawn word does not look like its shaped glyphs";
        EXPECT_GT(good - bad, 0.35) << "shaped order " << good << ", reversed " << bad;
        std::printf("%s: shaped order %.3f, reversed %.3f\n", c.language, good, bad);
    }
}

// Rule: a tile offered for choice glows red and its glow pulses; at rest it is ivory.
TEST_F(RenderTest, HighlightedTilesGlowRedAndPulse) {
    Start("en_US.UTF-8");
    ASSERT_TRUE(scene_->StartOnePlayer());
    const Domino* tile = scene_->game->dominoes[5];
    ASSERT_TRUE(tile->isSelectable);
    double lo = 1e9, hi = -1e9;
    Rgb glowing;
    for (int i = 0; i < 6; ++i) {
        scene_->Advance(0.125);
        const Engine::Vector3 s =
            scene_->runtime->mainCamera->WorldToScreenPoint(tile->transform()->position());
        const Rgb c = Mean(Draw(), static_cast<int>(s.x), static_cast<int>(s.y), 3);
        lo = std::min(lo, Redness(c));
        if (Redness(c) > hi) {
            hi = Redness(c);
            glowing = c;
        }
    }
    scene_->game->EnableSelection(Engine::Color::red(), {});
    const Engine::Vector3 s = scene_->runtime->mainCamera->WorldToScreenPoint(tile->transform()->position());
    const Rgb rest = Mean(Draw(), static_cast<int>(s.x), static_cast<int>(s.y), 3);
    EXPECT_GT(Redness(glowing), Redness(rest) + 60)
        << "glowing " << glowing.r << "," << glowing.g << "," << glowing.b << "; at rest " << rest.r << ","
        << rest.g << "," << rest.b;
    EXPECT_LT(Redness(rest), 30) << "a tile at rest is ivory";
    EXPECT_GT(hi - lo, 15) << "the glow does not pulse";
}

// Rule: a highlighted tile stands out from a plain one as much for a deuteranope's and a
// protanope's eye as it did for full colour vision when the highlight was red alone (a luminance
// contrast of kRedAloneContrast at the blink's peak, measured on that renderer), because its glow
// changes its brightness and lights its edges, not only its hue. Checked on the drawn frames,
// seen through each eye by simulation.
TEST_F(RenderTest, HighlightsStandOutForRedGreenColourBlindEyesToo) {
    constexpr double kRedAloneContrast = 3.34;
    using ColourVision::Vision;
    Start("en_US.UTF-8");
    ASSERT_TRUE(scene_->StartOnePlayer());
    Game* g = scene_->game;
    const Domino* tile = g->dominoes[5];
    ASSERT_TRUE(tile->isSelectable);
    // The blink's peak: w = 0.56 + 0.18 sin(8.5 t) above 0.73.
    for (int i = 0; i < 200 && 0.56f + 0.18f * std::sin(8.5f * g->selectionTimer) < 0.73f; ++i) {
        scene_->Advance(0.01);
    }
    const Engine::Vector3 s = scene_->runtime->mainCamera->WorldToScreenPoint(tile->transform()->position());
    const int x = static_cast<int>(s.x), y = static_cast<int>(s.y);
    const std::vector<uint8_t> lit = Draw();
    g->EnableSelection(Engine::Color::red(), {});
    const std::vector<uint8_t> plain = Draw();
    const auto rgb = [](const Rgb& c) { return ColourVision::Rgb{c.r, c.g, c.b}; };
    const ColourVision::Rgb a = rgb(Mean(lit, x, y, 2)), b = rgb(Mean(plain, x, y, 2));
    for (auto [vision, name] :
         {std::pair{Vision::Full, "full colour vision"}, std::pair{Vision::Deuteranopia, "deuteranopia"},
          std::pair{Vision::Protanopia, "protanopia"}}) {
        const double la = ColourVision::Luminance(a, vision), lb = ColourVision::Luminance(b, vision);
        const double contrast = (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        std::printf("%s: highlighted against plain %.2f : 1\n", name, contrast);
        EXPECT_GE(contrast, kRedAloneContrast) << name << ": highlighted " << a[0] << "," << a[1] << ","
                                               << a[2] << "; plain " << b[0] << "," << b[1] << "," << b[2];
    }
}

// Rule: when a game is won, the winner's panel in the winner's colour and the golden trophy show.
TEST_F(RenderTest, WinnerPanelAndTrophyShow) {
    Start("en_US.UTF-8");
    ASSERT_TRUE(scene_->StartOnePlayer());
    scene_->Play(400);
    ASSERT_TRUE(scene_->game->gameFinished);
    scene_->Advance(2.0);
    const std::vector<uint8_t> px = Draw();
    const Engine::Image* panel = scene_->game->winnerBack;
    const Engine::ScreenRect r = Engine::UiLayout::RectOf(
        *panel->gameObject()->GetComponent<Engine::RectTransform>(), scene_->runtime->screenSize);
    // Inside the panel, clear of its text.
    const Rgb c = Mean(px, static_cast<int>(r.x + r.width * 0.06f), static_cast<int>(r.center().y), 2);
    EXPECT_NEAR(c.r, panel->color.r * 255, 25);
    EXPECT_NEAR(c.g, panel->color.g * 255, 25);
    EXPECT_NEAR(c.b, panel->color.b * 255, 25);
    Gles::DrawnText name;
    ASSERT_TRUE(renderer_->TextOf(
        panel->gameObject()->transform()->GetChild(0)->gameObject()->GetComponent<Engine::TextLabel>(),
        &name));
    EXPECT_FALSE(name.glyphs.empty()) << "the winner's name is not drawn";
    // The trophy at the middle of the table is gold: much more red and green than blue.
    const Engine::Vector3 t =
        scene_->runtime->mainCamera->WorldToScreenPoint(scene_->game->trophy->position());
    int gold = 0;
    for (int dy = -40; dy <= 40; dy += 4) {
        for (int dx = -40; dx <= 40; dx += 4) {
            const Rgb p = Mean(px, static_cast<int>(t.x) + dx, static_cast<int>(t.y) + dy, 0);
            if (p.r > 150 && p.g > 100 && p.b < p.g * 0.6) {
                ++gold;
            }
        }
    }
    EXPECT_GT(gold, 20) << "no trophy at its place";
}

// Rule: on a sideways screen the winner's panel covers nothing of the table a player looks at: the
// felt under it is bare (no rack, tile, line, boneyard or trophy), on phones of every sideways
// shape and a 16:9 window, left to right and mirrored, and it stays on the screen as it springs
// open. Read from the picture drawn without the panel; the panel's place and the Back button's
// come from the layout.
TEST_F(RenderTest, SidewaysWinnerPanelLiesOnBareFelt) {
    struct Case {
        const char* language;
        Engine::Vector2 screen;
    };
    const Case cases[] = {{"en_US.UTF-8", {800, 360}}, {"en_US.UTF-8", {915, 412}},
                          {"en_US.UTF-8", {844, 390}}, {"en_US.UTF-8", {780, 360}},
                          {"en_US.UTF-8", {960, 540}}, {"ar_EG.UTF-8", {800, 360}},
                          {"ar_EG.UTF-8", {915, 412}}, {"ar_EG.UTF-8", {960, 540}}};
    for (const Case& c : cases) {
        const int w = static_cast<int>(c.screen.x), h = static_cast<int>(c.screen.y);
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(w) + "x" + std::to_string(h));
        Start(c.language);
        scene_->runtime->screenSize = c.screen;
        ASSERT_TRUE(scene_->StartOnePlayer());
        scene_->Play(400);
        ASSERT_TRUE(scene_->game->gameFinished);
        scene_->Advance(2.0);
        Game* g = scene_->game;
        const auto rectOf = [&](const Engine::SceneObject* o) {
            return Engine::UiLayout::RectOf(*o->GetComponent<Engine::RectTransform>(), c.screen);
        };
        const Engine::ScreenRect panel = rectOf(g->winnerBack->gameObject());
        const Engine::ScreenRect back = rectOf(g->backButton);
        ASSERT_TRUE(g->backButton->activeSelf());
        EXPECT_TRUE(panel.y + panel.height < back.y || panel.x > back.x + back.width ||
                    panel.x + panel.width < back.x)
            << "the winner's panel lies under Back";
        // The panel springs open past its size (an elastic ease-out reaches 1.354 times it) and
        // stays on the screen meanwhile.
        g->winnerBack->transform()->SetLocalScale({1.36f, 1.36f, 1});
        const Engine::ScreenRect sprung = rectOf(g->winnerBack->gameObject());
        EXPECT_TRUE(sprung.x >= 0 && sprung.x + sprung.width <= c.screen.x && sprung.y >= 0 &&
                    sprung.y + sprung.height <= c.screen.y)
            << "the springing panel runs off the screen: " << sprung.x << ".." << sprung.x + sprung.width;
        g->winnerBack->transform()->SetLocalScale({0, 0, 1});
        renderer_->Draw(*scene_->runtime, w, h);
        const std::vector<uint8_t> px = gl_->Read();
        int covered = 0;
        std::string first;
        for (int y = static_cast<int>(panel.y); y < static_cast<int>(panel.y + panel.height); ++y) {
            for (int x = static_cast<int>(panel.x); x < static_cast<int>(panel.x + panel.width); ++x) {
                const uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
                // Felt, lit or in shadow, is green above all; wood, ivory, pips and gold are not.
                if (!(p[1] > p[0] + 8 && p[1] > p[2])) {
                    if (covered++ == 0) {
                        first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(p[0]) +
                                " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
                    }
                }
            }
        }
        EXPECT_EQ(covered, 0) << "pixels under the panel that are not felt; the first at " << first;
    }
}

// Rule: in every language, every label's ink stays inside its rectangle: long texts shrink, then
// wrap. Checked on the two-player mode page, every message of the message box, the join code's
// caption, and the winner and hand-over panels with the longest name a field takes. Each
// language's longest message stands for all its messages (one frame per language keeps it quick).
TEST_F(RenderTest, TextStaysInsideItsBoxInEveryLanguage) {
    int labelsChecked = 0;
    for (const char* language : kLanguages) {
        SCOPED_TRACE(language);
        Start(language);
        Game* g = scene_->game;
        ASSERT_TRUE(scene_->Press("Option1"));  // two players: both name boxes
        const std::string longName(24, 'W');
        ShowNamePanels(g, longName);
        g->showJoinCodeLabel->gameObject()->SetActive(true);
        g->messageBox->SetActive(true);
        const std::string longest = LongestMessage();
        {
            SCOPED_TRACE(longest);
            g->SetMessage(longest);
            Draw();
            for (const auto& o : scene_->runtime->objects()) {
                const auto* label = o->GetComponent<Engine::TextLabel>();
                Gles::DrawnText drawn;
                if (!label || !o->activeInHierarchy() || !renderer_->TextOf(label, &drawn) ||
                    drawn.glyphs.empty()) {
                    continue;
                }
                const auto* rect = o->GetComponent<Engine::RectTransform>();
                ASSERT_NE(rect, nullptr);
                const Engine::ScreenRect r = Engine::UiLayout::RectOf(*rect, scene_->runtime->screenSize);
                EXPECT_TRUE(drawn.inkLeft >= r.x - 1 && drawn.inkRight <= r.x + r.width + 1 &&
                            drawn.inkBottom >= r.y - 1 && drawn.inkTop <= r.y + r.height + 1)
                    << o->name() << " \"" << label->text << "\": ink " << drawn.inkLeft << ".."
                    << drawn.inkRight << " x " << drawn.inkBottom << ".." << drawn.inkTop << ", box " << r.x
                    << ".." << r.x + r.width << " x " << r.y << ".." << r.y + r.height;
                ++labelsChecked;
            }
        }
    }
    EXPECT_GE(labelsChecked, 10 * 6);
}

// Rule: a right-to-left text of several lines reads top to bottom: its first line (a paragraph of
// its own, or the words a long paragraph begins with) is drawn above the next. The shaper gives
// each paragraph in visual order, so a paragraph's reading start is its right end.
TEST_F(RenderTest, RightToLeftLinesStackTopToBottomInReadingOrder) {
    Start("ar_EG.UTF-8");
    Game* g = scene_->game;
    g->messageBox->SetActive(true);
    const Engine::TextLabel* label = g->messageText;
    ASSERT_NE(label, nullptr);
    std::string file;
    for (const std::string& f : label->font->fallbackFiles) {
        if (f.find("NotoSansArabic") != std::string::npos) {
            file = f;
        }
    }
    ASSERT_FALSE(file.empty());
    // Reading order: the first word of each line; "one" has a single word, "two" three.
    const std::string one = "مرحبا", two = "كيف حالك اليوم";
    struct Case {
        const char* name;
        std::string text;  // logical order, as the language files hold it
        std::string firstWord;
    };
    // A paragraph long enough to wrap in the box, whatever its font size.
    std::string longText;
    for (int i = 0; i < 14; ++i) {
        longText += (i ? " " : "") + std::string(i == 0 ? "البداية" : i == 13 ? "النهاية" : "كلمة");
    }
    const Case cases[] = {
        {"two paragraphs", one + "\n" + two, one},
        {"one wrapped paragraph", longText, "البداية"},
        {"a wrapped paragraph, then a short one", longText + "\n" + one, "البداية"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g->SetMessage(LanguageHelper::JoinText(c.text));
        Draw();
        Gles::DrawnText drawn;
        ASSERT_TRUE(renderer_->TextOf(label, &drawn));
        ASSERT_GE(drawn.lines, 2) << label->text;
        // The baselines from the top, and where the first word's glyphs stand.
        float top = -1e9f, bottom = 1e9f;
        for (const auto& gl : drawn.glyphs) {
            top = std::max(top, gl.y);
            bottom = std::min(bottom, gl.y);
        }
        Face face(file, drawn.pixelSize);
        ASSERT_NE(face.hb, nullptr) << file;
        const std::vector<HbGlyph> word = ShapeWord(face, LanguageHelper::JoinText(c.firstWord), true);
        ASSERT_GE(word.size(), 3u);
        float at = 0;
        bool found = false;
        for (size_t i = 0; i + word.size() <= drawn.glyphs.size() && !found; ++i) {
            bool same = true;
            for (size_t k = 0; k < word.size() && same; ++k) {
                same = drawn.glyphs[i + k].glyph == word[k].id && drawn.glyphs[i + k].y == drawn.glyphs[i].y;
            }
            if (same) {
                found = true;
                at = drawn.glyphs[i].y;
            }
        }
        ASSERT_TRUE(found) << "the first word's glyphs were not drawn together";
        EXPECT_EQ(at, top) << "the first line is not on top: its baseline " << at << ", lines from " << top
                           << " down to " << bottom;
    }
}

// Rule: the field being edited shows a blinking text cursor where typing goes on (after the last
// letter of a left-to-right name); it is gone in the blink's other half and once the edit ends.
TEST_F(RenderTest, TheFieldBeingEditedShowsABlinkingCursorAtTheEditPosition) {
    Start("en_US.UTF-8");
    ASSERT_TRUE(scene_->Press("Option0"));
    Engine::InputField* field =
        scene_->game->player1Name->transform()->GetChild(0)->gameObject()->GetComponent<Engine::InputField>();
    field->UserEdit("Ada");
    const std::vector<uint8_t> unfocused = Draw();
    Gles::DrawnText drawn;
    ASSERT_TRUE(renderer_->TextOf(field->textComponent, &drawn));
    Engine::UiEvents& ui = scene_->runtime->ui();
    ui.Focus(field);
    const std::vector<uint8_t> shown = Draw();
    scene_->runtime->Frame(Engine::UiEvents::kCaretBlink * 1.2);
    ASSERT_EQ(ui.focused(), field);
    const std::vector<uint8_t> hidden = Draw();
    scene_->runtime->Frame(Engine::UiEvents::kCaretBlink);
    const std::vector<uint8_t> again = Draw();
    ui.EndEdit();
    const std::vector<uint8_t> ended = Draw();

    // Darkness summed over a strip just right of the text's ink, and over one right of that.
    auto Strip = [&](const std::vector<uint8_t>& px, float from, float to) {
        double sum = 0;
        for (int y = static_cast<int>(drawn.inkBottom) - 2; y <= static_cast<int>(drawn.inkTop) + 2; ++y) {
            for (int x = static_cast<int>(from); x <= static_cast<int>(to); ++x) {
                const Rgb c = Mean(px, x, y, 0);
                sum += 255 - (c.r + c.g + c.b) / 3;
            }
        }
        return sum;
    };
    const float caretFrom = drawn.inkRight + 1, caretTo = drawn.inkRight + 8;
    const double base = Strip(unfocused, caretFrom, caretTo);
    EXPECT_GT(Strip(shown, caretFrom, caretTo) - base, 500) << "no cursor after the text";
    EXPECT_NEAR(Strip(hidden, caretFrom, caretTo), base, 50) << "the cursor does not blink";
    EXPECT_GT(Strip(again, caretFrom, caretTo) - base, 500) << "the cursor does not come back";
    EXPECT_NEAR(Strip(ended, caretFrom, caretTo), base, 50) << "a cursor after the edit ended";
    const float farFrom = drawn.inkRight + 30, farTo = drawn.inkRight + 60;
    EXPECT_NEAR(Strip(shown, farFrom, farTo), Strip(unfocused, farFrom, farTo), 50)
        << "the cursor is not at the end of the text";
}

// Rule: a button held down looks pressed: darker, and a little smaller, so a tap feels answered.
TEST_F(RenderTest, HeldButtonLooksPressed) {
    Start("en_US.UTF-8");
    const auto* rect = scene_->runtime->Find("Option0")->GetComponent<Engine::RectTransform>();
    const Engine::ScreenRect r = Engine::UiLayout::RectOf(*rect, scene_->runtime->screenSize);
    // A point of the button's background near its edge: inside at rest, outside once it shrinks.
    const int edgeX = static_cast<int>(r.x + 3), midY = static_cast<int>(r.center().y);
    const int innerX = static_cast<int>(r.x + r.width * 0.12f);
    const std::vector<uint8_t> rest = Draw();
    scene_->runtime->QueuePointerDown(r.center());
    scene_->runtime->Frame(1.0 / 60);
    const std::vector<uint8_t> held = Draw();
    const Rgb a = Mean(rest, innerX, midY, 1), b = Mean(held, innerX, midY, 1);
    EXPECT_LT(b.r + b.g + b.b, (a.r + a.g + a.b) * 0.9) << "not darker while held";
    const Rgb edgeRest = Mean(rest, edgeX, midY, 0), edgeHeld = Mean(held, edgeX, midY, 0);
    EXPECT_GT(std::fabs(edgeRest.b - edgeHeld.b), 30) << "not smaller while held";
    scene_->runtime->QueuePointerUp(r.center());
    scene_->runtime->Frame(1.0 / 60);
}

// The renderer draws only what the scene's table names: a mesh or a material it lacks is refused
// with a warning naming it, once, and nothing of it is drawn (no stand-in shape).
TEST_F(RenderTest, NamesMissingFromTheTableAreRefusedAndNotDrawn) {
    Start("en_US.UTF-8");
    const std::vector<uint8_t> before = Draw();
    auto place = [&](const char* name, const char* mesh, const char* texture) {
        Engine::SceneObject* o = scene_->runtime->CreateObject(name);
        o->transform()->SetPosition({0, 0.02f, 0});
        o->transform()->SetLocalScale({4, 4, 4});
        auto* r = o->AddComponent<Engine::Renderer>();
        r->mesh = mesh;
        r->materials.push_back({Engine::Color::white(), Engine::Color::black(), texture});
        return o;
    };
    Engine::LogCapture log;
    place("Unknown mesh", "no-such-mesh", "ivory");
    place("Unknown material", "domino", "no-such-material");
    const std::vector<uint8_t> refused = Draw();
    Draw();
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "\"no-such-mesh\""), 1);
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "\"no-such-material\""), 1);
    EXPECT_EQ(refused, before) << "something was drawn for a name the table lacks";
    // The same place with names the table has does show: the check above looks where it would.
    place("Known", "domino", "ivory");
    EXPECT_NE(Draw(), before);
}

TEST_F(RenderTest, MissingFontFileIsNamed) {
    Start("en_US.UTF-8");
    Engine::Font missing{"missing", "/nonexistent/fonts/Missing.ttf", {}};
    Gles::Renderer r;
    Gles::RendererOptions options;
    options.fonts = {&missing};
    std::string error;
    EXPECT_FALSE(r.Init(options, &error));
    EXPECT_NE(error.find("/nonexistent/fonts/Missing.ttf"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    r.Shutdown();
    // A renderer that failed to start starts afresh once the font is not asked for.
    ASSERT_TRUE(r.Init({}, &error)) << error;
    r.Shutdown();
    // The same after start-up, when the scene's fonts are loaded.
    Gles::Renderer late;
    ASSERT_TRUE(late.Init({}, &error)) << error;
    EXPECT_FALSE(late.LoadFonts({&missing}, &error));
    EXPECT_NE(error.find("/nonexistent/fonts/Missing.ttf"), std::string::npos) << error;
    late.Shutdown();
}

// Rule: on a phone, upright and sideways, in every language, every touch target drawn is at least
// 48 CSS pixels wide and tall, no two side by side overlap, every text drawn is at least 12 CSS
// pixels, and all of it lies on the screen: the menu's pages, the keypad, the message box with the
// join code, the name panel, the hand-over and winner panels with a long name, the emoji bar, the
// consent form's two pages and an advert. Sizes are read from what the renderer drew.
TEST_F(RenderTest, EveryTargetIsThumbSizedAndEveryTextReadableOnAPhone) {
    const Engine::Vector2 shapes[] = {{360, 800}, {800, 360}};
    constexpr float kTarget = 48, kText = 12;                 // CSS pixels; the density is 1
    const std::string longName = "Maria Fernanda Goncalves";  // 24 characters, what a name field takes
    int targets = 0, texts = 0;
    for (const char* language : kLanguages) {
        Start(language);
        Game* g = scene_->game;
        Scene::AdScreensUi* ads = scene_->built->adScreens;
        ASSERT_NE(ads, nullptr);
        const std::string longest = LongestMessage();
        for (const Engine::Vector2 screen : shapes) {
            scene_->runtime->screenSize = screen;
            const int w = static_cast<int>(screen.x), h = static_cast<int>(screen.y);
            const auto check = [&](const char* page) {
                SCOPED_TRACE(std::string(language) + " " + std::to_string(w) + "x" + std::to_string(h) +
                             ", " + page);
                // The offscreen picture is smaller; what is drawn is read from the renderer.
                renderer_->Draw(*scene_->runtime, w, h);
                const auto inside = [&](float x0, float y0, float x1, float y1) {
                    return x0 >= -0.5f && y0 >= -0.5f && x1 <= screen.x + 0.5f && y1 <= screen.y + 0.5f;
                };
                const std::vector<Gles::DrawnTarget>& drawn = renderer_->LastDrawnTargets();
                for (size_t i = 0; i < drawn.size(); ++i) {
                    const Gles::DrawnTarget& t = drawn[i];
                    const std::string& name = t.object->name();
                    EXPECT_GE(t.width, kTarget - 0.5f) << name;
                    EXPECT_GE(t.height, kTarget - 0.5f) << name;
                    EXPECT_TRUE(inside(t.x, t.y, t.x + t.width, t.y + t.height))
                        << name << " at " << t.x << ", " << t.y << " (" << t.width << " x " << t.height
                        << ")";
                    for (size_t j = 0; j < i; ++j) {
                        const Gles::DrawnTarget& u = drawn[j];
                        if (u.object->transform()->parent() != t.object->transform()->parent()) {
                            continue;
                        }
                        const float overlapX = std::min(t.x + t.width, u.x + u.width) - std::max(t.x, u.x);
                        const float overlapY = std::min(t.y + t.height, u.y + u.height) - std::max(t.y, u.y);
                        EXPECT_FALSE(overlapX > 0.5f && overlapY > 0.5f)
                            << name << " overlaps " << u.object->name();
                    }
                    ++targets;
                }
                for (const auto& o : scene_->runtime->objects()) {
                    const auto* label = o->GetComponent<Engine::TextLabel>();
                    Gles::DrawnText text;
                    if (!label || !renderer_->TextOf(label, &text) || text.glyphs.empty()) {
                        continue;
                    }
                    EXPECT_GE(static_cast<float>(text.pixelSize), kText - 0.5f)
                        << o->name() << " \"" << label->text << "\"";
                    EXPECT_TRUE(inside(text.inkLeft, text.inkBottom, text.inkRight, text.inkTop))
                        << o->name() << " \"" << label->text << "\" runs off the screen";
                    ++texts;
                }
            };
            check("the menu");
            ASSERT_TRUE(scene_->Press("Option1"));
            g->player1Name->GetComponentInChildren<Engine::InputField>()->SetText(longName);
            check("the two players' page");
            ASSERT_TRUE(scene_->Press("BackButton"));
            ASSERT_TRUE(scene_->Press("Option2"));
            check("the online page");
            ASSERT_TRUE(scene_->Press("Option4"));
            g->ShowCodePanel(true);
            check("the keypad");
            g->ShowCodePanel(false);
            ASSERT_TRUE(scene_->Press("BackButton"));

            g->messageBox->SetActive(true);
            g->SetMessage(longest);
            g->showJoinCodeLabel->gameObject()->SetActive(true);
            g->showJoinCode->gameObject()->SetActive(true);
            g->showJoinCode->text = "7K2M9Q";
            check("the message box and the join code");
            g->messageBox->SetActive(false);
            g->showJoinCodeLabel->gameObject()->SetActive(false);
            g->showJoinCode->gameObject()->SetActive(false);

            // A game's screen: the menu's buttons gone.
            for (Engine::SceneObject* o : g->optionButtons) {
                o->SetActive(false);
            }
            g->nameBack->gameObject()->SetActive(true);
            g->playerName->text = longName;
            for (Engine::RectTransform* e : g->emojiButtons) {
                e->gameObject()->SetActive(true);
            }
            check("a game with the emoji bar open");
            ShowNamePanels(g, longName);
            g->nextButton->SetActive(true);
            check("the hand-over and the winner");
            for (Engine::RectTransform* e : g->emojiButtons) {
                e->gameObject()->SetActive(false);
            }
            g->nameBack->gameObject()->SetActive(false);
            g->winnerBack->transform()->SetLocalScale({0, 0, 1});
            g->nextPlayerBack->gameObject()->SetActive(false);
            g->nextButton->SetActive(false);
            for (size_t i = 0; i < 3; ++i) {
                g->optionButtons[i]->SetActive(true);
            }

            Engine::ConsentFormContent form{"consent title",
                                            "consent body",
                                            {"consent purpose device", "consent purpose basic ads",
                                             "consent purpose personalised ads", "consent purpose measure"},
                                            {false, true, false, true}};
            ASSERT_TRUE(ads->ShowConsentForm(form, [](const Engine::ConsentAnswer&) {}));
            check("the consent form");
            ASSERT_TRUE(scene_->Press("ManageOptionsButton"));
            check("the consent form's purposes");
            ASSERT_TRUE(scene_->Press("ConfirmChoicesButton"));
            ASSERT_FALSE(ads->IsShowing());
            Engine::AdvertCard card{"online", "advert online title", "advert online body",
                                    "",       {0.1f, 0.2f, 0.5f, 1}, {1, 0.8f, 0.2f, 1}};
            ASSERT_TRUE(ads->ShowAdvert(card, 5, [] {}));
            check("an advert");
            ads->HideAdvert();
        }
    }
    EXPECT_GE(targets, 10 * 2 * 20);
    EXPECT_GE(texts, 10 * 2 * 20);
}

}  // namespace
}  // namespace RenderTest
