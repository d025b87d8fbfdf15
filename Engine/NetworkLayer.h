// The two-peer networking layer: named messages between the host (which runs the server and is
// also its own local client, id 0) and one joining client, carried by the relay transport.
// Everything it reports (handlers, notifications) is called on the main thread between frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Event.h"
#include "Engine/NetBuffer.h"

namespace Engine {

using ClientId = uint64_t;

class NetworkLayer {
  public:
    // The identifier the layer gives the host's own client; a joining device addresses the host by it.
    static constexpr ClientId ServerClientId = 0;

    using MessageHandler = std::function<void(ClientId sender, FastBufferReader& payload)>;

    virtual ~NetworkLayer() = default;

    // Start with the relay data the transport holds. False when the start was refused at once (no
    // relay data, already running); a start that later fails to connect shows only as the absence
    // of the notifications.
    virtual bool StartHost() = 0;
    virtual bool StartClient() = 0;
    // Stops hosting or the client. Messages already sent are still delivered before the link
    // closes; no notification of this device's own shutdown is raised.
    virtual void Shutdown() = 0;
    // True while running as host.
    virtual bool IsServer() const = 0;
    // True while running as host or client.
    virtual bool IsListening() const = 0;
    // On the host, its own client (ServerClientId) and every connected joiner; on a client, empty.
    virtual std::vector<ClientId> ConnectedClientsIds() const = 0;

    // Sends `payload`'s bytes as the message `name` to one client, reliable and in order. Throws
    // OperationError when it cannot be queued (not running, unknown client, too large for the link).
    virtual void SendNamedMessage(const std::string& name, ClientId to, const FastBufferWriter& payload) = 0;
    // Registering a name again replaces its handler. A message whose name has no handler is logged
    // and dropped.
    virtual void RegisterNamedMessageHandler(const std::string& name, MessageHandler handler) = 0;
    virtual void UnregisterNamedMessageHandler(const std::string& name) = 0;

    // On the host: a joiner connected (also raised for the host's own client when the server
    // starts); on a client: the link to the host is up (with ServerClientId).
    Event<ClientId> OnClientConnectedCallback;
    // The other side is gone for good (left, or away for longer than the transport's resume window).
    Event<ClientId> OnClientDisconnectCallback;
    // On the host, once the server runs.
    Event<> OnServerStarted;
    // A link of the match dropped and the transport is trying to resume it: with the other side's
    // id, and `ownLink` true on the device whose own connection to the relay was lost, false on the
    // device whose peer went away. OnPeerBack when the link is resumed, with nothing lost. A drop
    // that is not resumed within the window ends with OnClientDisconnectCallback instead.
    Event<ClientId, bool> OnPeerAway;
    Event<ClientId> OnPeerBack;
    // This device's own link to the relay is gone for good (never made, refused, closed by the
    // relay, or not got back within the window), with the reason. Raised instead of a disconnect
    // notice, so that the player sees the lost connection rather than the other player's leaving.
    Event<std::string> OnTransportFailure;
};

}  // namespace Engine
