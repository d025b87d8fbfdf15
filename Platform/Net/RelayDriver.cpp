/*
 * Stamps each call into the relay link with the current time and keeps the callbacks waiting for
 * its drain. RelayTransport, further down, is the main thread's side: it posts its calls as jobs
 * to NetIo, which run the driver on the I/O thread. Send does nothing before Start or after
 * Shutdown.
 */
#include "Platform/Net/RelayDriver.h"

#include <chrono>

namespace Platform::Net {

RelayDriver::RelayDriver(NetIo& io, RelayTransportSettings settings, std::weak_ptr<RelayListenerSlot> main)
    : io_(io), events_(io, std::move(main)), link_(*this, events_, settings) {}

void RelayDriver::Start(RelayEndpoint endpoint) {
    link_.Start(std::move(endpoint), Now());
}

void RelayDriver::Send(std::string body) {
    link_.Send(std::move(body), Now());
}

void RelayDriver::Drain(std::function<void()> done) {
    // Stored before the link drains, so that an Ended raised during that call already finds it.
    drained_.push_back(std::move(done));
    link_.Drain(Now());
}

RelayTransportStats RelayDriver::Stats() const {
    return link_.Stats();
}

void RelayDriver::DropForTest() {
    link_.DropForTest(Now());
}

void RelayDriver::Ended() {
    StopTimer();
    // Moved out first: a callback that calls Drain again then adds to drained_, not to the vector
    // being walked.
    auto done = std::move(drained_);
    drained_.clear();
    for (auto& d : done) {
        d();
    }
}

Protocol::Millis RelayDriver::Now() {
    return std::chrono::duration_cast<Protocol::Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

// ---- the transport's calls on the main thread, the same for either driver ----

RelayTransport::~RelayTransport() {
    Shutdown();
}

void RelayTransport::SetListener(RelayTransportListener* listener) {
    main_->listener = listener;
}

void RelayTransport::Start(RelayEndpoint endpoint) {
    if (started_ || shut_) {
        return;
    }
    started_ = true;
    // Registered, so that NetIo's stop drains it too.
    io_.Post([&io = io_, impl = impl_, endpoint = std::move(endpoint)]() mutable {
        io.Register(impl);
        impl->Start(std::move(endpoint));
    });
}

void RelayTransport::Send(std::string body) {
    if (!started_ || shut_) {
        return;
    }
    io_.Post([impl = impl_, body = std::move(body)]() mutable { impl->Send(std::move(body)); });
}

void RelayTransport::Shutdown() {
    if (shut_) {
        return;
    }
    shut_ = true;
    main_->listener = nullptr;
    if (started_) {
        // The job shares ownership of the driver, which therefore outlives this transport.
        io_.Post([impl = impl_] { impl->Drain([] {}); });
    }
}

}  // namespace Platform::Net
