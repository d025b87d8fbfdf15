// Asynchronous operations: Task<T> is an eagerly started coroutine whose result is awaited with
// co_await (from a Routine or another Task). A failure arrives as an exception carrying the
// operation's message text. A task that nobody awaits and that fails writes its message to the
// error log and has no other effect. Completions are resumed on the main thread: I/O threads post
// them to the runtime's queue, which resumes the waiting frame through a Completion<T>.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Engine/Coroutine.h"

namespace Engine {

// A failure reported by a service or an asynchronous operation: what() is its message text.
class OperationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace detail {
void LogUnobservedFailure(const std::exception_ptr& e);

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    bool detached = false;

    std::suspend_never initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    template <class P>
    struct Final {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            P& p = h.promise();
            if (p.continuation) {
                return p.continuation;
            }
            if (p.detached) {
                if (p.error) {
                    LogUnobservedFailure(p.error);
                }
                h.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
};
}  // namespace detail

template <class T>
struct TaskResult : detail::TaskPromiseBase {
    std::optional<T> value;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T Take() { return std::move(*value); }
};

template <>
struct TaskResult<void> : detail::TaskPromiseBase {
    void return_void() noexcept {}
    void Take() {}
};

template <class T = void>
class [[nodiscard]] Task {
  public:
    struct promise_type : TaskResult<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        detail::TaskPromiseBase::Final<promise_type> final_suspend() noexcept { return {}; }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : h_(h) {}
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})), observed_(o.observed_) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            Drop();
            h_ = std::exchange(o.h_, {});
            observed_ = o.observed_;
        }
        return *this;
    }
    ~Task() { Drop(); }

    bool Done() const { return !h_ || h_.done(); }

    struct Awaiter {
        Task* task;
        bool await_ready() const noexcept { return task->h_.done(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept {
            task->h_.promise().continuation = waiter;
        }
        T await_resume() {
            task->observed_ = true;
            auto& p = task->h_.promise();
            p.continuation = {};
            if (p.error) {
                std::rethrow_exception(p.error);
            }
            return p.Take();
        }
    };
    auto operator co_await() & { return Awaiter{this}; }
    auto operator co_await() && { return Awaiter{this}; }

  private:
    void Drop() {
        if (!h_) {
            return;
        }
        if (h_.done()) {
            if (h_.promise().error && !observed_) {
                detail::LogUnobservedFailure(h_.promise().error);
            }
            h_.destroy();
        } else {
            // Still running: it finishes on its own and frees itself.
            h_.promise().continuation = {};
            h_.promise().detached = true;
        }
        h_ = {};
    }
    Handle h_;
    bool observed_ = false;
};

// Lets a task run on without anyone awaiting it: a failure then goes to the error log.
template <class T>
void Forget(Task<T> task) {
    Task<T> dropped = std::move(task);
}

// The leaf of an asynchronous operation: the operation's owner calls SetResult or SetError on the
// main thread (usually from a job posted by an I/O thread); the awaiting frame resumes at once.
template <class T>
class Completion {
  public:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool done = false;
    };
    Completion() : state_(std::make_shared<State>()) {}

    void SetResult(T v) {
        if (state_->done) {
            return;
        }
        state_->value.emplace(std::move(v));
        Finish();
    }
    void SetError(std::exception_ptr e) {
        if (state_->done) {
            return;
        }
        state_->error = std::move(e);
        Finish();
    }
    void SetError(const std::string& message) { SetError(std::make_exception_ptr(OperationError(message))); }
    bool Done() const { return state_->done; }

    struct Awaiter {
        std::shared_ptr<State> s;
        std::coroutine_handle<> mine;
        Awaiter(std::shared_ptr<State> st) : s(std::move(st)) {}
        Awaiter(const Awaiter&) = delete;
        // A frame destroyed while it waits must not be resumed later.
        ~Awaiter() {
            if (mine && s->waiter == mine) {
                s->waiter = {};
            }
        }
        bool await_ready() const noexcept { return s->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { s->waiter = mine = h; }
        T await_resume() {
            if (s->error) {
                std::rethrow_exception(s->error);
            }
            return std::move(*s->value);
        }
    };
    Awaiter operator co_await() const { return Awaiter{state_}; }

  private:
    void Finish() {
        state_->done = true;
        if (auto w = std::exchange(state_->waiter, {})) {
            w.resume();
        }
    }
    std::shared_ptr<State> state_;
};

}  // namespace Engine
