// The one I/O thread of the network clients. Sockets, timers and parsers live on it; everything
// the game sees (completions, received messages, notices) is posted to the main thread's queue.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
}  // namespace boost::asio

namespace Platform::Net {

// Hands a job to the main thread (the runtime's Post); any thread may call it.
using MainPoster = std::function<void(std::function<void()>)>;

// Something on the I/O thread that has to finish its work before the thread ends: a relay
// connection writes what is queued and closes. Called on the I/O thread; calls `done` there.
class Drainable {
  public:
    virtual ~Drainable() = default;
    virtual void Drain(std::function<void()> done) = 0;
};

class NetIo {
  public:
    explicit NetIo(MainPoster toMain);
    ~NetIo();
    NetIo(const NetIo&) = delete;
    NetIo& operator=(const NetIo&) = delete;

    boost::asio::io_context& Context() { return *context_; }

    // Trust for https and wss: the system's certificate store and, when `caFile` is not empty, the
    // certificates of that PEM file as well (a private deployment's own CA, a test's). Peers are
    // always verified, their certificate and their name. Throws std::invalid_argument with the
    // reason when the file cannot be read. Call before the first connection.
    void TrustCertificates(const std::string& caFile);
    // The TLS settings of every client connection; made with the system's store alone when
    // TrustCertificates was not called. I/O thread only.
    boost::asio::ssl::context& Tls();
    // Runs `job` on the I/O thread.
    void Post(std::function<void()> job);
    // Runs `job` on the main thread at its next frame.
    void ToMain(std::function<void()> job) const { toMain_(std::move(job)); }

    // Connections that must drain before Stop ends the thread. Called on the I/O thread.
    void Register(const std::shared_ptr<Drainable>& d);

    // Lets every registered connection drain (at most `bound`), then stops and joins the thread.
    void Stop(std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

  private:
    MainPoster toMain_;
    std::unique_ptr<boost::asio::io_context> context_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    struct Guard;
    std::unique_ptr<Guard> guard_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Drainable>> drainables_;
    bool stopped_ = false;
};

}  // namespace Platform::Net
