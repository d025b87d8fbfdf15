/*
 * Runs timed sequences: Start wraps a coroutine in an entry and resumes it at once, and ResumeDue
 * resumes it again each time a clock wait is over. The awaiters write into that entry which frame
 * to resume and when, so the scheduler needs no knowledge of how deeply routines are nested. Ended
 * entries are only marked, and Collect destroys their frames once no routine is running.
 */
#include "Engine/Routine.h"

#include <algorithm>
#include <string>

#include "Engine/Log.h"

namespace Engine {
namespace {
std::string Describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}
}  // namespace

// Hands control straight to the awaiting routine, or back to whoever resumed this one. The frame
// stays suspended at its end, so its error can still be read before its holder destroys it.
std::coroutine_handle<> Routine::FinalAwaiter::await_suspend(Handle h) noexcept {
    if (h.promise().continuation) {
        return h.promise().continuation;
    }
    return std::noop_coroutine();
}

std::coroutine_handle<> Routine::Awaiter::await_suspend(Handle parent) noexcept {
    // The child shares its parent's entry, so a wait inside it sets the resume point of the whole
    // sequence.
    child.promise().entry = parent.promise().entry;
    child.promise().continuation = parent;
    return child;
}

// Carries a child's exception into the awaiting routine, which may catch it there; uncaught, it
// climbs to the root and is logged.
void Routine::Awaiter::await_resume() {
    if (child && child.promise().error) {
        std::rethrow_exception(child.promise().error);
    }
}

// Notes the innermost frame, not the root, as the one to resume. The wait counts from the
// scheduler's clock: 0.25 s begun at time 10 ends in the first later frame whose time is at least
// 10.25.
void WaitForSeconds::await_suspend(Routine::Handle h) const noexcept {
    RoutineEntry* e = h.promise().entry;
    e->resumePoint = h;
    e->timed = true;
    e->wakeTime = e->scheduler->now_ + static_cast<double>(seconds);
    e->suspendedFrame = e->scheduler->frame_;
}

void NextFrame::await_suspend(Routine::Handle h) const noexcept {
    RoutineEntry* e = h.promise().entry;
    e->resumePoint = h;
    e->timed = true;
    // Already due by time; suspendedFrame alone holds it back until a later frame.
    e->wakeTime = e->scheduler->now_;
    e->suspendedFrame = e->scheduler->frame_;
}

Scheduler::~Scheduler() {
    StopEverything();
}

void Scheduler::Start(Routine routine, const void* owner) {
    if (!routine.Valid()) {
        return;
    }
    auto entry = std::make_unique<RoutineEntry>();
    entry->id = nextId_++;
    entry->owner = owner;
    entry->scheduler = this;
    entry->root = routine.Release();
    entry->root.promise().entry = entry.get();
    entry->resumePoint = entry->root;
    // The entry lives on the heap, so this pointer stays good when the running sequence starts
    // others and the vector grows.
    RoutineEntry* e = entry.get();
    entries_.push_back(std::move(entry));
    RunEntry(*e);
    Collect();
}

void Scheduler::RunEntry(RoutineEntry& e) {
    // Cleared before resuming, so that afterwards timed is true only if the sequence has begun a
    // new clock wait.
    e.timed = false;
    e.wakeTime = std::numeric_limits<double>::infinity();
    ++depth_;
    e.resumePoint.resume();
    --depth_;
    if (e.root.done()) {
        if (e.root.promise().error) {
            Log::Error("timed sequence failed: " + Describe(e.root.promise().error));
        }
        e.finished = true;
        anyFinished_ = true;
    } else if (!e.timed) {
        // Waiting on an outside operation, which resumes the frame itself. Its continuation
        // runs the rest of the routine inline; the root is checked when the scheduler next runs.
    }
}

// Only marks the entries, as the caller may itself be one of these sequences; Collect then waits
// until its frame is no longer running.
void Scheduler::StopAll(const void* owner) {
    for (auto& e : entries_) {
        if (!e->finished && e->owner == owner) {
            e->finished = true;
            anyFinished_ = true;
        }
    }
    Collect();
}

void Scheduler::StopEverything() {
    for (auto& e : entries_) {
        e->finished = true;
    }
    anyFinished_ = true;
    depth_ = 0;
    Collect();
}

void Scheduler::ResumeDue(double now, uint64_t frame) {
    now_ = now;
    frame_ = frame;
    // Entries started during this pass are appended and are not due in it.
    size_t count = entries_.size();
    // Walks by index because a resumed sequence may start others and so grow the vector.
    for (size_t i = 0; i < count; ++i) {
        RoutineEntry& e = *entries_[i];
        if (e.root.done() && !e.finished) {
            // Completed while resumed by an outside operation.
            if (e.root.promise().error) {
                Log::Error("timed sequence failed: " + Describe(e.root.promise().error));
            }
            e.finished = true;
            anyFinished_ = true;
        }
        // A wait begun in this frame is passed over even if its time has come, so a sequence
        // waiting 0 seconds in a loop cannot hold up the frame.
        if (e.finished || !e.timed || e.suspendedFrame >= frame || e.wakeTime > now) {
            continue;
        }
        RunEntry(e);
    }
    Collect();
}

void Scheduler::Collect() {
    if (depth_ > 0 || !anyFinished_) {
        return;  // a routine is running (its frames must stay), or nothing ended since the last
    }
    anyFinished_ = false;
    // Destroying a root runs the destructors of its locals, including any child Routine held
    // there. FailIfDropped relies on this to end the wait of a task whose sequence was dropped.
    // Those still alive keep their start order.
    auto it = std::remove_if(entries_.begin(), entries_.end(), [](const std::unique_ptr<RoutineEntry>& e) {
        if (!e->finished) {
            return false;
        }
        if (e->root) {
            e->root.destroy();
        }
        return true;
    });
    entries_.erase(it, entries_.end());
}

// Sequences waiting on an outside operation do not count, as no clock time will wake them.
double Scheduler::NextWakeTime() const {
    double t = std::numeric_limits<double>::infinity();
    for (const auto& e : entries_) {
        if (!e->finished && e->timed) {
            t = std::min(t, e->wakeTime);
        }
    }
    return t;
}

// A sequence that an outside operation ran to its end still counts until the next ResumeDue
// notices it.
size_t Scheduler::ActiveCount() const {
    size_t n = 0;
    for (const auto& e : entries_) {
        n += e->finished ? 0 : 1;
    }
    return n;
}

// Owners are compared by address only; null counts the sequences started without one.
size_t Scheduler::ActiveCount(const void* owner) const {
    size_t n = 0;
    for (const auto& e : entries_) {
        n += !e->finished && e->owner == owner ? 1 : 0;
    }
    return n;
}

}  // namespace Engine
