// The client of double-six-services' HTTP interface (docs/services.md): anonymous sign-in with
// the tokens it hands out, the lobby calls and the relay allocation calls. Every call runs on the
// I/O thread and completes on the main thread; a failure arrives as Engine::OperationError whose
// text the session logic classifies (see HttpClient.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Engine/Task.h"
#include "Platform/Net/HttpClient.h"
#include "Platform/Net/RelayTransport.h"

namespace Platform::Net {

class ServicesClient {
  public:
    ServicesClient(NetIo& io, ServiceAddress address);

    const ServiceAddress& Address() const { return address_; }

    // Signs in anonymously; as the same player again when an earlier sign-in of this run left a
    // session token.
    Engine::Task<void> SignInAnonymously();
    // An access token is held that the services have not refused and that has not expired.
    bool IsSignedIn() const;
    const std::string& PlayerId() const { return playerId_; }

    // Lobbies. Each answer is the lobby record as the caller may see it.
    Engine::Task<nlohmann::json> QueryLobbies(nlohmann::json query);  // the "results" list
    Engine::Task<nlohmann::json> CreateLobby(nlohmann::json request);
    Engine::Task<nlohmann::json> JoinLobbyByCode(std::string lobbyCode);
    Engine::Task<nlohmann::json> JoinLobbyById(std::string lobbyId);
    Engine::Task<nlohmann::json> GetLobby(std::string lobbyId);
    Engine::Task<void> SendHeartbeat(std::string lobbyId);
    Engine::Task<nlohmann::json> UpdateLobby(std::string lobbyId, nlohmann::json changes);
    Engine::Task<void> DeleteLobby(std::string lobbyId);
    Engine::Task<void> RemovePlayer(std::string lobbyId, std::string playerId);

    // Relay allocations.
    Engine::Task<nlohmann::json> CreateAllocation(int maxConnections, std::optional<std::string> region);
    Engine::Task<std::string> GetJoinCode(std::string allocationId);
    Engine::Task<nlohmann::json> JoinAllocation(std::string joinCode);

    // Any call; `authorized` sends the access token. A refused token (401) forgets it, so that
    // the next sign-in is a real one. Returns the JSON answer (null for an empty body).
    Engine::Task<nlohmann::json> Call(std::string method, std::string target, nlohmann::json body,
                                      bool authorized = true);

    std::chrono::milliseconds timeout{10000};

    // Calls started and not yet completed (their answers still to come from the I/O thread).
    int InFlight() const;
    // For an app that is about to end: every call in flight fails now with `reason`, so that the
    // components awaiting them finish (their frames are freed) while they still exist; later
    // calls fail at once. Main thread only, before the I/O thread stops.
    void AbandonCalls(const std::string& reason);

  private:
    struct Outcome {
        std::string error;
        HttpResponse response;
    };
    struct Pending {
        std::map<std::uint64_t, Engine::Completion<Outcome>> calls;
        std::uint64_t next = 0;
        std::string abandoned;  // not empty once the calls were abandoned
    };

    NetIo& io_;
    ServiceAddress address_;
    std::string playerId_;
    std::string accessToken_;
    std::string sessionToken_;
    std::chrono::steady_clock::time_point expires_{};
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

// The relay data of an allocation answer (created or joined, the joiner's with the host's connection
// data); throws Engine::OperationError when a field is missing or malformed.
RelayEndpoint RelayEndpointOf(const nlohmann::json& allocation, bool isHost);

}  // namespace Platform::Net
