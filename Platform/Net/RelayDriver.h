// What the desktop's driver of the relay link (Beast, on NetIo's I/O thread) and the page's (the
// browser's WebSocket, on its event loop) have in common: the link, which decides everything, the
// queue that takes its events to the listener on the main thread, and those waiting for the drain.
// A driver adds the socket, the link's timer and what the socket reports.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Net/NetIo.h"
#include "Platform/Net/PostedRelayListener.h"
#include "Platform/Net/RelayTransport.h"
#include "Protocol/RelayLink.h"

namespace Platform::Net {

class RelayDriver : public Drainable, public Protocol::RelayLinkDriver {
  public:
    RelayDriver(NetIo& io, RelayTransportSettings settings, std::weak_ptr<RelayListenerSlot> main);

    // The transport's calls, made where the driver runs.
    void Start(RelayEndpoint endpoint);
    void Send(std::string body);
    void Drain(std::function<void()> done) override;
    RelayTransportStats Stats() const;
    void DropForTest();

    // The link is over: its timer stops, and those waiting for the drain hear of it.
    void Ended() final;

    // The link's clock.
    static Protocol::Millis Now();

  protected:
    virtual void StopTimer() = 0;

    NetIo& io_;
    PostedRelayListener events_;
    Protocol::RelayLink link_;

  private:
    std::vector<std::function<void()>> drained_;
};

}  // namespace Platform::Net
