// The interface over the world: every widget under the scene's layout roots, in order, as
// rounded rectangles, icons and glyphs in one draw.
#pragma once

#include <array>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/Runtime.h"
#include "Engine/UiLayout.h"
#include "Platform/Gles/GlDevice.h"
#include "Platform/Gles/GlesRenderer.h"
#include "Platform/Gles/GlyphAtlas.h"
#include "Platform/Text/TextLayout.h"

namespace Gles {

class UiPass {
  public:
    // Needs a current context; false with a one-line reason. `glyphs` outlives the pass.
    // `iconsAhead`, when valid, is the icon atlas's painting started before (PaintIcons).
    bool Init(Text::GlyphSource& glyphs, const std::string& emojiFont, std::future<Engine::Pixmap> iconsAhead,
              std::string* error);
    // Starts painting the icon atlas (the emoji through a FreeType of its own); needs no context.
    static std::future<Engine::Pixmap> PaintIcons(const std::string& emojiFont);
    void Release();
    // Loads fonts so that a missing file fails now; false with the file named.
    bool LoadFonts(const std::vector<const Engine::Font*>& fonts, std::string* error);
    // Forgets the fonts (a later Init starts them afresh).
    void ForgetFonts();

    // Finds the scene's widgets again after the scene changed (`another`: a new scene).
    void Rebuild(const Engine::Runtime& runtime, bool another);
    // This frame's quads, laid out for a screen of `screen` pixels, before any GL call.
    void Build(const Engine::Runtime& runtime, Engine::Vector2 screen);
    // Draws them over what is in the framebuffer.
    void Draw(int* drawCalls);
    bool TextOf(const Engine::TextLabel* label, DrawnText* out) const;
    // This frame's buttons and entry fields where they were laid out.
    const std::vector<DrawnTarget>& drawnTargets() const { return drawnTargets_; }

  private:
    struct Vertex {
        float x, y, u, v;
        uint8_t color[4];
        float lx, ly;
        float hw, hh, radius, mode;
    };
    struct GlyphQuad {
        float x0, y0, x1, y1;  // relative to the rectangle's centre, pixels
        float u0, v0, u1, v1;
    };
    struct TextCache {
        std::string text;
        const Engine::Font* font = nullptr;
        int px = 0;
        float width = 0, height = 0;
        uint64_t generation = 0;
        Text::TextLayoutResult layout;
        std::vector<GlyphQuad> quads;
        Engine::Vector2 center{};
        uint64_t drawnIn = 0;  // the Build that last drew it
    };
    // The interface's objects under the layout roots, depth first, with the components drawing
    // them asks for, found once per scene change instead of looked up on every object every frame.
    struct Widget {
        const Engine::SceneObject* object;
        const Engine::RectTransform* rect;
        const Engine::Button* button;
        const Engine::Image* image;
        const Engine::TextLabel* label;
        const Engine::InputField* field;
        TextCache* text;  // the label's
        size_t end;       // one past the last object under this one
    };

    void AddWidgets(const Engine::SceneObject& o);
    void DrawWidget(size_t index, const Engine::ScreenRect& parent, Engine::Vector2 parentScale,
                    float darken);
    void DrawCaret(const Engine::InputField& field, float unit, float darken);
    // Puts the icons this frame shows into the icon texture, those not yet in it.
    void PutIcons();
    void Quad(const Engine::ScreenRect& r, Engine::Color c, float mode, float radius,
              std::array<float, 4> uv);
    int FontId(const Engine::Font* font);
    void LayOut(const Engine::TextLabel& label, TextCache& cache, float width, float height, float scale);

    Text::GlyphSource* glyphs_ = nullptr;
    std::unique_ptr<Text::TextLayout> layout_;
    std::unordered_map<const Engine::Font*, int> fontIds_;
    std::vector<std::string> failedFonts_;
    GlyphAtlas atlas_;

    GLuint program_ = 0, icons_ = 0, vao_ = 0, vbo_ = 0, ibo_ = 0;
    GLint uScreen_ = -1, uIcons_ = -1, uGlyphs_ = -1;
    // The icon texture is filled a cell at a time, as the cells are first shown: from the atlas
    // painted ahead on a thread, or (without threads, where that painting would wait to be asked
    // for) each cell painted when it is first shown.
    std::future<Engine::Pixmap> iconsArt_;
    Engine::Pixmap iconAtlas_;  // the atlas painted ahead, until every cell is in the texture
    bool iconsAllocated_ = false;
    bool restOfIconsNext_ = false;  // the cells no frame showed yet go in at the next frame
    enum class CellState : uint8_t { none, wanted, put };
    std::vector<CellState> cells_;
    std::string emojiFont_;
    std::unique_ptr<Text::GlyphSource> emoji_;  // for emoji cells painted here
    size_t quadCapacity_ = 0;

    std::vector<const Engine::SceneObject*> roots_;
    std::vector<Widget> widgets_;
    std::vector<size_t> widgetRoots_;  // where each of roots_ begins in widgets_
    std::unordered_map<const Engine::TextLabel*, TextCache> texts_;
    std::vector<const Engine::TextLabel*> startAligned_;  // labels of input fields
    // An input field's text label and its placeholder, whose direction an empty text takes.
    std::unordered_map<const Engine::TextLabel*, const Engine::TextLabel*> placeholders_;

    std::vector<Vertex> vertices_;
    uint64_t build_ = 0;  // Builds so far
    Engine::Vector2 screen_{};
    bool upright_ = false;  // the screen takes the layout's upright placements
    std::vector<DrawnTarget> drawnTargets_;
    int minTextPx_ = 12;  // the smallest readable text, pixels (12 CSS pixels)
    const Engine::Button* pressed_ = nullptr;
    const Engine::InputField* editing_ = nullptr;  // the focused field while its cursor shows
};

}  // namespace Gles
