// A TCP proxy on loopback that injects network faults between the game and double-six-services:
// it forwards every connection to the services, recognises relay WebSockets by their upgrade and
// the allocation they bind, and can cut one side's relay link (reset both ends, and cut that
// allocation's new connections too while the outage lasts), stall it (forward nothing either way
// while it lasts, new connections included), cut everything, or do either at random moments.
// With the services' --public-address naming the proxy, the relay links pass through it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace FaultProxy {

using Millis = std::chrono::milliseconds;

struct RelayLink {
    std::uint64_t id = 0;
    std::string allocation;  // the bound allocation's 16 bytes in hex
};

struct Stats {
    std::uint64_t connections = 0;
    std::uint64_t relayConnections = 0;
    std::uint64_t cuts = 0;    // links cut, those cut at their bind included
    std::uint64_t stalls = 0;  // stalls begun
    std::uint64_t bytesForwarded = 0;
};

struct RandomDrops {
    std::uint64_t seed = 1;
    Millis minGap{2000}, maxGap{6000};         // between two faults
    Millis minOutage{1000}, maxOutage{15000};  // how long one lasts
    double stallShare = 0.3;                   // the share of faults that stall instead of cut
    Millis rest{8000};                         // a side is left alone this long after its outage
};

class Proxy {
  public:
    // Listens on 127.0.0.1 (an ephemeral port when `listenPort` is 0) and forwards to
    // 127.0.0.1:`targetPort`; the target may be set later, before the first connection.
    explicit Proxy(std::uint16_t targetPort = 0, std::uint16_t listenPort = 0);
    ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    std::uint16_t Port() const;
    void SetTarget(std::uint16_t targetPort);

    // Relay links that are bound now, oldest first.
    std::vector<RelayLink> RelayLinks() const;
    void Cut(const std::string& allocation, Millis outage);
    void Stall(const std::string& allocation, Millis outage);
    // Resets every connection, HTTP too, and refuses new ones while the outage lasts.
    void CutAll(Millis outage);
    void StartRandomDrops(RandomDrops settings);
    void StopRandomDrops();
    Stats GetStats() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace FaultProxy
