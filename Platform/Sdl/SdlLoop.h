// The window's main loop. Each frame: the window's events become the runtime's input (mouse and
// touch drive the primary pointer, typed text goes to the focused input field, minimising
// pauses, closing quits), then the runtime runs its frame, which draws through `draw`, and the
// frame is presented. While the screen changes it runs at the display's rate, pacing itself
// where presenting does not wait for a vertical blank (as under Xvfb); while nothing moves and
// no wait is due it sleeps until the next event or the next wait.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "Engine/Runtime.h"

union SDL_Event;

namespace Platform::Sdl {

class Audio;
class Window;

struct LoopOptions {
    double timeScale = 1;  // game seconds per real second
    // Game seconds per frame; 0 takes the real time between frames (times timeScale).
    double fixedStep = 0;
    // The longest real time a frame stands for while something moves, so a stall (a dragged
    // window, a slow machine) never makes a tile jump; idle frames may be longer, up to the due
    // wait.
    double maxMotionStep = 0.1;
};

class Loop {
  public:
    Loop(Window& window, Engine::Runtime& runtime, LoopOptions options = {});
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void SetAudio(Audio* audio) { audio_ = audio; }
    // Draws the frame into the window's back buffer (the runtime's draw step). Width and height
    // in pixels.
    std::function<void(int widthPx, int heightPx)> draw;
    // Runs on the main thread before each frame (for bots, captures and the like).
    std::function<void()> beforeFrame;
    // Runs after drawing, before presenting (screenshots).
    std::function<void()> afterDraw;
    // Runs `job` once, right after the next frame has been presented (start-up work that the first
    // picture on the screen does not need).
    void AfterNextPresent(std::function<void()> job) { afterPresent_.push_back(std::move(job)); }
    // Runs `job` at the start of every frame, before the frame's input is handled, until it
    // returns true (takes up work that a thread of its own finishes, such as opening the sound).
    void AtFrameStart(std::function<bool()> job) { atFrameStart_.push_back(std::move(job)); }

    // Runs frames until the window is closed or Stop is called.
    void Run();
    // One frame now, with the time since the last (or the fixed step); false once the window
    // has been closed.
    bool RunFrame();
    // Ends Run after the current frame; a later Run or RunFrame goes on.
    void Stop() { stopped_ = true; }
    // A frame is drawn at or soon after this game time even if nothing moves (a screenshot's time).
    void WakeAt(double gameTime) { wakeAt_ = gameTime; }
    double wakeAt() const { return wakeAt_; }
    // Game seconds per frame from now on; 0 goes back to real time.
    void SetFixedStep(double step) { options_.fixedStep = step; }
    // Frames at the display's rate even when nothing moves (for bots that watch every frame).
    void SetContinuous(bool continuous) { continuous_ = continuous; }
    // False once the window has been closed (the components have seen the quit).
    bool running() const { return running_; }

    // Handles one window event as the loop does (for tests that make their own).
    void Handle(const SDL_Event& event);
    // A tap as the player makes it: a press and a release at the screen point, through the
    // window's own event queue (in window points, as the mouse reports them).
    void InjectTap(Engine::Vector2 screen);

    uint64_t framesDrawn() const { return framesDrawn_; }
    bool paused() const { return paused_; }

  private:
    void PumpEvents(bool mayWait);
    bool NeedsFrame() const;
    double NextWake() const;
    void FollowFocus();
    void Pace(double frameStart);
    double Now() const;

    Window& window_;
    Engine::Runtime& runtime_;
    LoopOptions options_;
    Audio* audio_ = nullptr;
    bool running_ = true;
    bool stopped_ = false;
    bool paused_ = false;
    bool minimised_ = false;
    bool continuous_ = false;
    bool dirty_ = true;  // an event or a resize asks for a frame
    bool textInput_ = false;
    int64_t finger_ = -1;  // the touch that is the primary pointer, -1 for none
    bool mouseHeld_ = false;
    double lastFrame_ = 0;
    double wakeAt_ = std::numeric_limits<double>::infinity();
    double nextDeadline_ = 0;
    double swapAverage_ = 0;
    uint64_t framesDrawn_ = 0;
    const Engine::InputField* textTarget_ = nullptr;
    std::vector<std::function<void()>> afterPresent_;
    std::vector<std::function<bool()>> atFrameStart_;
};

}  // namespace Platform::Sdl
