// In-process stand-ins for the networking layer, the relay transport and the hosted services, with
// a log of every call, scripted failures and operations held until a test releases them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Engine/NetworkLayer.h"
#include "Engine/OnlineServices.h"
#include "Engine/RelayTransport.h"
#include "Engine/ServiceClients.h"
#include "Engine/Task.h"
#include "Scripts/MyNetworkManagerBase.h"

namespace Fakes {

// One send as the layer took it. Tests compare these entries, or feed the bytes to Deliver of
// another Network to play the wire between two devices.
struct SentMessage {
    std::string name;
    Engine::ClientId to;
    std::vector<uint8_t> bytes;
};

// Nothing travels by itself here: sends pile up in `sent`, and a test plays the other side through
// Connect and Deliver. `calls` logs only starts and shutdowns, not sends or handler changes.
class Network : public Engine::NetworkLayer {
  public:
    bool StartHost() override {
        calls.push_back("startHost");
        server = listening = true;
        // The flags and the client list are set before the events are raised, so a handler that
        // asks IsServer or ConnectedClientsIds, or sends at once, finds a running host that counts
        // itself as connected.
        clients = {ServerClientId};
        OnServerStarted.Raise();
        OnClientConnectedCallback.Raise(ServerClientId);
        return true;
    }
    bool StartClient() override {
        calls.push_back("startClient");
        // A client only begins to listen; no event is raised and no id is added. The connection
        // itself comes when the test calls Connect.
        listening = true;
        server = false;
        return true;
    }
    void Shutdown() override {
        calls.push_back("shutdown");
        server = listening = false;
        // Handlers and the log of sent messages outlive a shutdown, so a test can still read what
        // was sent, and Deliver still reaches a handler that was not unregistered.
        clients.clear();
    }
    bool IsServer() const override { return server; }
    bool IsListening() const override { return listening; }
    std::vector<Engine::ClientId> ConnectedClientsIds() const override { return clients; }
    void SendNamedMessage(const std::string& name, Engine::ClientId to,
                          const Engine::FastBufferWriter& payload) override {
        // The check comes before the log, so `sent` holds only messages given to a running layer.
        // Before a start or after Shutdown the caller gets the exception.
        if (!listening) {
            throw Engine::OperationError("the networking layer is not running");
        }
        sent.push_back({name, to, payload.Bytes()});
    }
    void RegisterNamedMessageHandler(const std::string& name, MessageHandler handler) override {
        // Registering a name again replaces its earlier handler; there is one per name.
        handlers[name] = std::move(handler);
    }
    void UnregisterNamedMessageHandler(const std::string& name) override { handlers.erase(name); }

    // A client connects (on the host, the connected list grows first, as the real layer's does).
    void Connect(Engine::ClientId id) {
        clients.push_back(id);
        OnClientConnectedCallback.Raise(id);
    }
    // A message arrives from `from`; false when no handler takes its name.
    bool Deliver(const std::string& name, const std::vector<uint8_t>& bytes, Engine::ClientId from = 1) {
        auto it = handlers.find(name);
        if (it == handlers.end()) {
            return false;
        }
        Engine::FastBufferReader reader(bytes);
        // The handler is copied out of the map because it may unregister or replace its own name
        // while it runs. Called through the iterator, it could be destroyed in the middle of its
        // own call.
        auto handler = it->second;
        handler(from, reader);
        return true;
    }
    // Names in the order of sending, repeats included, for tests that care about the sequence and
    // not the payloads.
    std::vector<std::string> SentNames() const {
        std::vector<std::string> names;
        for (const auto& m : sent) {
            names.push_back(m.name);
        }
        return names;
    }

    bool server = false, listening = false;
    std::vector<Engine::ClientId> clients;
    std::vector<SentMessage> sent;
    std::map<std::string, MessageHandler> handlers;
    std::vector<std::string> calls;
};

// Both setters write the same `data`, so only `calls` tells whether the host's or the client's way
// was taken. Shutdown is logged and leaves `data` in place.
class Transport : public Engine::RelayTransport {
  public:
    void SetHostRelayData(const Engine::RelayServerData& d) override {
        calls.push_back("hostData");
        data = d;
    }
    void SetClientRelayData(const Engine::RelayServerData& d) override {
        calls.push_back("clientData");
        data = d;
    }
    void Shutdown() override { calls.push_back("shutdown"); }
    Engine::RelayServerData data;
    std::vector<std::string> calls;
};

// The start-up, sign-in, lobby and relay allocation services in one object.
class Services : public Engine::ServicesCore,
                 public Engine::AuthenticationClient,
                 public Engine::LobbyClient,
                 public Engine::RelayAllocationClient {
  public:
    // --- scripting ---
    // The next call of `op` fails with `text` (queued: one failure per call).
    void Fail(const std::string& op, const std::string& text) { failures[op].push_back(text); }
    // Calls of `op` wait until Release.
    void Hold(const std::string& op) { held.insert(op); }
    void Release(const std::string& op) {
        // The hold is lifted and the waiting list moved out before any call is completed. A
        // completed operation may call the same `op` again; that call must pass Step freely and
        // must not touch the list being walked.
        held.erase(op);
        auto waiting = std::move(pending[op]);
        pending.erase(op);
        for (auto& c : waiting) {
            c.SetResult(true);
        }
    }
    // Fails every held call (so that no operation is left waiting when a test ends).
    void FailHeld(const std::string& text = "the test ended") {
        // All holds go too, so an operation started in reaction to the error does not wait in its
        // turn. The list is moved out first for the same reason as in Release.
        held.clear();
        auto all = std::move(pending);
        pending.clear();
        for (auto& [op, list] : all) {
            for (auto& c : list) {
                c.SetError(text);
            }
        }
    }
    // Counts calls as they enter Step, so failed and still held ones are included.
    int Count(const std::string& op) const {
        int n = 0;
        for (const auto& c : calls) {
            n += c == op ? 1 : 0;
        }
        return n;
    }

    // --- Start-up and sign-in ---
    State GetState() const override { return state; }
    Engine::Task<void> InitializeAsync() override {
        // Visible to a test while "init" is held. When "init" is scripted to fail, the line after
        // the await is not reached and the state stays Initializing.
        state = State::Initializing;
        co_await Step("init");
        state = State::Initialized;
    }
    bool IsSignedIn() const override { return signedIn; }
    std::string PlayerId() const override { return playerId; }
    Engine::Task<void> SignInAnonymouslyAsync() override {
        co_await Step("signIn");
        signedIn = true;
        // The number counts attempts, not successes: after one failed sign-in the next one that
        // succeeds gives "player-2". A second sign-in is thus told from the first by its id.
        playerId = "player-" + std::to_string(Count("signIn"));
    }

    // --- Lobbies ---
    Engine::Task<std::vector<Engine::Lobby>> QueryLobbiesAsync(Engine::QueryLobbiesOptions options) override {
        // Arguments are recorded before the step, here and in the calls below, so a test can read
        // them while the call is held or after it failed.
        lastQuery = options;
        co_await Step("query");
        co_return queryResults;
    }
    Engine::Task<Engine::Lobby> CreateLobbyAsync(std::string name, int maxPlayers,
                                                 Engine::CreateLobbyOptions options) override {
        co_await Step("createLobby");
        // The lobby is built after the step, so a failed creation leaves `lastCreate` untouched.
        Engine::Lobby l;
        l.id = "lobby-1";
        l.lobbyCode = "GSXUEW";
        l.name = name;
        l.maxPlayers = maxPlayers;
        // The host takes one place itself: with maxPlayers 2 one slot is left.
        l.availableSlots = maxPlayers - 1;
        l.isPrivate = options.isPrivate;
        l.hostId = playerId;
        l.data = options.data;
        lastCreate = l;
        co_return l;
    }
    Engine::Task<Engine::Lobby> JoinLobbyByCodeAsync(std::string lobbyCode) override {
        lastJoinKey = lobbyCode;
        co_await Step("joinByCode");
        co_return JoinedLobby();
    }
    Engine::Task<Engine::Lobby> JoinLobbyByIdAsync(std::string lobbyId) override {
        lastJoinKey = lobbyId;
        co_await Step("joinById");
        co_return JoinedLobby();
    }
    Engine::Task<Engine::Lobby> GetLobbyAsync(std::string lobbyId) override {
        co_await Step("getLobby");
        // The id decides whose lobby is refreshed: the one created here, or else the one joined.
        // The slots are then overwritten in both cases, so setting `refreshedSlots` to 0 makes a
        // two-player lobby look full at the next poll.
        Engine::Lobby l = lastCreate.id == lobbyId ? lastCreate : JoinedLobby();
        l.availableSlots = refreshedSlots;
        co_return l;
    }
    Engine::Task<void> SendHeartbeatPingAsync(std::string) override { co_await Step("heartbeat"); }
    Engine::Task<Engine::Lobby> UpdateLobbyAsync(std::string, Engine::UpdateLobbyOptions options) override {
        co_await Step("updateLobby");
        Engine::Lobby l = lastCreate;
        // The change goes into the returned copy only; `lastCreate` stays as created. Options
        // without isLocked give an unlocked lobby.
        l.isLocked = options.isLocked.value_or(false);
        co_return l;
    }
    Engine::Task<void> DeleteLobbyAsync(std::string) override { co_await Step("deleteLobby"); }
    Engine::Task<void> RemovePlayerAsync(std::string, std::string player) override {
        removedPlayer = player;
        co_await Step("removePlayer");
    }

    // --- Relay allocations ---
    Engine::Task<Engine::Allocation> CreateAllocationAsync(int maxConnections, std::string region) override {
        lastMaxConnections = maxConnections;
        lastRegion = region;
        co_await Step("createAllocation");
        co_return Alloc();
    }
    Engine::Task<std::string> GetJoinCodeAsync(std::string) override {
        co_await Step("joinCode");
        co_return std::string("K7Q2MZ");
    }
    Engine::Task<Engine::JoinAllocation> JoinAllocationAsync(std::string joinCode) override {
        lastJoinCode = joinCode;
        co_await Step("joinAllocation");
        Engine::JoinAllocation j;
        // Fills only the base part of `j`. The host's connection data set next differs from the
        // joiner's own {6, 7}, so a test can see if the two are swapped.
        static_cast<Engine::Allocation&>(j) = Alloc();
        j.hostConnectionData = {9, 9};
        co_return j;
    }

    Engine::Lobby JoinedLobby() const {
        Engine::Lobby l;
        l.id = "lobby-9";
        l.lobbyCode = "HOSTED";
        l.hostId = "host-player";
        l.maxPlayers = 2;
        l.availableSlots = 0;
        // The code equals the one GetJoinCodeAsync returns. With the flag off the entry is absent
        // altogether, which is the case of a lobby without a relay code.
        if (joinedHasJoinCode) {
            l.data["j"] = {"K7Q2MZ", Engine::DataVisibility::Member, Engine::DataIndex::None};
        }
        return l;
    }
    Engine::Allocation Alloc() const {
        Engine::Allocation a;
        a.allocationId = "alloc-1";
        a.allocationIdBytes = {1, 2, 3};
        a.key = {4, 5};
        a.connectionData = {6, 7};
        // The address is read at each call, so a change to `relayServer` shows in the next
        // allocation.
        a.host = relayServer.host;
        a.port = relayServer.port;
        a.path = relayServer.path;
        a.isSecure = relayServer.secure;
        a.url = relayServer.url;
        return a;
    }

    // The relay server every allocation names.
    struct RelayAddress {
        std::string host;
        uint16_t port = 0;
        std::string path;
        bool secure = false;
        std::string url;
    };
    RelayAddress relayServer{"127.0.0.1", 8080, "/relay", false, ""};
    State state = State::Uninitialized;
    bool signedIn = false;
    std::string playerId;
    std::vector<Engine::Lobby> queryResults;
    bool joinedHasJoinCode = true;
    int refreshedSlots = 1;
    Engine::QueryLobbiesOptions lastQuery;
    Engine::Lobby lastCreate;
    std::string lastJoinKey, lastJoinCode, removedPlayer, lastRegion;
    int lastMaxConnections = 0;
    std::vector<std::string> calls;
    std::map<std::string, std::deque<std::string>> failures;
    std::set<std::string> held;
    std::map<std::string, std::vector<Engine::Completion<bool>>> pending;

  private:
    // Logs the call, then fails, waits or goes on as scripted. A refused token ends the sign-in.
    Engine::Task<void> Step(std::string op) {
        // Logged before the outcome is decided, so Count sees the call whatever follows. A
        // scripted failure goes before a hold: an `op` with both throws at once and does not wait.
        calls.push_back(op);
        auto f = failures.find(op);
        if (f != failures.end() && !f->second.empty()) {
            std::string text = f->second.front();
            // Taken off the queue before the throw: two queued texts fail two calls and the third
            // goes on.
            f->second.pop_front();
            if (MyNetworkManagerBase::Mentions(text, "unauthorized")) {
                signedIn = false;
            }
            throw Engine::OperationError(text);
        }
        if (held.count(op)) {
            Engine::Completion<bool> c;
            // Queued before it is awaited, since Release and FailHeld can only reach completions
            // they find in `pending`.
            pending[op].push_back(c);
            co_await c;
        }
    }
};

}  // namespace Fakes
