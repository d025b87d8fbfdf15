// The relay data of one allocation, as the allocation service hands it out and as the relay link
// binds with it: one type from the allocation's JSON to the socket (docs/services.md, docs/relay.md).
#pragma once

#include <cstdint>
#include <string>

#include "Protocol/Bytes.h"

namespace Protocol {

struct RelayData {
    std::string host;  // the relay's address
    std::uint16_t port = 0;
    std::string path = "/relay";
    Bytes allocationIdBytes;   // 16 bytes
    Bytes key;                 // 64 bytes, secret to this device
    Bytes connectionData;      // 16 bytes
    Bytes hostConnectionData;  // the joiner's only: the host's connection data
    // The relay is reached through a TLS front: a browser opens wss (relayServer.secure). `url` is
    // the address a browser opens (relayServer.url); empty from services that give none.
    bool isSecure = false;
    std::string url;
    // Which side binds with it: the host's allocation or a joiner's. Set by whoever hands the data
    // to a transport, not by the allocation.
    bool isHost = false;
};

}  // namespace Protocol
