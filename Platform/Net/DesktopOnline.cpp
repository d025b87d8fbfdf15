/*
 * Wires the online services over one I/O thread, whose jobs for the game go through the runtime's
 * Post. Certificate trust is settled in the constructor, before the services are handed out.
 * Teardown has a fixed order: the current-services pointer is cleared, the layer shut down, then
 * the thread stopped.
 */
#include "Platform/Net/DesktopOnline.h"

#include <cstdlib>
#include <stdexcept>

namespace Platform::Net {

namespace {
// A throw here comes during member initialisation, when io_ is already built, so io_'s own
// destructor stops its thread.
ServiceAddress Parsed(const std::string& text) {
    ServiceAddress a;
    std::string why;
    if (!ParseServiceAddress(text, &a, &why)) {
        throw std::invalid_argument(why);
    }
    return a;
}
}  // namespace

DesktopOnline::DesktopOnline(Engine::Runtime& runtime, const std::string& servicesAddress,
                             RelayTransportSettings relay, const std::string& caFile)
    : io_([&runtime](std::function<void()> job) { runtime.Post(std::move(job)); }),
      client_(std::make_shared<ServicesClient>(io_, Parsed(servicesAddress))),
      transport_(std::make_shared<NetRelayTransport>()),
      layer_(std::make_shared<RelayNetworkLayer>(io_, transport_, relay)) {
    const char* fromEnvironment = std::getenv("DS_CA_FILE");
    // The argument wins over the environment; an unset variable gives null, which must not reach
    // the string.
    const std::string trust = !caFile.empty() ? caFile : fromEnvironment ? fromEnvironment : "";
    // Plain services may still hand out a wss relay; its trust is then made at first use.
    if (client_->Address().secure || !trust.empty()) {
        io_.TrustCertificates(trust);
    }
    services_.network = layer_;
    services_.transport = transport_;
    services_.core = std::make_shared<NetServicesCore>(client_);
    services_.authentication = std::make_shared<NetAuthentication>(client_);
    services_.lobbies = std::make_shared<NetLobbies>(client_);
    services_.relay = std::make_shared<NetAllocations>(client_);
    services_.scheduler = &runtime.scheduler();
}

DesktopOnline::~DesktopOnline() {
    if (Engine::OnlineServices::Current() == &services_) {
        Engine::OnlineServices::SetCurrent(nullptr);
    }
    // Comes before Stop, while the I/O thread can still run what the layer posts.
    layer_->Shutdown();
    io_.Stop();
}

}  // namespace Platform::Net
