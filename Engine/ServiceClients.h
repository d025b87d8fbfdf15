// Clients of the hosted services (docs/services.md): start-up, anonymous sign-in, lobbies and relay
// allocations. Every operation returns at once; its Task completes on the main thread. A failure
// is an OperationError whose what() is the service's message text (the answer's "detail"); a
// service that cannot be reached fails with a text containing "destination host"; a refused token
// with the service's text, which contains "unauthorized" and "authentication".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Engine/RelayTransport.h"
#include "Engine/Task.h"

namespace Engine {

// --- Start-up ---

class ServicesCore {
  public:
    enum class State { Uninitialized, Initializing, Initialized };
    virtual ~ServicesCore() = default;
    virtual State GetState() const = 0;
    // Default options: the services address of the build's settings.
    virtual Task<void> InitializeAsync() = 0;
};

// --- Anonymous sign-in ---

class AuthenticationClient {
  public:
    virtual ~AuthenticationClient() = default;
    // True while a player is signed in with an access token that the services have not refused
    // and that has not expired; after a refusal ("unauthorized") it is false until the next sign-in.
    virtual bool IsSignedIn() const = 0;
    // The signed-in player's identifier; empty before the first sign-in.
    virtual std::string PlayerId() const = 0;
    // Signs in as a new player, or renews the earlier player of this run.
    virtual Task<void> SignInAnonymouslyAsync() = 0;
};

// --- Lobbies ---

enum class DataVisibility { Public, Member, Private };

// One of the lobby service's indexed fields, S1..S5 (text) and N1..N5 (numeric).
enum class DataIndex { None, S1, S2, S3, S4, S5, N1, N2, N3, N4, N5 };

struct DataObject {
    std::string value;
    DataVisibility visibility = DataVisibility::Public;
    DataIndex index = DataIndex::None;
};

struct LobbyPlayer {
    std::string id;
    std::map<std::string, DataObject> data;
};

struct Lobby {
    std::string id;
    std::string lobbyCode;  // empty when the caller may not see it
    std::string name;
    int maxPlayers = 0;
    int availableSlots = 0;
    bool isPrivate = false;
    bool isLocked = false;
    std::string hostId;
    std::vector<LobbyPlayer> players;
    std::map<std::string, DataObject> data;  // the entries the caller may see
};

struct QueryFilter {
    enum class Field { AvailableSlots, MaxPlayers, IsLocked, Name, S1, S2, S3, S4, S5, N1, N2, N3, N4, N5 };
    enum class Op { EQ, NE, LT, LE, GT, GE };
    Field field = Field::AvailableSlots;
    std::string value;
    Op op = Op::EQ;
};

struct QueryLobbiesOptions {
    int count = 10;
    std::vector<QueryFilter> filters;
};

struct CreateLobbyOptions {
    bool isPrivate = false;
    bool isLocked = false;
    std::map<std::string, DataObject> data;
};

struct UpdateLobbyOptions {
    std::optional<bool> isLocked;
};

class LobbyClient {
  public:
    virtual ~LobbyClient() = default;
    // Lobbies matching every filter, oldest first, at most `count`.
    virtual Task<std::vector<Lobby>> QueryLobbiesAsync(QueryLobbiesOptions options) = 0;
    virtual Task<Lobby> CreateLobbyAsync(std::string name, int maxPlayers, CreateLobbyOptions options) = 0;
    virtual Task<Lobby> JoinLobbyByCodeAsync(std::string lobbyCode) = 0;
    virtual Task<Lobby> JoinLobbyByIdAsync(std::string lobbyId) = 0;
    virtual Task<Lobby> GetLobbyAsync(std::string lobbyId) = 0;
    virtual Task<void> SendHeartbeatPingAsync(std::string lobbyId) = 0;
    virtual Task<Lobby> UpdateLobbyAsync(std::string lobbyId, UpdateLobbyOptions options) = 0;
    virtual Task<void> DeleteLobbyAsync(std::string lobbyId) = 0;
    virtual Task<void> RemovePlayerAsync(std::string lobbyId, std::string playerId) = 0;
};

// --- Relay allocations ---

// An allocation: its identifier and region, and the relay data a transport binds with (a page
// served over https may reach the relay only through the TLS front it names, so its flag and
// address go along). A joined allocation also holds the host's connection data.
struct Allocation : RelayServerData {
    std::string allocationId;
    std::string region;
};
using JoinAllocation = Allocation;

// The relay data a transport binds with for this allocation.
inline const RelayServerData& RelayDataOf(const Allocation& a) {
    return a;
}

class RelayAllocationClient {
  public:
    virtual ~RelayAllocationClient() = default;
    // `region` empty: the service chooses.
    virtual Task<Allocation> CreateAllocationAsync(int maxConnections, std::string region = {}) = 0;
    virtual Task<std::string> GetJoinCodeAsync(std::string allocationId) = 0;
    virtual Task<JoinAllocation> JoinAllocationAsync(std::string joinCode) = 0;
};

}  // namespace Engine
