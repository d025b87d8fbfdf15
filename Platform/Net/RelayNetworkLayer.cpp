/*
 * Runs a session between a host and one joiner over a RelayTransport. NetRelayTransport holds the
 * endpoint and its role; starting the layer checks that role, builds a fresh link and makes the
 * layer its listener. From then on the link's notices update self_ and peer_ and raise the
 * Engine's callbacks, while named messages are packed into one body on sending and handed to the
 * handler of that name on arrival. self_ and peer_ belong to one run, but registered handlers
 * outlast a Shutdown.
 */
#include "Platform/Net/RelayNetworkLayer.h"

#include "Engine/Log.h"
#include "Engine/Task.h"

namespace Platform::Net {

namespace {

// The role comes from which setter was called, and RelayNetworkLayer::Start later compares it with
// the role asked for.
RelayEndpoint EndpointOf(const Engine::RelayServerData& d, bool host) {
    RelayEndpoint e = d;
    if (e.path.empty()) {
        e.path = "/relay";
    }
    e.isHost = host;
    return e;
}

}  // namespace

void NetRelayTransport::SetHostRelayData(const Engine::RelayServerData& data) {
    endpoint_ = EndpointOf(data, true);
}

void NetRelayTransport::SetClientRelayData(const Engine::RelayServerData& data) {
    endpoint_ = EndpointOf(data, false);
}

void NetRelayTransport::Shutdown() {
    // Without an endpoint the layer refuses to start again until new relay data is set.
    endpoint_.reset();
    if (auto layer = layer_.lock()) {
        layer->Shutdown();
    }
}

RelayNetworkLayer::RelayNetworkLayer(NetIo& io, std::shared_ptr<NetRelayTransport> transport,
                                     RelayTransportSettings settings)
    : io_(io), transport_(std::move(transport)), settings_(settings) {}

RelayNetworkLayer::~RelayNetworkLayer() {
    if (link_) {
        // Cleared before the link closes, so that no notice reaches a layer that is being
        // destroyed.
        link_->SetListener(nullptr);
        link_->Shutdown();
    }
}

bool RelayNetworkLayer::StartHost() {
    return Start(true);
}

bool RelayNetworkLayer::StartClient() {
    return Start(false);
}

bool RelayNetworkLayer::Start(bool host) {
    if (running_) {
        Engine::Log::Warning("networking layer: already running");
        return false;
    }
    // The stored role must match: after SetClientRelayData, StartHost logs a warning and returns
    // false.
    if (!transport_ || !transport_->Endpoint() || transport_->Endpoint()->isHost != host) {
        Engine::Log::Warning(std::string("networking layer: no ") + (host ? "host" : "client") +
                             " relay data to start with");
        return false;
    }
    // The weak pointer is empty unless a shared_ptr owns this layer, and the transport's Shutdown
    // could then not reach it.
    transport_->Attach(weak_from_this());
    running_ = true;
    host_ = host;
    self_.reset();
    peer_.reset();
    ownAway_ = false;
    link_ = std::make_unique<RelayTransport>(io_, settings_);
    // Set before the link starts, so that its first notices have somewhere to go.
    link_->SetListener(this);
    link_->Start(*transport_->Endpoint());
    return true;
}

void RelayNetworkLayer::Shutdown() {
    if (!running_) {
        return;
    }
    running_ = false;
    // What is queued is still sent and acknowledged (within a bound) before the link closes.
    link_->SetListener(nullptr);
    link_->Shutdown();
    link_.reset();
    self_.reset();
    peer_.reset();
}

// Filled on a bound host alone: with joiner 7 connected it gives 0 and 7, without one just 0. A
// client gets an empty list.
std::vector<Engine::ClientId> RelayNetworkLayer::ConnectedClientsIds() const {
    std::vector<Engine::ClientId> out;
    if (!running_ || !host_ || !self_) {
        return out;
    }
    out.push_back(ServerClientId);
    if (peer_) {
        out.push_back(*peer_);
    }
    return out;
}

void RelayNetworkLayer::SendNamedMessage(const std::string& name, Engine::ClientId to,
                                         const Engine::FastBufferWriter& payload) {
    if (!running_) {
        throw Engine::OperationError("the networking layer is not running");
    }
    // A host may address its current joiner and nobody else, itself included; a client may address
    // just the host.
    if (host_ ? (!peer_ || to != *peer_) : to != ServerClientId) {
        throw Engine::OperationError("client " + std::to_string(to) + " is not connected");
    }
    // The length travels in one byte, hence 255; OnRelayMessage refuses a length of 0.
    if (name.empty() || name.size() > 255) {
        throw Engine::OperationError("a message name has 1 to 255 bytes");
    }
    // A 4-byte name with a 10-byte payload makes 1 + 4 + 10 = 15 bytes.
    std::size_t size = 1 + name.size() + payload.Length();
    if (size > kMaxBody) {
        throw Engine::OperationError("the message " + name + " has " + std::to_string(size) +
                                     " bytes; the relay carries " + std::to_string(kMaxBody));
    }
    std::string body;
    body.reserve(size);
    body.push_back(static_cast<char>(name.size()));
    body.append(name);
    body.append(reinterpret_cast<const char*>(payload.Bytes().data()), payload.Length());
    link_->Send(std::move(body));
}

void RelayNetworkLayer::RegisterNamedMessageHandler(const std::string& name, MessageHandler handler) {
    handlers_[name] = std::move(handler);
}

void RelayNetworkLayer::UnregisterNamedMessageHandler(const std::string& name) {
    handlers_.erase(name);
}

RelayTransportStats RelayNetworkLayer::Stats() const {
    return link_ ? link_->Stats() : RelayTransportStats{};
}

Engine::ClientId RelayNetworkLayer::PeerOrHost() const {
    return host_ ? peer_.value_or(0) : ServerClientId;
}

// ---- the link's notices, on the main thread ----

void RelayNetworkLayer::OnRelayBound(std::uint32_t self) {
    // Set before the callbacks, which may ask for LocalClientId or the connected ids. A client
    // raises nothing yet; it waits until the host is reachable.
    self_ = self;
    if (host_) {
        OnServerStarted.Raise();
        OnClientConnectedCallback.Raise(ServerClientId);
    }
}

void RelayNetworkLayer::OnRelayPeerConnected(std::uint32_t peer) {
    if (host_) {
        // Id 0 stands for the host, so a joiner with that id could not be told from it.
        if (peer == 0) {
            return Engine::Log::Warning("networking layer: the relay named the host as a joiner");
        }
        peer_ = peer;
        OnClientConnectedCallback.Raise(peer);
    } else {
        peer_ = ServerClientId;
        OnClientConnectedCallback.Raise(ServerClientId);
    }
}

void RelayNetworkLayer::OnRelayPeerDisconnected(std::uint32_t peer) {
    // Notices about somebody other than the current peer are dropped: with peer_ at 7, one about 9
    // changes nothing.
    if (!peer_ || *peer_ != peer) {
        return;
    }
    // Cleared before the callback, so that a send to this peer from there is refused as not
    // connected.
    peer_.reset();
    OnClientDisconnectCallback.Raise(peer);
}

void RelayNetworkLayer::OnRelayMessage(std::uint32_t from, std::string body) {
    // The name's length, the name, the payload: anything else is refused and logged.
    if (body.empty() || static_cast<unsigned char>(body[0]) == 0 ||
        static_cast<std::size_t>(static_cast<unsigned char>(body[0])) + 1 > body.size()) {
        // A first byte of 5 needs at least 6 bytes in all, so a 4-byte body ends here.
        ++refused_;
        return Engine::Log::Warning("networking layer: refused a message without a whole name (" +
                                    std::to_string(body.size()) + " bytes)");
    }
    // Read as unsigned because char may be signed, which would turn lengths from 128 up into huge
    // sizes.
    std::size_t n = static_cast<unsigned char>(body[0]);
    std::string name = body.substr(1, n);
    auto it = handlers_.find(name);
    if (it == handlers_.end()) {
        ++refused_;
        return Engine::Log::Warning("networking layer: no handler for message '" + name + "'; dropped");
    }
    // In the 15-byte body with a 4-byte name the payload starts at offset 5 and has 10 bytes. The
    // pointer leads into `body`, which lives until this function returns.
    const auto* data = reinterpret_cast<const std::uint8_t*>(body.data()) + 1 + n;
    Engine::FastBufferReader reader(data, body.size() - 1 - n);
    MessageHandler handler = it->second;  // a copy: the handler may unregister itself
    handler(host_ ? Engine::ClientId{from} : ServerClientId, reader);
}

void RelayNetworkLayer::OnRelayPeerAway(std::uint32_t peer) {
    OnPeerAway.Raise(host_ ? Engine::ClientId{peer} : ServerClientId, false);
}

void RelayNetworkLayer::OnRelayPeerBack(std::uint32_t peer) {
    OnPeerBack.Raise(host_ ? Engine::ClientId{peer} : ServerClientId);
}

void RelayNetworkLayer::OnRelayReconnecting() {
    if (!peer_) {
        return;  // nobody to tell about yet: the host waits alone and the wait goes on
    }
    ownAway_ = true;
    OnPeerAway.Raise(PeerOrHost(), true);
}

void RelayNetworkLayer::OnRelayReconnected() {
    // Pairs with OnRelayReconnecting: if no peer was there to be told of the drop, no return is
    // announced either.
    if (ownAway_) {
        ownAway_ = false;
        OnPeerBack.Raise(PeerOrHost());
    }
}

void RelayNetworkLayer::OnRelayFailed(const std::string& text) {
    Engine::Log::Warning("networking layer: the link is gone: " + text);
    // If the link fails before binding, a client has no id yet and reports one with all bits set,
    // which cannot be mistaken for the host's 0.
    Engine::ClientId own = self_.value_or(host_ ? ServerClientId : ~Engine::ClientId{0});
    // running_ and link_ stay as they are, so a new start is refused until Shutdown has been
    // called.
    peer_.reset();
    ownAway_ = false;
    OnClientDisconnectCallback.Raise(own);
}

}  // namespace Platform::Net
