/*
 * Writes the failure of a task nobody awaits to the error log, rethrowing the stored exception to
 * reach its message text.
 */
#include "Engine/Task.h"

#include "Engine/Log.h"

namespace Engine::detail {

void LogUnobservedFailure(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        Log::Error(std::string("unhandled failure of an asynchronous operation: ") + ex.what());
    } catch (...) {
        Log::Error("unhandled failure of an asynchronous operation");
    }
}

}  // namespace Engine::detail
