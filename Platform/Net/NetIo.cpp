/*
 * Runs one thread that carries out the network jobs handed to Post. Objects that need to finish
 * sending register as weak pointers, and Stop asks those still alive to drain, waits for them up
 * to a bound, then ends the thread.
 */
#include "Platform/Net/NetIo.h"

#include <condition_variable>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>

#include "Engine/Log.h"
#include "Platform/Net/Tls.h"

namespace Platform::Net {

namespace net = boost::asio;

// Outstanding work that keeps run() from returning while no job is pending.
struct NetIo::Guard {
    net::executor_work_guard<net::io_context::executor_type> work;
};

NetIo::NetIo(MainPoster toMain)
    : toMain_(std::move(toMain)),
      context_(std::make_unique<net::io_context>(1)),
      guard_(std::make_unique<Guard>(Guard{net::make_work_guard(*context_)})) {
    thread_ = std::thread([this] {
        for (;;) {
            try {
                // An exception leaves the context unstopped, so run() can simply be entered again;
                // a normal return ends the thread.
                context_->run();
                return;
            } catch (const std::exception& e) {
                // A handler's fault must not end the thread that every connection shares.
                Engine::Log::Error(std::string("network thread: ") + e.what());
            }
        }
    });
}

NetIo::~NetIo() {
    Stop();
}

// Call before connections use Tls(), which otherwise builds a context of its own and keeps it.
void NetIo::TrustCertificates(const std::string& caFile) {
    tls_ = std::make_shared<net::ssl::context>(MakeTlsClientContext(caFile));
}

net::ssl::context& NetIo::Tls() {
    if (!tls_) {
        tls_ = std::make_shared<net::ssl::context>(MakeTlsClientContext(""));
    }
    return *tls_;
}

void NetIo::Post(std::function<void()> job) {
    net::post(*context_, std::move(job));
}

void NetIo::Register(const std::shared_ptr<Drainable>& d) {
    std::lock_guard lock(mutex_);
    // Pruning on each registration keeps dead entries from piling up.
    std::erase_if(drainables_, [](const auto& w) { return w.expired(); });
    drainables_.push_back(d);
}

// Must not run on the I/O thread, which it waits for and joins. A second call, such as the
// destructor's, returns at once.
void NetIo::Stop(std::chrono::milliseconds bound) {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    auto deadline = std::chrono::steady_clock::now() + bound;
    struct Count {
        std::mutex m;
        std::condition_variable cv;
        int left = 0;
    };
    // Shared with the drain callbacks, since one may still fire after the wait has timed out and
    // this function has returned.
    auto count = std::make_shared<Count>();
    std::vector<std::shared_ptr<Drainable>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : drainables_) {
            if (auto d = w.lock()) {
                all.push_back(d);
            }
        }
        drainables_.clear();
    }
    count->left = static_cast<int>(all.size());
    for (auto& d : all) {
        // Drain is started on the I/O thread. If two of three finish in time, left stays at 1 and
        // the wait lasts until the deadline.
        net::post(*context_, [d, count] {
            d->Drain([count] {
                std::lock_guard lock(count->m);
                --count->left;
                count->cv.notify_all();
            });
        });
    }
    all.clear();
    {
        std::unique_lock lock(count->m);
        count->cv.wait_until(lock, deadline, [&] { return count->left <= 0; });
    }
    guard_.reset();
    // Makes run() return even with handlers still queued; those no longer run.
    context_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace Platform::Net
