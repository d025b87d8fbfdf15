// The relay transport: the relay link of Protocol/ (docs/relay.md) driven over Beast's WebSocket
// on the I/O thread of NetIo, bound to this device's allocation, carrying the match's messages to
// the other device. The link numbers and acknowledges the messages below the networking layer, so
// a dropped connection costs nothing: it notices a dead link by its own heartbeat, connects again
// with backoff, binds to the same allocation and resumes. Only a drop it cannot get back from
// within the relay's window reaches the layer above, as the other side's leaving there and as a
// failure here.
//
// The public calls are made on the main thread and the listener is called on the main thread,
// through the runtime's queue. The page's build has its own driver of the same link
// (Platform/Web/WebRelayTransport.cpp) behind this same class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Net/NetIo.h"
#include "Protocol/RelayLink.h"

namespace Platform::Net {

using Bytes = Protocol::Bytes;
// What the relay allocation service handed out, with the side it binds as.
using RelayEndpoint = Protocol::RelayData;
using RelayTransportSettings = Protocol::RelayLinkSettings;
// Called on the main thread.
using RelayTransportListener = Protocol::RelayLinkListener;
using RelayTransportStats = Protocol::RelayLinkStats;
struct RelayListenerSlot;
class RelayDriver;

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
    // Ends the transport: what the other side has not acknowledged gets the drain's bound to go out
    // (also while the link or the other side is away), then the WebSocket closes normally, which is
    // leaving. The listener hears nothing more.
    void Shutdown();
    bool Started() const { return started_; }

    // A snapshot of the link's counters (on the desktop taken on the I/O thread, which blocks
    // briefly); for tests and benchmarks.
    RelayTransportStats Stats() const;
    // Test hook: drops the current connection without a close, as a lost network would.
    void DropConnectionForTest();

    // The driver of this build (Beast on the desktop, the browser's WebSocket in the page).
    class Impl;

  private:
    NetIo& io_;
    std::shared_ptr<RelayDriver> impl_;
    std::shared_ptr<RelayListenerSlot> main_;
    bool started_ = false;
    bool shut_ = false;
};

}  // namespace Platform::Net
