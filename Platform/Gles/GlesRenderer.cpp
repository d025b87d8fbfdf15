#include "Platform/Gles/GlesRenderer.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "Platform/Gles/Gl.h"
#include "Platform/Gles/UiPass.h"
#include "Platform/Gles/WorldPass.h"
#include "Platform/Text/GlyphSource.h"

namespace Gles {

struct Renderer::Impl {
    bool ready = false;
    FrameStats stats;
    // The size of the last frame drawn with the world (0 when it drew none).
    int drawnWidth = 0, drawnHeight = 0;
    std::unique_ptr<Text::GlyphSource> glyphs;
    WorldPass world;
    UiPass ui;
    // Pictures started by PaintAhead, until Init takes them.
    WorldPass::Painting picturesAhead;
    std::future<Engine::Pixmap> iconsAhead;
    // The scene as last seen; its objects are found again when objects come or the hierarchy
    // changes.
    const Engine::Runtime* seen = nullptr;
    size_t seenObjects = 0;
    uint64_t seenVersion = 0;

    bool Init(const RendererOptions& options, std::string* error);
    void Shutdown();
    void Refresh(const Engine::Runtime& runtime);
};

bool Renderer::Impl::Init(const RendererOptions& options, std::string* error) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version || !std::string_view(version).starts_with("OpenGL ES 3")) {
        // A desktop context names itself "4.5 ..."; WebGL 2 says "OpenGL ES 3.0 (WebGL 2.0)".
        if (!version || std::string_view(version).find("WebGL 2") == std::string_view::npos) {
            *error = std::string("no OpenGL ES 3 context (the driver offers ") +
                     (version ? version : "none") + ")";
            return false;
        }
    }
    glyphs = Text::MakeFreeTypeGlyphSource(options.emojiFont);
    if (!ui.Init(*glyphs, options.emojiFont, std::move(iconsAhead), error) ||
        !ui.LoadFonts(options.fonts, error) || !world.Init(options.look, &picturesAhead, error)) {
        Shutdown();  // what did start is let go, so that a later Init starts afresh
        return false;
    }
    ready = glGetError() == GL_NO_ERROR;
    if (!ready) {
        *error = "the driver refused the renderer's set-up";
    }
    return ready;
}

void Renderer::Impl::Shutdown() {
    ui.Release();
    world.Release();
    // Pictures painted ahead that no Init took are waited for and dropped.
    for (auto& [name, art] : picturesAhead) {
        if (art.valid()) {
            art.wait();
        }
    }
    picturesAhead.clear();
    if (iconsAhead.valid()) {
        iconsAhead.wait();
        iconsAhead = {};
    }
    glyphs.reset();
    ready = false;
    seen = nullptr;
}

void Renderer::Impl::Refresh(const Engine::Runtime& runtime) {
    if (seen == &runtime && seenObjects == runtime.objects().size() &&
        seenVersion == runtime.hierarchyVersion()) {
        return;
    }
    // Another scene: nothing cached for the old one's objects may be used for the new.
    const bool another = seen != &runtime;
    seen = &runtime;
    seenObjects = runtime.objects().size();
    seenVersion = runtime.hierarchyVersion();
    world.Rebuild(runtime, another);
    ui.Rebuild(runtime, another);
}

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}

// Defined here because Impl is complete only in this file. It makes no GL calls: the GL objects
// are released by Shutdown, while the context is still current.
Renderer::~Renderer() = default;

void Renderer::PaintAhead(const RendererOptions& options) {
    Impl& im = *impl_;
    if (im.ready) {
        return;  // Init has taken its pictures already
    }
    for (const auto& [name, look] : options.look.pictures) {
        if (look.paint && !im.picturesAhead.contains(name)) {
            std::future<Mipmapped>& art = im.picturesAhead[name] = PaintMipmapped(look.paint, look.mipLevels);
            if (art.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
                // No thread to paint it on (the page): painting ahead is painting now, while the
                // browser still readies the context that the start-up asks for next.
                art.wait();
            }
        }
    }
    if (!im.iconsAhead.valid()) {
        im.iconsAhead = UiPass::PaintIcons(options.emojiFont);
    }
}

// `error` may be null. When the renderer is already set up, it returns true and does not look at
// the new options; Shutdown must come first to apply them.
bool Renderer::Init(const RendererOptions& options, std::string* error) {
    std::string ignored;
    if (!error) {
        error = &ignored;
    }
    if (impl_->ready) {
        return true;
    }
    return impl_->Init(options, error);
}

bool Renderer::LoadFonts(const std::vector<const Engine::Font*>& fonts, std::string* error) {
    std::string ignored;
    if (!error) {
        error = &ignored;
    }
    if (!impl_->glyphs) {
        *error = "the renderer is not started";
        return false;
    }
    return impl_->ui.LoadFonts(fonts, error);
}

void Renderer::Draw(const Engine::Runtime& runtime, int widthPx, int heightPx) {
    const auto start = std::chrono::steady_clock::now();
    Impl& im = *impl_;
    im.stats.drawCalls = 0;
    GLint target = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
    if (!im.ready || widthPx <= 0 || heightPx <= 0) {
        glViewport(0, 0, std::max(0, widthPx), std::max(0, heightPx));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // Our own work before the first drawing call, timed apart from the GL query above (which
    // may wait for the driver).
    const auto prepareStart = std::chrono::steady_clock::now();
    im.Refresh(runtime);
    const Engine::Camera* camera = runtime.mainCamera;
    const bool world = camera && camera->gameObject()->activeInHierarchy();
    if (world) {
        im.world.Prepare();
    }
    im.ui.Build(runtime, {static_cast<float>(widthPx), static_cast<float>(heightPx)});
    im.stats.prepareMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - prepareStart).count();
    im.drawnWidth = im.drawnHeight = 0;
    if (world) {
        im.world.TakePictures();
        im.world.Draw(*camera, widthPx, heightPx, target, &im.stats.drawCalls);
        im.drawnWidth = widthPx;
        im.drawnHeight = heightPx;
    } else {
        glViewport(0, 0, widthPx, heightPx);
        glClearColor(0.05f, 0.05f, 0.05f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    im.ui.Draw(&im.stats.drawCalls);
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_BLEND);
    im.stats.submitMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

FrameStats Renderer::stats() const {
    return impl_->stats;
}

bool Renderer::LastWorldView(DrawnView* out) const {
    const Impl& im = *impl_;
    if (im.drawnWidth <= 0 || im.drawnHeight <= 0) {
        return false;
    }
    out->viewProjection = im.world.drawnViewProjection().m;
    out->width = im.drawnWidth;
    out->height = im.drawnHeight;
    return true;
}

bool Renderer::TextOf(const Engine::TextLabel* label, DrawnText* out) const {
    return impl_->ui.TextOf(label, out);
}

const std::vector<DrawnTarget>& Renderer::LastDrawnTargets() const {
    return impl_->ui.drawnTargets();
}

void Renderer::Shutdown() {
    impl_->Shutdown();
}

}  // namespace Gles
