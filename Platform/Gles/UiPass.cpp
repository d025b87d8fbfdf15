/*
 * Turns the scene's interface objects into a list of quads and draws them in a single indexed
 * call. Rebuild flattens the object trees into widgets_. Build walks that array from its roots,
 * places rectangles, lays out changed text and appends four vertices a quad. Draw then uploads
 * what the last Build left in vertices_. Build only marks the icon cells it shows; Draw puts their
 * pixels in the texture before drawing. widgets_ holds plain pointers to objects, components and
 * entries of texts_, so Rebuild has to run after a scene change and before the next Build.
 */
#include "Platform/Gles/UiPass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

#include "Engine/Log.h"
#include "Platform/Gles/Art.h"
#include "Platform/Gles/Shaders.h"

namespace Gles {

using Engine::Color;
using Engine::Vector2;

namespace {

// Clamps before scaling, so a colour out of range saturates instead of wrapping: 1.2 gives 255,
// -0.1 gives 0, and 0.5 gives 127.5, rounded to 128.
uint8_t Byte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// The job takes the font's path by value and makes its own glyph source, so it depends neither on
// the caller's string nor on glyphs_, which the pass goes on using meanwhile.
std::future<Engine::Pixmap> UiPass::PaintIcons(const std::string& emojiFont) {
    return Paint([emojiFont] {
        std::unique_ptr<Text::GlyphSource> emoji = Text::MakeFreeTypeGlyphSource(emojiFont);
        return IconAtlas(emoji.get());
    });
}

// Has to come before LoadFonts and Build, which use glyphs_ and layout_. When it returns false the
// icon painting and a texture name may already exist; Release tests each handle, so it can clear
// up after a half-finished Init.
bool UiPass::Init(Text::GlyphSource& glyphs, const std::string& emojiFont,
                  std::future<Engine::Pixmap> iconsAhead, std::string* error) {
    glyphs_ = &glyphs;
    layout_ = std::make_unique<Text::TextLayout>(glyphs);
    // The icons are painted while the rest of the start-up goes on.
    emojiFont_ = emojiFont;
    iconsArt_ = iconsAhead.valid() ? std::move(iconsAhead) : PaintIcons(emojiFont);
    // Waiting for zero seconds only asks for the state: a deferred job is not run by it. Dropping
    // such a future discards the work, and PutIcons then finds neither a future nor an atlas and
    // paints cell by cell.
    if (iconsArt_.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
        iconsArt_ = {};  // no thread paints it: the cells are painted as they are first shown
    }
    cells_.assign(static_cast<size_t>(kIconColumns * kIconRows), CellState::none);
    // Only a name for now; PutIcons gives the texture its storage when the first cell is wanted.
    glGenTextures(1, &icons_);
    program_ = Program(Shaders::kUiVertex, Shaders::kUiFragment, error);
    if (!program_) {
        return false;
    }
    uScreen_ = glGetUniformLocation(program_, "uScreen");
    uIcons_ = glGetUniformLocation(program_, "uIcons");
    uGlyphs_ = glGetUniformLocation(program_, "uGlyphs");
    atlas_.Create();
    glGenVertexArrays(1, &vao_);
    // The vertex array records the attribute pointers below together with the buffer bound at each
    // call, so vbo_ must be bound before them.
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glGenBuffers(1, &ibo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    const auto stride = static_cast<GLsizei>(sizeof(Vertex));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u)));
    glEnableVertexAttribArray(2);
    // Normalised, so the bytes 0 to 255 reach the shader as 0 to 1.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<void*>(offsetof(Vertex, color)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, lx)));
    glEnableVertexAttribArray(4);
    // Reads four floats in a row from hw: hw, hh, radius and mode. Moving one of them in Vertex
    // breaks this attribute.
    glVertexAttribPointer(4, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, hw)));
    // The element buffer's binding belongs to the vertex array too, so it is made while vao_ is
    // still bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
    glBindVertexArray(0);
    vertices_.reserve(4096);
    return true;
}

void UiPass::Release() {
    // The painter's result is waited for and thrown away, so no painting job is left running after
    // Release.
    if (iconsArt_.valid()) {
        iconsArt_.wait();
        iconsArt_ = {};
    }
    iconAtlas_ = {};
    iconsAllocated_ = restOfIconsNext_ = false;
    cells_.clear();
    emoji_.reset();
    atlas_.Release();
    if (icons_) {
        glDeleteTextures(1, &icons_);
    }
    // These three names are generated together in Init, so vbo_ answers for the others.
    if (vbo_) {
        glDeleteBuffers(1, &vbo_);
        glDeleteBuffers(1, &ibo_);
        glDeleteVertexArrays(1, &vao_);
    }
    if (program_) {
        glDeleteProgram(program_);
    }
    program_ = icons_ = vao_ = vbo_ = ibo_ = 0;
    // A capacity of zero makes the first Draw after a new Init fill the new, empty buffers.
    quadCapacity_ = 0;
    roots_.clear();
    // Widgets point into texts_, so the two are emptied together.
    widgets_.clear();
    widgetRoots_.clear();
    texts_.clear();
    ForgetFonts();
    layout_.reset();
    glyphs_ = nullptr;
}

// Null fonts, fonts without a file and those already loaded are passed over, so a repeated entry
// loads once. The first failure ends the loop; fonts loaded before it keep their ids.
bool UiPass::LoadFonts(const std::vector<const Engine::Font*>& fonts, std::string* error) {
    for (const Engine::Font* f : fonts) {
        if (f && !f->file.empty() && !fontIds_.contains(f)) {
            const int id = glyphs_->LoadFont(f->file, f->fallbackFiles, error);
            if (id < 0) {
                return false;
            }
            fontIds_[f] = id;
        }
    }
    return true;
}

// The list of failures goes as well, so a file that is still missing is reported again.
void UiPass::ForgetFonts() {
    fontIds_.clear();
    failedFonts_.clear();
}

// For the same scene texts_ is kept, so labels that did not change need no new layout. For another
// scene it is emptied first, before AddWidgets takes the addresses of its entries.
void UiPass::Rebuild(const Engine::Runtime& runtime, bool another) {
    if (another) {
        texts_.clear();
    }
    roots_.clear();
    startAligned_.clear();
    placeholders_.clear();
    for (const auto& o : runtime.objects()) {
        // A layout root has a RectTransform and no parent; its descendants are reached through it.
        if (!o->transform()->parent() && o->GetComponent<Engine::RectTransform>()) {
            roots_.push_back(o.get());
        }
        if (const auto* field = o->GetComponent<Engine::InputField>()) {
            startAligned_.push_back(field->textComponent);
            startAligned_.push_back(field->placeholder);
            // Null pointers do no harm in these two containers: they are searched with the address
            // of an existing label, and LayOut tests the placeholder before reading its text.
            placeholders_[field->textComponent] = field->placeholder;
        }
    }
    widgets_.clear();
    widgetRoots_.clear();
    for (const Engine::SceneObject* root : roots_) {
        // The array's size before the call is the index the root is about to take.
        widgetRoots_.push_back(widgets_.size());
        AddWidgets(*root);
    }
}

// Fills the cache with the laid out text and one quad for each visible glyph. The quads are
// relative to the rectangle's centre, so they can be reused when the label only moves.
void UiPass::LayOut(const Engine::TextLabel& label, TextCache& cache, float width, float height,
                    float scale) {
    Text::TextBox box;
    box.width = width;
    box.height = height;
    box.fontSize = label.fontSize;
    box.scale = scale;
    box.minPixelSize = minTextPx_;
    box.fromStart = std::find(startAligned_.begin(), startAligned_.end(), &label) != startAligned_.end();
    // An empty text has no letters to show its direction, so an input field's label borrows that
    // of its placeholder. Other empty labels count as left to right.
    if (label.text.empty()) {
        auto holder = placeholders_.find(&label);
        box.emptyRightToLeft =
            holder != placeholders_.end() && holder->second && Text::IsRightToLeft(holder->second->text);
    }
    Text::TextLayoutResult& laid = cache.layout;
    layout_->LayOut(FontId(label.font), label.text, box, &laid);
    // The glyphs' places in the atlas; when it fills up it starts afresh, and this label (like
    // every other) is put in it again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Quads from a failed first attempt hold texture coordinates from before the atlas was
        // cleared, so they must not stay.
        cache.quads.clear();
        bool full = false;
        for (const Text::LaidGlyph& g : laid.glyphs) {
            const GlyphAtlas::Entry* a = atlas_.Find(*glyphs_, g.face, g.glyph, laid.pixelSize);
            if (!a) {
                full = true;
                break;
            }
            // Glyphs without ink, such as spaces, make no quad.
            if (a->width > 0) {
                // y runs upwards and `top` is measured up from the baseline. A glyph at (10, 5)
                // with left 1, top 9, width 8 and height 12 covers x 11 to 19 and y 2 to 14. Its
                // lower edge takes v1 and its upper edge v0.
                const float x0 = g.x + static_cast<float>(a->left), y1 = g.y + static_cast<float>(a->top);
                cache.quads.push_back({x0, y1 - static_cast<float>(a->height),
                                       x0 + static_cast<float>(a->width), y1, a->u0, a->v1, a->u1, a->v0});
            }
        }
        if (!full) {
            return;
        }
        atlas_.Clear();
    }
}

// Reports a label as the last Build drew it, in screen pixels: the cached places are relative to
// the centre, which is added here.
bool UiPass::TextOf(const Engine::TextLabel* label, DrawnText* out) const {
    auto found = texts_.find(label);
    // A hidden or skipped label still has its cache but an older build number. It counts as not
    // drawn, and `out` is left untouched.
    if (found == texts_.end() || found->second.drawnIn != build_) {
        return false;
    }
    const TextCache& c = found->second;
    out->pixelSize = c.layout.pixelSize;
    out->lines = c.layout.lines;
    out->glyphs.clear();
    for (const Text::LaidGlyph& g : c.layout.glyphs) {
        out->glyphs.push_back({g.face, g.glyph, g.x + c.center.x, g.y + c.center.y});
    }
    out->inkLeft = out->inkBottom = out->inkRight = out->inkTop = 0;
    for (size_t i = 0; i < c.quads.size(); ++i) {
        const GlyphQuad& q = c.quads[i];
        // The first quad sets the bounds. Compared with the zeros instead, ink from 5 to 9 would
        // come out as 0 to 9.
        out->inkLeft = i ? std::min(out->inkLeft, q.x0) : q.x0;
        out->inkBottom = i ? std::min(out->inkBottom, q.y0) : q.y0;
        out->inkRight = i ? std::max(out->inkRight, q.x1) : q.x1;
        out->inkTop = i ? std::max(out->inkTop, q.y1) : q.y1;
    }
    // Without quads the ink box stays all zero rather than moving to the label's centre.
    if (!c.quads.empty()) {
        out->inkLeft += c.center.x;
        out->inkRight += c.center.x;
        out->inkBottom += c.center.y;
        out->inkTop += c.center.y;
    }
    return true;
}

// Stores a parent before its children and closes its range once they are in. A root with children
// A and B, where A has one child, gives root 0, A 1, A's child 2 and B 3; A's end is 3 and the
// root's is 4.
void UiPass::AddWidgets(const Engine::SceneObject& o) {
    const size_t at = widgets_.size();
    const auto* label = o.GetComponent<Engine::TextLabel>();
    // texts_[label] makes the entry if needed. An unordered_map does not move its elements when it
    // grows, so the pointer holds until the entry is removed.
    widgets_.push_back({&o, o.GetComponent<Engine::RectTransform>(), o.GetComponent<Engine::Button>(),
                        o.GetComponent<Engine::Image>(), label, o.GetComponent<Engine::InputField>(),
                        label ? &texts_[label] : nullptr, 0});
    for (const Engine::Transform* child : o.transform()->children()) {
        AddWidgets(*child->gameObject());
    }
    // Written through the index, because adding the children may have reallocated widgets_ and a
    // reference from before would dangle.
    widgets_[at].end = widgets_.size();
}

// Gives a usable id even when the font cannot be loaded, by falling back to one that was; -1 only
// when none is loaded.
int UiPass::FontId(const Engine::Font* font) {
    if (!font || font->file.empty()) {
        // The default font: the first one loaded.
        return fontIds_.empty() ? -1 : fontIds_.begin()->second;
    }
    auto found = fontIds_.find(font);
    if (found != fontIds_.end()) {
        return found->second;
    }
    std::string error;
    const int id = glyphs_->LoadFont(font->file, font->fallbackFiles, &error);
    if (id < 0) {
        // Only the message is limited to once per file; the load itself is tried again at each
        // call.
        if (std::find(failedFonts_.begin(), failedFonts_.end(), font->file) == failedFonts_.end()) {
            failedFonts_.push_back(font->file);
            Engine::Log::Error("renderer: " + error);
        }
        return fontIds_.empty() ? -1 : fontIds_.begin()->second;
    }
    fontIds_[font] = id;
    return id;
}

// Appends a rectangle as four vertices. Mode 0 is a plain or rounded shape, 1 samples the icons
// and 2 the glyphs. `radius` and `uv` mean something only where the mode uses them.
void UiPass::Quad(const Engine::ScreenRect& r, Color c, float mode, float radius, std::array<float, 4> uv) {
    const uint8_t col[4] = {Byte(c.r), Byte(c.g), Byte(c.b), Byte(c.a)};
    // Tests the rounded byte, so an alpha under about 0.002 adds no vertices either.
    if (col[3] == 0 || r.width <= 0 || r.height <= 0) {
        return;
    }
    // Shapes grow by a pixel so their anti-aliased edge is not cut off.
    const float grow = mode < 0.5f ? 1.0f : 0.0f;
    // The half sizes stay those of the true rectangle while the corners grow. At (10, 20), 100 by
    // 40, the centre is (60, 40), hw is 50 and hh 20, and a shape's corners lie at 51 and 21 from
    // the centre.
    const float hw = r.width * 0.5f, hh = r.height * 0.5f;
    const float cx = r.x + hw, cy = r.y + hh;
    const float xs[2] = {-hw - grow, hw + grow}, ys[2] = {-hh - grow, hh + grow};
    const float us[2] = {uv[0], uv[2]}, vs[2] = {uv[1], uv[3]};
    // A corner cannot be rounder than half the shorter side: a radius of 30 on 100 by 40 becomes
    // 20.
    const float rad = std::min(radius, std::min(hw, hh));
    // The order is low y left, low y right, high y left, high y right; Draw's index pattern counts
    // on it.
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            Vertex v{cx + xs[i], cy + ys[j], us[i], vs[j], {col[0], col[1], col[2], col[3]}, xs[i], ys[j],
                     hw,         hh,         rad,   mode};
            vertices_.push_back(v);
        }
    }
}

// Appends a widget's image, then its text, then its children, then the caret. The order of the
// quads is what puts one over another, since depth is not tested.
void UiPass::DrawWidget(size_t index, const Engine::ScreenRect& parent, Vector2 parentScale, float darken) {
    const Widget& widget = widgets_[index];
    const Engine::SceneObject& o = *widget.object;
    // The object's own flag is enough: children are reached only through this call, so an inactive
    // parent hides them too.
    if (!o.activeSelf()) {
        return;
    }
    const auto* rect = widget.rect;
    Engine::ScreenRect r = parent;
    Vector2 scale = parentScale;
    // A root is not placed; it takes the whole rectangle handed in by Build, the screen.
    if (rect && o.transform()->parent()) {
        r = Engine::UiLayout::Place(*rect, parent, parentScale, &scale, upright_);
    }
    if (r.width <= 0 || r.height <= 0) {
        return;  // scaled to nothing: neither it nor its children show
    }
    // Recorded before the pressed look shrinks the rectangle, so a target keeps its laid out size
    // while it is held.
    if (widget.button || widget.field) {
        drawnTargets_.push_back({&o, r.x, r.y, r.width, r.height});
    }
    // A held button looks pressed_: darker and a little smaller, with everything on it.
    const auto* button = widget.button;
    if (button && button == pressed_) {
        darken *= 0.78f;
        const float shrink = 0.05f;
        // Shrinks about the centre: x 100 and width 200 become x 105 and width 190. The scale
        // shrinks with it, for the text and the children.
        r = {r.x + r.width * shrink * 0.5f, r.y + r.height * shrink * 0.5f, r.width * (1 - shrink),
             r.height * (1 - shrink)};
        scale = scale * (1 - shrink);
    }
    // The smaller axis decides for text and corner radii.
    const float unit = std::min(scale.x, scale.y);
    if (const auto* img = widget.image) {
        Color c = img->color;
        c.a *= img->alpha;
        c.r *= darken;
        c.g *= darken;
        c.b *= darken;
        if (c.a > 0) {
            if (!img->sprite) {
                Quad(r, c, 0, 0, {0, 0, 0, 0});
            } else {
                const SpriteStyle st = StyleOf(img->sprite->name);
                if (st.background) {
                    const Color bg{c.r * st.backgroundColor.r, c.g * st.backgroundColor.g,
                                   c.b * st.backgroundColor.b, c.a * st.backgroundColor.a};
                    Quad(r, bg, 0, st.radius * unit, {0, 0, 0, 0});
                }
                if (st.icon >= 0) {
                    // Only a request: the cell's pixels go in when Draw calls PutIcons, before
                    // this frame's quads are drawn. Cells already put are left alone.
                    if (static_cast<size_t>(st.icon) < cells_.size() &&
                        cells_[static_cast<size_t>(st.icon)] == CellState::none) {
                        cells_[static_cast<size_t>(st.icon)] = CellState::wanted;
                    }
                    // The icon is a square centred in the rectangle, so a wide or tall rectangle
                    // does not stretch it.
                    const float side = std::min(r.width, r.height) * st.iconSize;
                    const Engine::ScreenRect ir{r.x + (r.width - side) * 0.5f, r.y + (r.height - side) * 0.5f,
                                                side, side};
                    const float cu = 1.0f / kIconColumns, cv = 1.0f / kIconRows;
                    const float u0 = static_cast<float>(st.icon % kIconColumns) * cu;
                    const float v0 = static_cast<float>(st.icon / kIconColumns) * cv;
                    // Swapping the left and right texture edges mirrors the icon inside its own
                    // cell.
                    if (img->flipped) {
                        Quad(ir, c, 1, 0, {u0 + cu, v0, u0, v0 + cv});
                    } else {
                        Quad(ir, c, 1, 0, {u0, v0, u0 + cu, v0 + cv});
                    }
                }
            }
        }
    }
    if (const auto* label = widget.label) {
        TextCache& cache = *widget.text;
        // The size is compared in 64ths of a pixel: 20 at a unit of 1.5 gives 1920. The atlas
        // generation belongs to the key because a cleared atlas leaves the cached texture
        // coordinates pointing at other glyphs.
        if (cache.text != label->text || cache.font != label->font || cache.width != r.width ||
            cache.height != r.height || cache.px != static_cast<int>(label->fontSize * unit * 64) ||
            cache.generation != atlas_.generation()) {
            cache.text = label->text;
            cache.font = label->font;
            cache.width = r.width;
            cache.height = r.height;
            cache.px = static_cast<int>(label->fontSize * unit * 64);
            LayOut(*label, cache, r.width, r.height, unit);
            // Read after LayOut, which may clear the atlas itself; the earlier number would have
            // the label laid out again at the next frame.
            cache.generation = atlas_.generation();
        }
        cache.center = r.center();
        cache.drawnIn = build_;
        Color c = label->color;
        c.r *= darken;
        c.g *= darken;
        c.b *= darken;
        const Vector2 ctr = r.center();
        // Light text gets a soft dark shadow, so it reads over the felt as well as on a panel.
        if (0.3f * c.r + 0.59f * c.g + 0.11f * c.b > 0.6f && c.a > 0) {
            // The shadow falls right and down by a whole number of pixels, at least one: a unit of
            // 2 gives 3. Its quads go in first, so the text covers them.
            const float off = std::max(1.0f, std::round(unit * 1.5f));
            const Color shade{0, 0, 0, c.a * 0.45f};
            for (const GlyphQuad& q : cache.quads) {
                Quad({ctr.x + q.x0 + off, ctr.y + q.y0 - off, q.x1 - q.x0, q.y1 - q.y0}, shade, 2, 0,
                     {q.u0, q.v0, q.u1, q.v1});
            }
        }
        for (const GlyphQuad& q : cache.quads) {
            Quad({ctr.x + q.x0, ctr.y + q.y0, q.x1 - q.x0, q.y1 - q.y0}, c, 2, 0, {q.u0, q.v0, q.u1, q.v1});
        }
    }
    // A child's `end` is the index of its next sibling, so the loop steps over grandchildren; the
    // recursion draws those.
    for (size_t child = index + 1; child < widget.end; child = widgets_[child].end) {
        DrawWidget(child, r, scale, darken);
    }
    // Comes after the children, because DrawCaret needs the text label's layout and centre from
    // this same Build.
    if (editing_) {
        if (const auto* field = widget.field; field == editing_) {
            DrawCaret(*field, unit, darken);
        }
    }
}

// Draws nothing when the field has no text label or the label was not drawn in this Build, since
// its cached centre would then be out of date.
void UiPass::DrawCaret(const Engine::InputField& field, float unit, float darken) {
    const Engine::TextLabel* label = field.textComponent;
    auto found = label ? texts_.find(label) : texts_.end();
    if (found == texts_.end() || found->second.drawnIn != build_) {
        return;
    }
    const TextCache& t = found->second;
    // A bar of the text's colour from the descent to the ascent of its line, at least a pixel wide.
    const float w = std::max(1.0f, std::round(2 * unit));
    // Centred on the caret's place and rounded; with a whole width both sides fall on pixel
    // borders and stay sharp.
    const float x = std::round(t.center.x + t.layout.caretX - w * 0.5f);
    const float y0 = t.center.y + t.layout.caretBaseline + t.layout.descent,
                y1 = t.center.y + t.layout.caretBaseline + t.layout.ascent;
    Color c = label->color;
    c.r *= darken;
    c.g *= darken;
    c.b *= darken;
    Quad({x, y0, w, y1 - y0}, c, 0, 0, {0, 0, 0, 0});
}

// Sets the state that DrawWidget and LayOut read, then walks the roots. vertices_ keeps its memory
// from frame to frame.
void UiPass::Build(const Engine::Runtime& runtime, Vector2 screen) {
    screen_ = screen;
    vertices_.clear();
    ++build_;  // a label not drawn in this build keeps an older number
    pressed_ = nullptr;
    drawnTargets_.clear();
    editing_ = runtime.ui().CaretShown(runtime.time()) ? runtime.ui().focused() : nullptr;
    if (runtime.input().GetPointer()) {
        // Looked up afresh from the pointer's present position, so a button stops looking held
        // once the pointer slides off it.
        pressed_ = Engine::UiLayout::ButtonAt(runtime, runtime.input().pointerPosition());
    }
    const float px = Engine::UiLayout::Scale(screen_, runtime.screenDensity);
    upright_ = Engine::UiLayout::Upright(screen_, runtime.screenDensity);
    // A density of 2 gives 24 pixels; anything below 0.5 counts as 0.5 and gives 6.
    minTextPx_ = static_cast<int>(std::lround(12 * std::max(runtime.screenDensity, 0.5f)));
    for (size_t root : widgetRoots_) {
        DrawWidget(root, {0, 0, screen_.x, screen_.y}, {px, px}, 1.0f);
    }
}

// Uploads the cells marked `wanted`. With an atlas painted ahead the work is spread over two
// calls: first the cells on show, then the rest.
void UiPass::PutIcons() {
    // Read before the flag can be set below, so the call that receives the atlas does not also put
    // in the remaining cells.
    const bool rest = restOfIconsNext_;
    if (rest) {
        for (CellState& c : cells_) {
            c = c == CellState::none ? CellState::wanted : c;
        }
        restOfIconsNext_ = false;
    }
    if (std::find(cells_.begin(), cells_.end(), CellState::wanted) == cells_.end()) {
        return;
    }
    if (!iconsAllocated_) {
        AllocateTexture(icons_, kIconCell * kIconColumns, kIconCell * kIconRows, false, kIconLevels);
        iconsAllocated_ = true;
    }
    if (iconsArt_.valid()) {
        // Waits for the painter if it has not finished. get() leaves the future invalid, so this
        // branch runs once.
        iconAtlas_ = iconsArt_.get();
        // Only the cells this frame shows go in now; the others, at the next frame.
        restOfIconsNext_ = true;
    }
    for (size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i] != CellState::wanted) {
            continue;
        }
        const int cell = static_cast<int>(i);
        // Cells are numbered row by row: cell kIconColumns is the first of the second row.
        // DrawWidget finds its texture coordinates by the same rule.
        const int x = (cell % kIconColumns) * kIconCell, y = (cell / kIconColumns) * kIconCell;
        if (!iconAtlas_.rgba.empty()) {
            Engine::Pixmap p(kIconCell, kIconCell);
            for (int row = 0; row < kIconCell; ++row) {
                std::copy_n(iconAtlas_.At(x, y + row), static_cast<size_t>(kIconCell) * 4, p.At(0, row));
            }
            FillRegion(icons_, x, y, p, kIconLevels);
        } else {
            // The emoji font is opened at the first emoji cell painted here and kept for later
            // ones.
            if (IsEmojiCell(cell) && !emoji_) {
                emoji_ = Text::MakeFreeTypeGlyphSource(emojiFont_);
            }
            FillRegion(icons_, x, y, IconCell(cell, IsEmojiCell(cell) ? emoji_.get() : nullptr), kIconLevels);
        }
        cells_[i] = CellState::put;
    }
    // The rest pass has put in each remaining cell, so the atlas's memory can go.
    if (rest) {
        iconAtlas_ = {};
    }
}

void UiPass::Draw(int* drawCalls) {
    // Before the test for no quads, so the remaining icons still go in on a frame that shows no
    // interface.
    PutIcons();
    if (vertices_.empty()) {
        return;
    }
    const size_t quads = vertices_.size() / 4;
    glBindVertexArray(vao_);
    if (quads > quadCapacity_) {
        // At least doubles, so a slowly growing interface seldom reallocates: a capacity of 100
        // becomes 200 for 101 quads, and 300 for 300.
        quadCapacity_ = std::max(quads, quadCapacity_ * 2);
        std::vector<uint32_t> idx;
        idx.reserve(quadCapacity_ * 6);
        for (uint32_t q = 0; q < quadCapacity_; ++q) {
            const uint32_t b = q * 4;
            // Two triangles sharing the diagonal from the first to the fourth corner; quad 1 gives
            // 4, 5, 7 and 4, 7, 6. The pattern never changes, so the indices are written only on
            // growth.
            idx.insert(idx.end(), {b, b + 1, b + 3, b, b + 3, b + 2});
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * sizeof(uint32_t)),
                     idx.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(quadCapacity_ * 4 * sizeof(Vertex)), nullptr,
                     GL_DYNAMIC_DRAW);
    }
    // The array buffer's binding is not part of the vertex array, so it is made again here.
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices_.size() * sizeof(Vertex)),
                    vertices_.data());
    // Without the depth test later quads simply cover earlier ones, and the world's depths cannot
    // hide the interface.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    // Alpha has factors of its own, so an opaque target stays opaque: 0.5 over 1 gives 0.5 + 0.5 =
    // 1.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program_);
    glUniform2f(uScreen_, screen_.x, screen_.y);
    glUniform1i(uIcons_, 0);
    glUniform1i(uGlyphs_, 1);
    // Unit 1 first, so unit 0 is the active one afterwards.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, atlas_.texture());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, icons_);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(quads * 6), GL_UNSIGNED_INT, nullptr);
    ++*drawCalls;
    glBindVertexArray(0);
}

}  // namespace Gles
