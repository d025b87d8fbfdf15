#include "Platform/Headless/HeadlessLoop.h"

#include <cmath>
#include <limits>

namespace Platform::Headless {

bool HeadlessLoop::Tick() {
    return Tick(std::numeric_limits<double>::infinity());
}

bool HeadlessLoop::Tick(double until) {
    double next = runtime_.scheduler().NextWakeTime();
    const double left = until - runtime_.time();
    const bool moving = !alwaysJump_ && runtime_.IsAnimating();
    if (!jumping_ || moving || runtime_.HasPosted()) {
        // A frame never steps past the end of a wait, so waits end on time at any frame rate.
        double gap = next - runtime_.time();
        double frame = jumping_ && gap > 0 && gap < step_ ? gap : static_cast<double>(step_);
        if (left > 0 && left < frame) {
            frame = left;
        }
        runtime_.Frame(frame);
        return true;
    }
    if (left > 0 && next > until) {
        runtime_.Frame(left);
        return true;
    }
    if (!std::isfinite(next)) {
        // Nothing moves and nobody waits: one idle frame lets the update pass see the state.
        runtime_.Frame(step_);
        return false;
    }
    // A wait ends in a later frame than the one it began in, so a gap of zero still takes a frame.
    runtime_.Frame(JumpStep(next - runtime_.time()));
    return true;
}

double HeadlessLoop::JumpStep(double gap) const {
    if (gap <= 0) {
        return 0;
    }
    // Jump to one step short of the wait's end, so the frame in which the wait ends (and a motion
    // it starts takes its first step) has an ordinary length.
    if (!alwaysJump_ && gap > 2.0 * step_) {
        return gap - step_;
    }
    return gap;
}

bool HeadlessLoop::RunUntil(const std::function<bool()>& done, double maxSeconds) {
    double end = runtime_.time() + maxSeconds;
    while (!done()) {
        if (runtime_.time() >= end) {
            return false;
        }
        if (!Tick() && !done()) {
            return false;
        }
    }
    return true;
}

void HeadlessLoop::RunFor(double seconds) {
    double end = runtime_.time() + seconds;
    while (runtime_.time() + 1e-9 < end) {
        double left = end - runtime_.time();
        if (!jumping_ || runtime_.IsAnimating() || runtime_.HasPosted()) {
            double frame = left < step_ ? left : static_cast<double>(step_);
            const double gap = runtime_.scheduler().NextWakeTime() - runtime_.time();
            if (jumping_ && gap > 0 && gap < frame) {
                frame = gap;  // as in Tick: never step past the end of a wait
            }
            runtime_.Frame(frame);
            continue;
        }
        double next = runtime_.scheduler().NextWakeTime();
        if (!std::isfinite(next) || next - runtime_.time() > left) {
            runtime_.Frame(left);
            continue;
        }
        runtime_.Frame(JumpStep(next - runtime_.time()));
    }
}

}  // namespace Platform::Headless
