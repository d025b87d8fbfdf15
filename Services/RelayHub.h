#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto.h"
#include "Metrics.h"
#include "Protocol/RelayFrames.h"
#include "Store.h"

namespace ds::services {

// The relay's frames, error codes and proof are the protocol's, shared with its clients.
using Protocol::BindFrame;
using Protocol::BindProof;
using Protocol::DataHeader;
using Protocol::DecodeClientFrame;
using Protocol::EncodeConnection;
using Protocol::EncodeError;
using Protocol::EncodeHello;
using Protocol::EncodePong;
using Protocol::FrameType;
using Protocol::kNonceSize;
using Protocol::RelayError;

// One relay connection as the hub sees it. Both calls are safe from any thread; they queue.
class RelayPeer {
  public:
    virtual ~RelayPeer() = default;
    // Queues a frame given in two parts, written as one message: the relay's header and the
    // payload it forwards, so that forwarding copies the payload only into the receiver's queue.
    virtual void Send(std::string_view head, std::string_view body = {}) = 0;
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
    std::uint64_t generation = 0;  // which binding of its side this is; a newer one replaces it
};

// Runs `job` once after `delay`, on some thread of the server.
using RelaySchedule = std::function<void(Millis delay, std::function<void()> job)>;

// Pairs the connections of one host allocation and forwards between them, in order.
//
// A side whose connection is lost without a close keeps its place for the resume window: the
// other side hears PeerAway, data to the away side is dropped (the clients send again what was
// not acknowledged), and a new connection that binds the same allocation takes the place back
// (PeerBack to the other side). Only when the window passes is the side gone, as if it had left.
// A new bind of an allocation whose connection still looks alive takes its place as well: the
// key is the proof, and a client that noticed a dead link before the relay did must get back.
class RelayHub {
  public:
    // A bound allocation and its join code are kept in the store for lease at a time, renewed by
    // Refresh while this instance serves them (also while a side is away); when the instance dies
    // they expire within the lease.
    RelayHub(Store& store, std::string instance, Metrics& metrics, Millis lease,
             Millis resumeWindow = Millis{0}, RelaySchedule schedule = {});

    // Checks the proof of the allocation's key and pairs the peer; throws RelayRefusal only.
    RelayBinding Bind(const std::shared_ptr<RelayPeer>& peer, const BindFrame& bind, const Bytes& nonce);
    // Forwards a payload to another connection of the same allocation; false when there is none.
    // Data to a side that is away is dropped and counts as forwarded.
    bool Forward(const RelayBinding& from, std::uint32_t to, std::string_view payload);
    // The peer's connection ended. `lost`: without a close (the network went), so the side keeps
    // its place for the resume window; otherwise it left: the other side is told at once and what
    // belongs to it is forgotten. Never throws: when the store cannot be reached the allocation
    // expires with its lease.
    void Unbind(const RelayBinding& binding, bool lost = false);
    // Renews the lease of every allocation and join code bound here; throws ApiError when the
    // store cannot be reached.
    void Refresh();
    // A clean stop: every allocation and join code bound here is deleted from the store at once,
    // so that no joiner is sent to this instance any more. Never throws.
    void ReleaseAll();
    std::size_t Rooms();
    Millis Lease() const { return lease_; }

  private:
    void Leave(const std::shared_ptr<RelayRoom>& room, const RelayBinding& binding);
    std::vector<std::string> LiveKeys();

    Store& store_;
    std::string instance_;
    Metrics& metrics_;
    Millis lease_;
    Millis resumeWindow_;
    RelaySchedule schedule_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<RelayRoom>> rooms_;  // by host allocation
};

}  // namespace ds::services
