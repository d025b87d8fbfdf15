/*
 * Runs posted jobs on a fixed set of threads, taken oldest first from one bounded queue. Post adds
 * at the back and wakes one worker, which runs the job with the mutex released. That mutex guards
 * the queue and the stop flag, and a stop is final.
 */
#include "StoreExecutor.h"

#include <algorithm>

namespace ds::services {

// Zero or negative threads still give one worker, and a limit of 0 still lets one job wait.
StoreExecutor::StoreExecutor(int threads, std::size_t queueLimit)
    : limit_(std::max<std::size_t>(1, queueLimit)) {
    for (int i = 0; i < std::max(1, threads); ++i) {
        threads_.emplace_back([this] { Work(); });
    }
}

StoreExecutor::~StoreExecutor() {
    Stop();
}

bool StoreExecutor::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || jobs_.size() >= limit_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

std::size_t StoreExecutor::Waiting() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void StoreExecutor::Stop() {
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock: they hold sessions
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        dropped.swap(jobs_);
    }
    ready_.notify_all();
    // Must not be reached from inside a job, as that worker would join itself.
    for (auto& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void StoreExecutor::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
            // Stop has emptied the queue by now, so front() below would have nothing to read.
            if (stopped_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace ds::services
