// Stands in for the OpenGL ES renderer in builds without it: clears the frame to the table's
// felt colour, so the window, input, sound and screenshots work all the same.
#pragma once

#include <string>

#include "Engine/Runtime.h"

namespace Gles {

struct FrameStats {
    int drawCalls = 0;
    double submitMs = 0;
};
struct RendererOptions {
    std::string assetDir;
};

class Renderer {
  public:
    bool Init(const RendererOptions& options, std::string* error);
    void Draw(const Engine::Runtime& runtime, int widthPx, int heightPx);
    FrameStats stats() const { return stats_; }
    void Shutdown() {}

  private:
    FrameStats stats_;
};

}  // namespace Gles
