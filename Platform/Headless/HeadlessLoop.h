// The headless main loop: a virtual clock that advances a fixed step a frame while anything
// moves, and jumps straight to the next due wait when nothing does, so a whole game takes
// microseconds of CPU while every wait still passes in game time.
#pragma once

#include <functional>

#include "Engine/Runtime.h"

namespace Platform::Headless {

class HeadlessLoop {
  public:
    explicit HeadlessLoop(Engine::Runtime& runtime, float step = 1.0f / 60.0f)
        : runtime_(runtime), step_(step) {}

    // When false, every frame is a fixed step (for tests that watch motion frame by frame).
    void SetJumping(bool jumping) { jumping_ = jumping; }
    // When true, the loop jumps from wait to wait even while something moves: motions then finish
    // in one large step; only the in-between poses are skipped.
    void SetAlwaysJump(bool always) { alwaysJump_ = always; }
    float step() const { return step_; }

    // Runs one frame; returns false when there is nothing left to do (no motion, nothing posted,
    // no wait pending).
    bool Tick();
    // As Tick, but the frame ends no later than game time `until` (when that is still ahead): a
    // driver that acts at moments of its own (a bot's random taps) gets a frame ending right then,
    // even when the next wait lies beyond it.
    bool Tick(double until);
    // Runs frames until `done` holds or `maxSeconds` of game time pass; returns whether it held.
    bool RunUntil(const std::function<bool()>& done, double maxSeconds);
    // Runs frames for `seconds` of game time.
    void RunFor(double seconds);

  private:
    double JumpStep(double gap) const;

    Engine::Runtime& runtime_;
    float step_;
    bool jumping_ = true;
    bool alwaysJump_ = false;
};

}  // namespace Platform::Headless
