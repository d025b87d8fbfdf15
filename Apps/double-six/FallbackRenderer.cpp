/*
 * Init loads nothing and always succeeds; Draw clears colour and depth without reading the
 * runtime.
 */
#include "Apps/double-six/FallbackRenderer.h"

#include <GLES3/gl3.h>

namespace Gles {

bool Renderer::Init(const RendererOptions&, std::string*) {
    return true;
}

void Renderer::Draw(const Engine::Runtime&, int widthPx, int heightPx) {
    glViewport(0, 0, widthPx, heightPx);
    glClearColor(0.118f, 0.369f, 0.227f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The clear counts as one draw call, with no submit time measured.
    stats_ = {1, 0};
}

}  // namespace Gles
