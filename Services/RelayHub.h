#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AllocationService.h"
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
    // Bytes queued for the client and not yet written.
    virtual std::size_t Backlog() const = 0;
};

struct RelayRefusal {
    RelayError code;
    std::string text;
};

struct RelayRoom;

// Where the connections of one match are served: a handle of the server's own, opaque here. Both
// sides of a match are served in the same place, so that a frame from one to the other is queued
// where it was read.
class RelayLane {
  public:
    virtual ~RelayLane() = default;
};

// What the store said about a Bind: enough to pair it without another store call.
struct RelayTicket {
    std::string allocationId;
    std::string hostAllocationId;
    std::string joinCode;  // the host's, when it has one
    std::string record;    // the allocation's record as stored, written back when the store lost it
    bool host = false;
};

enum class ForwardResult { Sent, NoSuchConnection, ReceiverFull };

struct RelayBinding {
    std::shared_ptr<RelayRoom> room;
    std::uint32_t connection = 0;  // 0 for the host's own client
    std::string allocationId;
    bool host = false;
    std::uint64_t generation = 0;  // which binding of its side this is; a newer one replaces it
};

// Runs `job` once after `delay`, on some thread of the server.
using RelaySchedule = std::function<void(Millis delay, std::function<void()> job)>;
// Runs a job that calls the store off the threads that serve sockets (or drops it when too busy).
using StoreRunner = std::function<void(std::function<void()> job)>;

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
    // they expire within the lease. `self` is this instance's relay address and identifier;
    // `background` runs the store writes of a leaving side (inline when empty).
    RelayHub(Store& store, RelayAddress self, Metrics& metrics, Millis lease, Millis resumeWindow = Millis{0},
             RelaySchedule schedule = {}, StoreRunner background = {});

    // The store's half of a Bind: reads the allocation, checks the proof of its key and extends its
    // lease. Waits on the store; throws RelayRefusal only.
    RelayTicket Check(const BindFrame& bind, const Bytes& nonce);
    // Where the match of a checked Bind is served: the place of its first side, or `mine` when it
    // is the first. No store call.
    std::shared_ptr<RelayLane> Lane(const RelayTicket& ticket, std::shared_ptr<RelayLane> mine);
    // The hub's half: pairs the peer, served in `lane` (as Lane gave it). No store call; throws
    // RelayRefusal only.
    RelayBinding Pair(const std::shared_ptr<RelayPeer>& peer, const RelayTicket& ticket,
                      std::shared_ptr<RelayLane> lane = nullptr);
    RelayBinding Bind(const std::shared_ptr<RelayPeer>& peer, const BindFrame& bind, const Bytes& nonce) {
        return Pair(peer, Check(bind, nonce));
    }
    // Forwards a payload to another connection of the same allocation: NoSuchConnection when there
    // is none; ReceiverFull (nothing sent) when the receiver already has more than `most` bytes
    // queued (0: no bound). Data to a side that is away is dropped and counts as sent.
    ForwardResult Forward(const RelayBinding& from, std::uint32_t to, std::string_view payload,
                          std::size_t most = 0);
    // The peer's connection ended. `lost`: without a close (the network went), so the side keeps
    // its place for the resume window; otherwise it left: the other side is told at once and what
    // belongs to it is forgotten. Never throws: when the store cannot be reached the allocation
    // expires with its lease.
    void Unbind(const RelayBinding& binding, bool lost = false);
    // Renews the lease of every allocation and join code bound here, and writes back those the
    // store lost (a Redis restarted empty); throws ApiError when the store cannot be reached.
    // Waits on the store.
    void Refresh();
    // A clean stop: every allocation and join code bound here is deleted from the store at once,
    // so that no joiner is sent to this instance any more. Never throws.
    void ReleaseAll();
    std::size_t Rooms();
    Millis Lease() const { return lease_; }

    // The instance's own record (instance:ID), renewed every second or so: while it is there, the
    // instance is alive, and a Bind of one of its allocations elsewhere gets Error 7 naming it;
    // once it has gone, Error 5. Waits on the store; throws ApiError.
    void Announce();
    static constexpr Millis kAnnounceLife{3000};
    static std::string InstanceKey(const std::string& instance) { return "instance:" + instance; }

  private:
    void Leave(const std::shared_ptr<RelayRoom>& room, const RelayBinding& binding);
    // Every store record this instance's bound sides live by, with its value.
    std::vector<std::pair<std::string, std::string>> LiveRecords();
    // The record of an allocation bound here, for a Bind that finds the store without it.
    std::optional<std::string> KnownRecord(const std::string& allocationId);
    void Background(std::function<void()> job);

    Store& store_;
    RelayAddress self_;
    std::string instance_;
    Metrics& metrics_;
    Millis lease_;
    Millis resumeWindow_;
    RelaySchedule schedule_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<RelayRoom>> rooms_;  // by host allocation
    std::map<std::string, std::weak_ptr<RelayRoom>> joiners_;  // rooms by joiner allocation
    // The lanes of matches whose first side is on its way to Pair, by host allocation.
    std::map<std::string, std::weak_ptr<RelayLane>> lanes_;
    StoreRunner background_;
};

}  // namespace ds::services
