// Draws the scene model with OpenGL ES 3.0 (WebGL 2 in the browser): the camera's view with a
// shadow-mapped key light, the world's meshes as the scene's table describes them, then the
// interface on top. No window code here: the caller owns the context and the framebuffer.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Engine/RenderTable.h"

namespace Engine {
class Runtime;
class TextLabel;
struct Font;
}  // namespace Engine

namespace Gles {

struct FrameStats {
    int drawCalls = 0;
    double submitMs = 0;   // wall time of the last Draw call, milliseconds, GL driver included
    double prepareMs = 0;  // of which the renderer's own work before its first GL call: scene
                           // traversal, transforms, interface layout and text (no driver time)
};

struct RendererOptions {
    std::string assetDir;  // fonts are absolute paths from the scene
    // The meshes, pictures and materials the scene's renderers name; nothing else is drawn.
    Engine::RenderTable look;
    // Fonts to load in Init, so that a missing file fails there; others load when first drawn.
    std::vector<const Engine::Font*> fonts;
    std::string emojiFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
};

// Where and how a label's text was last drawn: the glyphs in drawing order, at their pen
// positions in screen pixels (origin bottom left), and their size.
struct DrawnText {
    int pixelSize = 0;
    int lines = 0;
    // The box the glyphs' ink covers, screen pixels (empty when nothing shows).
    float inkLeft = 0, inkBottom = 0, inkRight = 0, inkTop = 0;
    struct Glyph {
        int face = 0;
        unsigned glyph = 0;
        float x = 0, y = 0;  // pen position of the glyph's origin, pixels
    };
    std::vector<Glyph> glyphs;
};

// A touch target (a button or an entry field) where a frame drew it: screen pixels, origin bottom
// left, before a held button's press shrinks it.
struct DrawnTarget {
    const Engine::SceneObject* object = nullptr;
    float x = 0, y = 0, width = 0, height = 0;
};

// The world's projection exactly as a frame was drawn with it: clip = viewProjection * (x, y, z, 1),
// column-major, for a framebuffer of width x height pixels.
struct DrawnView {
    std::array<float, 16> viewProjection{};
    int width = 0, height = 0;
};

class Renderer {
  public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Starts painting the pictures of `options.look` and the interface's icons on threads of their
    // own. Needs no GL context, so a start-up calls it before the window opens and the painting
    // goes on while it does; Init, given the same options, takes what was started here. Optional:
    // Init paints what was not started ahead. Without threads (the page) it paints the pictures
    // before it returns, and the icons are painted as they are first shown.
    void PaintAhead(const RendererOptions& options);
    // Needs a current OpenGL ES 3.0 context. On failure returns false with a one-line reason
    // (e.g. a missing font file names the file).
    bool Init(const RendererOptions& options, std::string* error);
    // Loads the scene's fonts (after Init, once the scene is built), so that a missing file is
    // reported at start-up rather than when a label first shows; false with the file named.
    bool LoadFonts(const std::vector<const Engine::Font*>& fonts, std::string* error);
    // Draws the runtime's scene (camera view, shadows, world, then the interface) into the
    // currently bound framebuffer of widthPx x heightPx pixels.
    void Draw(const Engine::Runtime& runtime, int widthPx, int heightPx);
    FrameStats stats() const;
    // The view and projection the last Draw drew the world with; false when it drew no world.
    bool LastWorldView(DrawnView* out) const;
    // The text of `label` as the last Draw laid it out; false when it was not drawn.
    bool TextOf(const Engine::TextLabel* label, DrawnText* out) const;
    // The touch targets the last Draw drew, in drawing order (later ones on top).
    const std::vector<DrawnTarget>& LastDrawnTargets() const;
    // Releases GL objects while the context is still current.
    void Shutdown();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Gles
