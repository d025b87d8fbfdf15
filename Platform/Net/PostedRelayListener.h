// The relay link's events, handed to the transport's listener on the main thread through NetIo's
// queue. The listener is looked up when each event is delivered: once it is set to none (the
// transport shut down), nothing more reaches it. Shared by the desktop's and the page's drivers.
#pragma once

#include <memory>
#include <string>

#include "Platform/Net/NetIo.h"
#include "Protocol/RelayLink.h"

namespace Platform::Net {

struct RelayListenerSlot {
    Protocol::RelayLinkListener* listener = nullptr;
};

class PostedRelayListener final : public Protocol::RelayLinkListener {
  public:
    PostedRelayListener(NetIo& io, std::weak_ptr<RelayListenerSlot> slot) : io_(io), slot_(std::move(slot)) {}

    void OnRelayBound(std::uint32_t self) override {
        Post([self](RelayLinkListener& l) { l.OnRelayBound(self); });
    }
    void OnRelayPeerConnected(std::uint32_t peer) override {
        Post([peer](RelayLinkListener& l) { l.OnRelayPeerConnected(peer); });
    }
    void OnRelayPeerDisconnected(std::uint32_t peer) override {
        Post([peer](RelayLinkListener& l) { l.OnRelayPeerDisconnected(peer); });
    }
    void OnRelayMessage(std::uint32_t from, std::string body) override {
        Post([from, body = std::move(body)](RelayLinkListener& l) mutable {
            l.OnRelayMessage(from, std::move(body));
        });
    }
    void OnRelayPeerAway(std::uint32_t peer) override {
        Post([peer](RelayLinkListener& l) { l.OnRelayPeerAway(peer); });
    }
    void OnRelayPeerBack(std::uint32_t peer) override {
        Post([peer](RelayLinkListener& l) { l.OnRelayPeerBack(peer); });
    }
    void OnRelayReconnecting() override {
        Post([](RelayLinkListener& l) { l.OnRelayReconnecting(); });
    }
    void OnRelayReconnected() override {
        Post([](RelayLinkListener& l) { l.OnRelayReconnected(); });
    }
    void OnRelayFailed(const std::string& text) override {
        Post([text](RelayLinkListener& l) { l.OnRelayFailed(text); });
    }

  private:
    template <class F>
    void Post(F f) {
        io_.ToMain([slot = slot_, f = std::move(f)]() mutable {
            if (auto s = slot.lock(); s && s->listener) {
                f(*s->listener);
            }
        });
    }

    NetIo& io_;
    std::weak_ptr<RelayListenerSlot> slot_;
};

}  // namespace Platform::Net
