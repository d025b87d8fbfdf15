// The page's main loop: a WebGL 2 context on the page's canvas, drawn once per animation frame
// of the browser while the screen changes and skipped while nothing moves and no wait is due.
// Touch and mouse drive the primary pointer, the focused input field raises the phone's
// keyboard through the page's hidden text field, the page's visibility pauses and resumes the
// game, and the canvas follows the window's size and the device pixel ratio (capped, so that a
// phone's GPU, or software rendering, keeps the frame rate; the browser scales the picture up).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Engine/Runtime.h"

namespace Platform::Web {

struct WebLoopOptions {
    double timeScale = 1;
    double maxPixelRatio = 1.5;
    // The longest game step a frame takes while something moves, so that a stalled tab never
    // makes a tile jump.
    double maxMotionStep = 0.1;
    // Draws every animation frame even while nothing moves (bots that tap between frames).
    bool continuous = false;
    // Game seconds per frame; 0 takes the real time between frames (times timeScale).
    double fixedStep = 0;
};

class WebLoop {
  public:
    WebLoop(Engine::Runtime& runtime, WebLoopOptions options);
    ~WebLoop();
    WebLoop(const WebLoop&) = delete;
    WebLoop& operator=(const WebLoop&) = delete;

    // Creates the WebGL 2 context on the canvas "#canvas" and makes it current; false with the
    // reason when the browser offers none.
    bool CreateContext(std::string* error);
    // Starts the browser's frame callbacks and the input callbacks; returns at once.
    void Start();

    // Draws into the canvas's framebuffer, in pixels (the runtime's draw step).
    std::function<void(int widthPx, int heightPx)> draw;
    // Runs before each frame (bots and the like).
    std::function<void()> beforeFrame;
    // Runs after each frame with the real milliseconds its work took (frame-time figures).
    std::function<void(double ms)> afterFrame;
    // Runs when the primary pointer is released (a touch lifts, the mouse button goes up).
    std::function<void()> onRelease;

    // A screen point (drawn pixels from the bottom left) in the page's CSS pixels from the top left.
    Engine::Vector2 ToCss(Engine::Vector2 screen) const;

    int widthPx() const { return widthPx_; }
    int heightPx() const { return heightPx_; }
    uint64_t framesDrawn() const { return framesDrawn_; }

  private:
    static int OnAnimationFrame(double nowMs, void* self);
    bool NeedsFrame() const;
    void Frame(double nowMs);
    void UpdateSize();
    void FollowFocus();
    Engine::Vector2 ToScreen(double cssX, double cssY) const;

    friend struct WebCallbacks;

    Engine::Runtime& runtime_;
    WebLoopOptions options_;
    intptr_t context_ = 0;
    int widthPx_ = 1, heightPx_ = 1;
    double cssWidth_ = 1, cssHeight_ = 1;
    double lastMs_ = -1;
    bool dirty_ = true;
    bool hidden_ = false;
    bool mouseHeld_ = false;
    int64_t touch_ = -1;  // the touch that is the primary pointer; -1 for none
    const Engine::InputField* keyboardFor_ = nullptr;
    uint64_t framesDrawn_ = 0;
    double lastPersist_ = 0;
};

}  // namespace Platform::Web
