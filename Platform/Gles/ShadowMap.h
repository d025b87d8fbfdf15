// The key light's shadow map: the casters' depth as the light sees them, drawn before the world
// and read by the lit shader.
#pragma once

#include <string>

#include "Platform/Gles/DrawList.h"

namespace Gles {

class ShadowMap {
  public:
    static constexpr int kSize = 1024;

    // Needs a current context; false with a one-line reason.
    bool Init(std::string* error);
    void Release();
    // Draws the list's casters into the map; restores no framebuffer (the world pass binds its own).
    void Draw(const DrawList& list, const Mat4& lightViewProj, int* drawCalls);
    GLuint texture() const { return texture_; }

  private:
    GLuint program_ = 0, fbo_ = 0, texture_ = 0;
    GLint uViewProj_ = -1, uModels_ = -1;
};

}  // namespace Gles
