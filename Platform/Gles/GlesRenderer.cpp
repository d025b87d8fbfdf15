#include "Platform/Gles/GlesRenderer.h"

#include <chrono>

#include "Engine/Runtime.h"
#include "Platform/Gles/Gl.h"

namespace Gles {

struct Renderer::Impl {
    bool ready = false;
    FrameStats stats;
};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}

Renderer::~Renderer() = default;

bool Renderer::Init(const RendererOptions& /*options*/, std::string* /*error*/) {
    impl_->ready = true;
    return true;
}

void Renderer::Draw(const Engine::Runtime& runtime, int widthPx, int heightPx) {
    const auto start = std::chrono::steady_clock::now();
    Engine::Color bg{0.1f, 0.1f, 0.1f, 1};
    if (runtime.mainCamera) {
        bg = runtime.mainCamera->backgroundColor;
    }
    glViewport(0, 0, widthPx, heightPx);
    glClearColor(bg.r, bg.g, bg.b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    impl_->stats.drawCalls = 0;
    impl_->stats.submitMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

FrameStats Renderer::stats() const {
    return impl_->stats;
}

void Renderer::Shutdown() {
    impl_->ready = false;
}

}  // namespace Gles
