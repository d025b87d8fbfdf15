// Draws the scene model with OpenGL ES 3.0 (WebGL 2 in the browser): the camera's view with a
// shadow-mapped key light, the world's meshes, then the interface on top. No window code here:
// the caller owns the context and the framebuffer.
#pragma once

#include <memory>
#include <string>

namespace Engine {
class Runtime;
}

namespace Gles {

struct FrameStats {
    int drawCalls = 0;
    double submitMs = 0;  // CPU time of the last Draw call, in milliseconds
};

struct RendererOptions {
    std::string assetDir;  // fonts are absolute paths from the scene
};

class Renderer {
  public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Needs a current OpenGL ES 3.0 context. On failure returns false with a one-line reason
    // (e.g. a missing font file names the file).
    bool Init(const RendererOptions& options, std::string* error);
    // Draws the runtime's scene (camera view, shadows, world, then the interface) into the
    // currently bound framebuffer of widthPx x heightPx pixels.
    void Draw(const Engine::Runtime& runtime, int widthPx, int heightPx);
    FrameStats stats() const;
    // Releases GL objects while the context is still current.
    void Shutdown();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Gles
