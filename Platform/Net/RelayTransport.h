// The relay transport: one WebSocket to the relay of double-six-services (docs/relay.md), bound to
// this device's allocation, carrying the match's messages to the other device. Messages are
// numbered and acknowledged below the networking layer, so a dropped connection costs nothing:
// the transport notices a dead link by its own heartbeat, connects again with backoff, binds to
// the same allocation and resumes, and the other side sends again what this side had not
// acknowledged (and the other way round). Only a drop it cannot get back from within the relay's
// window reaches the layer above, as the other side's leaving there and as a failure here.
//
// The transport lives on the I/O thread of NetIo; its public calls are made on the main thread and
// its listener is called on the main thread, through the runtime's queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Net/NetIo.h"
#include "Protocol/Bytes.h"

namespace Platform::Net {

using Bytes = Protocol::Bytes;

// What the relay allocation service handed out, as the transport needs it.
struct RelayEndpoint {
    std::string host;
    unsigned short port = 0;
    std::string path = "/relay";
    Bytes allocationId;    // 16 bytes
    Bytes connectionData;  // 16 bytes
    Bytes key;             // the allocation's HMAC key
    bool isHost = false;
    // The relay is reached through a TLS front: a browser opens wss (the allocation's
    // relayServer.secure). The desktop transport speaks plain WebSocket to host and port.
    bool secure = false;
    // The address a browser opens, as the allocation gives it (relayServer.url); empty from
    // services that give none.
    std::string url;
};

struct RelayTransportSettings {
    std::chrono::milliseconds heartbeat{1000};       // a Ping this often
    std::chrono::milliseconds deadAfter{4000};       // no frame for this long: the link is dead
    std::chrono::milliseconds connectTimeout{5000};  // per attempt: TCP, WebSocket, Hello, Bound
    std::chrono::milliseconds firstRetry{250};       // backoff after a drop, doubling ...
    std::chrono::milliseconds maxRetry{2000};        // ... up to this
    std::chrono::milliseconds giveUpAfter{30000};    // of trying to get back after a drop
    std::chrono::milliseconds drainBound{2000};      // shut-down waits this long for acknowledgements
};

// Called on the main thread.
class RelayTransportListener {
  public:
    virtual ~RelayTransportListener() = default;
    // Bound to the relay for the first time, as connection `self` (0 for the host).
    virtual void OnRelayBound(std::uint32_t self) = 0;
    // The other device bound its side (once per other device).
    virtual void OnRelayPeerConnected(std::uint32_t peer) = 0;
    // The other device left, or stayed away longer than the relay's window.
    virtual void OnRelayPeerDisconnected(std::uint32_t peer) = 0;
    // A message of the other device, once and in order.
    virtual void OnRelayMessage(std::uint32_t from, std::string body) = 0;
    // The other device lost its connection / is back within the window.
    virtual void OnRelayPeerAway(std::uint32_t peer) = 0;
    virtual void OnRelayPeerBack(std::uint32_t peer) = 0;
    // This device lost its own connection and is trying to get back / got back.
    virtual void OnRelayReconnecting() = 0;
    virtual void OnRelayReconnected() = 0;
    // This device's connection is gone for good (never made, refused, or not got back in time).
    virtual void OnRelayFailed(const std::string& text) = 0;
};

struct RelayTransportStats {
    std::uint64_t connections = 0;     // WebSockets opened, the first one included
    std::uint64_t resumes = 0;         // binds after a drop
    std::uint64_t framesRefused = 0;   // malformed frames from the relay or the other device
    std::uint32_t sent = 0;            // messages numbered
    std::uint32_t received = 0;        // messages delivered
    std::uint32_t unacknowledged = 0;  // sent and not yet acknowledged
    bool bound = false;
};

class RelayTransport {
  public:
    explicit RelayTransport(NetIo& io, RelayTransportSettings settings = {});
    // Shuts down (see Shutdown) and forgets the listener.
    ~RelayTransport();
    RelayTransport(const RelayTransport&) = delete;
    RelayTransport& operator=(const RelayTransport&) = delete;

    void SetListener(RelayTransportListener* listener);
    // Connects and binds; results arrive at the listener.
    void Start(RelayEndpoint endpoint);
    // Queues a message to the other device; it goes out once the other side is bound and reachable.
    void Send(std::string body);
    // Ends the transport: what is queued is sent and acknowledged first (within drainBound), then
    // the WebSocket closes normally, which is leaving. The listener hears nothing more.
    void Shutdown();
    bool Started() const { return started_; }

    // A snapshot taken on the I/O thread (blocks briefly); for tests and benchmarks.
    RelayTransportStats Stats() const;
    // Test hook: drops the current connection without a close, as a lost network would.
    void DropConnectionForTest();

    class Impl;

  private:
    NetIo& io_;
    std::shared_ptr<Impl> impl_;
    struct MainSide;
    std::shared_ptr<MainSide> main_;
    bool started_ = false;
    bool shut_ = false;
};

}  // namespace Platform::Net
