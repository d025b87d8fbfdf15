#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ds::services {

// Threads of their own for the calls that wait on the store, so that a store that stalls holds up
// only the work that needs it: the threads that serve sockets hand a job over and go on. The queue
// is bounded; a caller whose job is refused, or does not finish by its own deadline, answers that
// the store is too busy instead of waiting.
class StoreExecutor {
  public:
    StoreExecutor(int threads, std::size_t queueLimit);
    ~StoreExecutor();
    StoreExecutor(const StoreExecutor&) = delete;
    StoreExecutor& operator=(const StoreExecutor&) = delete;

    // Queues the job; false (and the job is dropped) when queueLimit jobs are waiting already or
    // the executor has stopped. Jobs must not throw.
    bool Post(std::function<void()> job);
    // Jobs waiting, not counting those running.
    std::size_t Waiting();
    // Drops what waits and joins the threads once their running jobs end. Safe to call twice.
    void Stop();

  private:
    void Work();

    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ds::services
