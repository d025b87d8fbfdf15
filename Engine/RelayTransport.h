// The relay transport under the networking layer: it is given the relay data of this device's
// allocation before the layer starts as host or client.
#pragma once

#include "Protocol/RelayData.h"

namespace Engine {

// What the transport needs to bind to the relay for one allocation (see docs/relay.md): the relay
// protocol's one relay-data type, from the allocation's answer to the socket.
using RelayServerData = Protocol::RelayData;

class RelayTransport {
  public:
    virtual ~RelayTransport() = default;
    virtual void SetHostRelayData(const RelayServerData& data) = 0;
    virtual void SetClientRelayData(const RelayServerData& data) = 0;
    // Closes the relay link and forgets the relay data. Safe to call when not running.
    virtual void Shutdown() = 0;
};

}  // namespace Engine
