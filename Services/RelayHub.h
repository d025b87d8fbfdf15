#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Metrics.h"
#include "RelayFrame.h"
#include "Store.h"

namespace ds::services {

// One relay connection as the hub sees it. Both calls are safe from any thread; they queue.
class RelayPeer {
  public:
    virtual ~RelayPeer() = default;
    virtual void Send(std::shared_ptr<const std::string> frame) = 0;
    // Sends an Error frame when code is non-zero, then closes once the queue is written.
    virtual void Close(std::uint16_t code, std::string text) = 0;
};

struct RelayRefusal {
    RelayError code;
    std::string text;
};

struct RelayRoom;

struct RelayBinding {
    std::shared_ptr<RelayRoom> room;
    std::uint32_t connection = 0;  // 0 for the host's own client
    std::string allocationId;
    bool host = false;
};

// Pairs the connections of one host allocation and forwards between them, in order.
class RelayHub {
  public:
    // A bound allocation and its join code are kept in the store for lease at a time, renewed by
    // Refresh while this instance serves them; when it dies they expire within the lease.
    RelayHub(Store& store, std::string instance, Metrics& metrics, Millis lease);

    // Checks the proof of the allocation's key and pairs the peer; throws RelayRefusal only.
    RelayBinding Bind(const std::shared_ptr<RelayPeer>& peer, const BindFrame& bind, const Bytes& nonce);
    // Forwards a payload to another connection of the same allocation; false when there is none.
    bool Forward(const RelayBinding& from, std::uint32_t to, std::string_view payload);
    // The peer's connection ended: tells the other side and forgets what belongs to it. Never
    // throws: when the store cannot be reached the allocation expires with its lease.
    void Unbind(const RelayBinding& binding);
    // Renews the lease of every allocation and join code bound here; throws ApiError when the
    // store cannot be reached.
    void Refresh();
    // A clean stop: every allocation and join code bound here is deleted from the store at once,
    // so that no joiner is sent to this instance any more. Never throws.
    void ReleaseAll();
    std::size_t Rooms();
    Millis Lease() const { return lease_; }

  private:
    std::vector<std::string> LiveKeys();

    Store& store_;
    std::string instance_;
    Metrics& metrics_;
    Millis lease_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<RelayRoom>> rooms_;  // by host allocation
};

}  // namespace ds::services
