// An OpenGL ES 3 context without a window (EGL on Mesa's surfaceless platform, software
// rendering), drawing into a framebuffer object that the tests read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace RenderTest {

class OffscreenGl {
  public:
    OffscreenGl() = default;
    ~OffscreenGl();
    OffscreenGl(const OffscreenGl&) = delete;
    OffscreenGl& operator=(const OffscreenGl&) = delete;

    // Makes the context current with a width x height colour and depth target bound.
    bool Open(int width, int height, std::string* error);
    // RGBA rows from the bottom up, as drawn.
    std::vector<uint8_t> Read() const;
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    void* display_ = nullptr;
    void* context_ = nullptr;
    unsigned fbo_ = 0, color_ = 0, depth_ = 0;
    int width_ = 0, height_ = 0;
};

// Writes RGBA rows from the bottom up as a PNG; false when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace RenderTest
