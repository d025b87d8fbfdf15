// Everything online on the desktop, wired: the I/O thread posting into the runtime, the service
// clients over double-six-services at the build's address, the relay transport and the networking
// layer. The app makes Services() current; destroying this stops the I/O thread after the relay
// links have sent what they hold (bounded).
#pragma once

#include <memory>
#include <string>

#include "Engine/OnlineServices.h"
#include "Engine/Runtime.h"
#include "Platform/Net/NetIo.h"
#include "Platform/Net/NetServices.h"
#include "Platform/Net/RelayNetworkLayer.h"

namespace Platform::Net {

class DesktopOnline {
  public:
    // Throws std::invalid_argument when `servicesAddress` is not http(s)://HOST[:PORT], or when the
    // CA file (`caFile`, else DS_CA_FILE from the environment; trusted beside the system's store for
    // https and wss) cannot be read.
    DesktopOnline(Engine::Runtime& runtime, const std::string& servicesAddress,
                  RelayTransportSettings relay = {}, const std::string& caFile = "");
    ~DesktopOnline();
    DesktopOnline(const DesktopOnline&) = delete;
    DesktopOnline& operator=(const DesktopOnline&) = delete;

    Engine::OnlineServices& Services() { return services_; }
    RelayNetworkLayer& Layer() { return *layer_; }
    ServicesClient& Client() { return *client_; }
    NetIo& Io() { return io_; }

  private:
    NetIo io_;
    std::shared_ptr<ServicesClient> client_;
    std::shared_ptr<NetRelayTransport> transport_;
    std::shared_ptr<RelayNetworkLayer> layer_;
    Engine::OnlineServices services_;
};

}  // namespace Platform::Net
