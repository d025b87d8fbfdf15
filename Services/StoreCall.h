#pragma once

// Store work awaited by a session's coroutine, and the wake-up its writer waits on.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>  // before Asio's coroutine headers, which use std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ServerNet.h"
#include "ServerState.h"

namespace ds::services {

// Runs `job` on the store's threads (inline with the embedded store, whose calls are memory
// operations) and resumes the caller on its own executor with what it returned; nothing when the
// store deadline passed first or the store's queue refused the job, and then `why` says which.
// The job must not throw; one that finishes after the deadline is thrown away.
template <class T>
net::awaitable<std::optional<T>> OnStore(Shared& shared, std::function<T()> job, std::string& why) {
    if (!shared.storeWork) {
        co_return job();
    }
    struct Call {
        explicit Call(const net::any_io_executor& ex) : timer(ex) {}
        std::atomic<bool> settled{false};
        std::optional<T> result;  // written and read on the caller's executor only
        net::steady_timer timer;
    };
    auto executor = co_await net::this_coro::executor;
    auto call = std::make_shared<Call>(executor);
    call->timer.expires_after(shared.settings.storeDeadline);
    Metrics& metrics = shared.metrics;
    metrics.storeWaiting.fetch_add(1, std::memory_order_relaxed);
    bool queued = shared.storeWork->Post([call, executor, &metrics, job = std::move(job)] {
        metrics.storeWaiting.fetch_sub(1, std::memory_order_relaxed);
        if (call->settled.load()) {
            return;  // answered already: the deadline passed while it waited
        }
        net::post(executor, [call, value = job()]() mutable {
            if (!call->settled.exchange(true)) {
                call->result = std::move(value);
                call->timer.cancel();
            }
        });
    });
    if (!queued) {
        metrics.storeWaiting.fetch_sub(1, std::memory_order_relaxed);
        metrics.storeTimeouts.fetch_add(1, std::memory_order_relaxed);
        why = "the state store is too busy; try again";
        co_return std::nullopt;
    }
    error_code ec;
    co_await call->timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    if (!call->settled.exchange(true)) {
        metrics.storeTimeouts.fetch_add(1, std::memory_order_relaxed);
        why = "the state store did not answer in time; try again";
        co_return std::nullopt;
    }
    co_return std::move(call->result);
}

// A coroutine waits here until something on the same executor wakes it. A wake resumes the waiter
// at once, inside the waker's call, when made on that executor (as every wake is). A wake with
// nobody waiting does nothing: the waiter looks at what it waits for before it waits.
class Wakeup {
  public:
    net::awaitable<void> Wait() {
        return net::async_initiate<decltype(net::use_awaitable), void()>(
            [this](auto handler) {
                waiter_ = std::make_unique<Waiter<decltype(handler)>>(std::move(handler));
            },
            net::use_awaitable);
    }
    bool Waiting() const { return waiter_ != nullptr; }
    void Wake() {
        if (waiter_) {
            auto waiter = std::move(waiter_);
            waiter->Resume();
        }
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void Resume() = 0;
    };
    template <class Handler>
    struct Waiter final : Base {
        explicit Waiter(Handler&& h) : handler(std::move(h)) {}
        void Resume() override { net::dispatch(std::move(handler)); }
        Handler handler;
    };
    std::unique_ptr<Base> waiter_;
};

}  // namespace ds::services
