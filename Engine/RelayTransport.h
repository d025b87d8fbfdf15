// The relay transport under the networking layer: it is given the relay data of this device's
// allocation before the layer starts as host or client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Engine {

// What the transport needs to bind to the relay for one allocation (see docs/relay.md).
struct RelayServerData {
    std::string host;  // the relay's IPv4 address
    uint16_t port = 0;
    std::string path = "/relay";
    std::vector<uint8_t> allocationIdBytes;   // 16 bytes
    std::vector<uint8_t> key;                 // 64 bytes, secret to this device
    std::vector<uint8_t> connectionData;      // 16 bytes
    std::vector<uint8_t> hostConnectionData;  // the joiner's only: the host's connection data
    // The allocation's relay is behind a TLS front; `url` is the address a browser must open
    // (empty: built from host, port, path and isSecure).
    bool isSecure = false;
    std::string url;
};

class RelayTransport {
  public:
    virtual ~RelayTransport() = default;
    virtual void SetHostRelayData(const RelayServerData& data) = 0;
    virtual void SetClientRelayData(const RelayServerData& data) = 0;
    // Closes the relay link and forgets the relay data. Safe to call when not running.
    virtual void Shutdown() = 0;
};

}  // namespace Engine
