// Timed sequences as C++20 coroutines.
//
//   Engine::Routine Game::SwitchPlayer(bool pass) {
//       if (!pass) co_await Engine::WaitForSeconds{0.25f};
//       ...
//   }
//   StartCoroutine(SwitchPlayer(false));
//
// A started sequence runs at once up to its first wait; the scheduler resumes it on the main
// thread in the frame whose time reaches the end of the wait (never in the frame it started
// waiting), in the order the sequences were started. A sequence may co_await another Routine
// (it runs inline and the caller continues when it ends) and any other awaitable, such as a
// Task. A Routine handle is move-only; a sequence whose owner is gone ends with it.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "Engine/Coroutine.h"

namespace Engine {

class Scheduler;
struct RoutineEntry;

class [[nodiscard]] Routine {
  public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle h) noexcept;
        void await_resume() noexcept {}
    };

    struct promise_type {
        RoutineEntry* entry = nullptr;         // the started sequence this frame belongs to
        std::coroutine_handle<> continuation;  // the routine awaiting this one, if any
        std::exception_ptr error;

        Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }
    };

    Routine() = default;
    explicit Routine(Handle h) : handle_(h) {}
    Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            Reset();
            handle_ = std::exchange(o.handle_, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() { Reset(); }

    bool Valid() const { return static_cast<bool>(handle_); }
    Handle Release() { return std::exchange(handle_, {}); }

    // Awaiting a routine from another routine runs it inline.
    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        std::coroutine_handle<> await_suspend(Handle parent) noexcept;
        void await_resume();
    };
    Awaiter operator co_await() && { return Awaiter{handle_}; }

  private:
    void Reset() {
        if (handle_) {
            handle_.destroy();
            handle_ = {};
        }
    }
    Handle handle_;
};

// Suspends the awaiting routine for `seconds` of game time.
struct WaitForSeconds {
    float seconds = 0;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept;
    void await_resume() const noexcept {}
};

// Suspends the awaiting routine until the next frame's resume step.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept;
    void await_resume() const noexcept {}
};

struct RoutineEntry {
    uint64_t id = 0;
    const void* owner = nullptr;
    Scheduler* scheduler = nullptr;
    Routine::Handle root;
    std::coroutine_handle<> resumePoint;  // innermost frame to resume
    double wakeTime = std::numeric_limits<double>::infinity();
    uint64_t suspendedFrame = 0;
    bool timed = false;  // waiting on the clock (not on an outside operation)
    bool finished = false;
};

class Scheduler {
  public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    ~Scheduler();

    // Starts a sequence: it runs at once up to its first wait. `owner` ties it to an object.
    void Start(Routine routine, const void* owner = nullptr);
    // Ends every sequence of `owner` without resuming it.
    void StopAll(const void* owner);
    void StopEverything();

    // Resumes, in start order, the sequences whose waits are over. Called once a frame.
    void ResumeDue(double now, uint64_t frame);

    double Now() const { return now_; }
    uint64_t Frame() const { return frame_; }
    void SetClock(double now, uint64_t frame) {
        now_ = now;
        frame_ = frame;
    }
    // Earliest time at which a clock wait ends; infinity when none.
    double NextWakeTime() const;
    size_t ActiveCount() const;
    // Sequences of `owner` that have not ended.
    size_t ActiveCount(const void* owner) const;

  private:
    friend struct WaitForSeconds;
    friend struct NextFrame;
    void RunEntry(RoutineEntry& e);
    void Collect();

    std::vector<std::unique_ptr<RoutineEntry>> entries_;
    uint64_t nextId_ = 1;
    double now_ = 0;
    uint64_t frame_ = 0;
    int depth_ = 0;
    // Whether an entry has finished since the last Collect that removed the finished ones.
    bool anyFinished_ = false;
};

}  // namespace Engine
