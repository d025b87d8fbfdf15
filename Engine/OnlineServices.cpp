#include "Engine/OnlineServices.h"

#include "Engine/Routine.h"

namespace Engine {

namespace {
OnlineServices* g_current = nullptr;

// Ends the wait with a failure when the scheduler drops the sequence (at shut-down), so that the
// task waiting on it ends too instead of waiting for ever.
struct FailIfDropped {
    Completion<bool> done;
    ~FailIfDropped() { done.SetError(std::make_exception_ptr(WaitDropped("the wait ended with the app"))); }
};

Routine WaitThenComplete(double seconds, Completion<bool> done) {
    FailIfDropped guard{done};
    co_await WaitForSeconds{static_cast<float>(seconds)};
    done.SetResult(true);
}
}  // namespace

OnlineServices* OnlineServices::Current() {
    return g_current;
}
void OnlineServices::SetCurrent(OnlineServices* services) {
    g_current = services;
}

Task<void> DelaySeconds(Scheduler* scheduler, double seconds) {
    if (!scheduler) {
        throw OperationError("no clock to wait on");
    }
    Completion<bool> done;
    scheduler->Start(WaitThenComplete(seconds, done));
    co_await done;
}

}  // namespace Engine
