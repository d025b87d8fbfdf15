// The Engine's networking layer and relay transport over the relay transport of this folder.
// Named messages travel as one channel message each: the name's length (one byte), the name, then
// the payload's bytes. The host is its own local client (id 0); the joiner's id is the relay's
// connection id. Socket-free, so the desktop and the browser build share it.
//
// Notifications, all on the main thread:
// - host: OnServerStarted and OnClientConnectedCallback(0) once bound to the relay; then
//   OnClientConnectedCallback(joiner) when the joiner binds;
// - client: OnClientConnectedCallback(0) when the host is reachable;
// - OnPeerAway(peer, false) / OnPeerBack(peer) when the other side drops and returns;
//   OnPeerAway(peer, true) / OnPeerBack(peer) when this device's own link drops and returns;
// - OnClientDisconnectCallback(peer) when the other side left or stayed away past the relay's
//   window; OnClientDisconnectCallback(own id) when this device's own link is gone for good (it
//   could not get back, or never got there), after OnPeerAway(peer, true) when a drop was being
//   resumed. The own id is 0 on the host and the joiner's connection id (never 0) on a client.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "Engine/NetworkLayer.h"
#include "Engine/RelayTransport.h"
#include "Platform/Net/RelayTransport.h"
#include "Protocol/RelayFrames.h"
#include "Protocol/ReliableChannel.h"

namespace Platform::Net {

// Holds the relay data until the layer starts; Shutdown closes the link the layer runs over.
class NetRelayTransport : public Engine::RelayTransport {
  public:
    void SetHostRelayData(const Engine::RelayServerData& data) override;
    void SetClientRelayData(const Engine::RelayServerData& data) override;
    void Shutdown() override;

    // The relay data given last, with its role; none after Shutdown.
    const std::optional<RelayEndpoint>& Endpoint() const { return endpoint_; }
    // The layer hands its live link over so that Shutdown reaches it too.
    void Attach(std::weak_ptr<class RelayNetworkLayer> layer) { layer_ = std::move(layer); }

  private:
    std::optional<RelayEndpoint> endpoint_;
    std::weak_ptr<class RelayNetworkLayer> layer_;
};

class RelayNetworkLayer : public Engine::NetworkLayer,
                          public RelayTransportListener,
                          public std::enable_shared_from_this<RelayNetworkLayer> {
  public:
    // The largest message body the relay carries in one frame (its default --max-frame, less the
    // Data and channel headers).
    static constexpr std::size_t kMaxBody =
        Protocol::kDefaultMaxFrame - Protocol::kDataHeaderSize - Protocol::kChannelMessageHeaderSize;

    RelayNetworkLayer(NetIo& io, std::shared_ptr<NetRelayTransport> transport,
                      RelayTransportSettings settings = {});
    ~RelayNetworkLayer() override;

    bool StartHost() override;
    bool StartClient() override;
    void Shutdown() override;
    bool IsServer() const override { return running_ && host_; }
    bool IsListening() const override { return running_; }
    std::vector<Engine::ClientId> ConnectedClientsIds() const override;
    void SendNamedMessage(const std::string& name, Engine::ClientId to,
                          const Engine::FastBufferWriter& payload) override;
    void RegisterNamedMessageHandler(const std::string& name, MessageHandler handler) override;
    void UnregisterNamedMessageHandler(const std::string& name) override;

    // This device's own client id once bound; none before.
    std::optional<Engine::ClientId> LocalClientId() const { return self_; }
    // The link's counters (see RelayTransport::Stats); zeros when not running.
    RelayTransportStats Stats() const;
    std::uint64_t MessagesRefused() const { return refused_; }

  private:
    bool Start(bool host);

    void OnRelayBound(std::uint32_t self) override;
    void OnRelayPeerConnected(std::uint32_t peer) override;
    void OnRelayPeerDisconnected(std::uint32_t peer) override;
    void OnRelayMessage(std::uint32_t from, std::string body) override;
    void OnRelayPeerAway(std::uint32_t peer) override;
    void OnRelayPeerBack(std::uint32_t peer) override;
    void OnRelayReconnecting() override;
    void OnRelayReconnected() override;
    void OnRelayFailed(const std::string& text) override;

    Engine::ClientId PeerOrHost() const;

    NetIo& io_;
    std::shared_ptr<NetRelayTransport> transport_;
    RelayTransportSettings settings_;
    std::unique_ptr<RelayTransport> link_;
    std::map<std::string, MessageHandler> handlers_;
    bool running_ = false;
    bool host_ = false;
    std::optional<Engine::ClientId> self_;
    std::optional<Engine::ClientId> peer_;  // the other side while it is connected (or away)
    bool ownAway_ = false;
    std::uint64_t refused_ = 0;
};

}  // namespace Platform::Net
