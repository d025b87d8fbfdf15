// An SDL2 window with an OpenGL ES 3.0 context: resizable, high-DPI aware, vsync, multisampled
// where the driver offers it. Screen points are pixels of the drawable from its bottom left, as
// the camera and the layout count them; SDL reports window points from the top left.
#pragma once

#include <string>
#include <vector>

#include "Engine/Math.h"

struct SDL_Window;

namespace Platform::Sdl {

struct WindowOptions {
    int width = 1280;  // window points
    int height = 720;
    std::string title = "Double Six";
    // Screen pixels per CSS pixel; 0 takes it from the display (its DPI, or the system's scaling).
    float density = 0;
};

class Window {
  public:
    Window() = default;
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Opens the window and makes its context current; on failure `error` holds one line.
    bool Open(const WindowOptions& options, std::string* error);
    void Close();

    // Reads the drawable's size again (after a resize or a move to another display).
    void UpdateSize();
    int widthPx() const { return widthPx_; }
    int heightPx() const { return heightPx_; }
    Engine::Vector2 screenSize() const {
        return {static_cast<float>(widthPx_), static_cast<float>(heightPx_)};
    }
    // Screen pixels per CSS pixel (as of the last UpdateSize): the interface is sized by it.
    float density() const { return density_; }
    int samples() const { return samples_; }
    // The display's refresh rate in Hz (60 when it does not say).
    double refreshRate() const;
    std::string glVersion() const;

    // Window points (top left) to screen pixels (bottom left), and back.
    Engine::Vector2 ToScreen(float x, float y) const;
    Engine::Vector2 ToWindow(Engine::Vector2 screen) const;

    void Swap();
    // The bound back buffer as RGBA rows from the top; call after drawing, before Swap.
    std::vector<unsigned char> ReadPixels() const;

    SDL_Window* handle() const { return window_; }

  private:
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    int widthPx_ = 0, heightPx_ = 0;
    int widthPt_ = 0, heightPt_ = 0;
    int samples_ = 0;
    float density_ = 1, fixedDensity_ = 0;
    bool ownsVideo_ = false;
};

// Writes RGBA rows (from the top) as a PNG file; false with `error` set when it cannot.
bool WritePng(const std::string& path, const std::vector<unsigned char>& rgba, int width, int height,
              std::string* error);

}  // namespace Platform::Sdl
