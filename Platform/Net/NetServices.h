// The Engine's service-client interfaces over double-six-services: start-up, anonymous sign-in,
// lobbies and relay allocations, all through one ServicesClient. Socket-free (the HTTP underneath
// is the platform's), so the desktop and the browser build share it.
#pragma once

#include <memory>

#include "Engine/ServiceClients.h"
#include "Platform/Net/ServicesClient.h"

namespace Platform::Net {

class NetServicesCore : public Engine::ServicesCore {
  public:
    explicit NetServicesCore(std::shared_ptr<ServicesClient> client) : client_(std::move(client)) {}
    State GetState() const override { return state_; }
    // Checks the address; the services themselves are first reached by the sign-in.
    Engine::Task<void> InitializeAsync() override;

  private:
    std::shared_ptr<ServicesClient> client_;
    State state_ = State::Uninitialized;
};

class NetAuthentication : public Engine::AuthenticationClient {
  public:
    explicit NetAuthentication(std::shared_ptr<ServicesClient> client) : client_(std::move(client)) {}
    bool IsSignedIn() const override { return client_->IsSignedIn(); }
    std::string PlayerId() const override { return client_->PlayerId(); }
    Engine::Task<void> SignInAnonymouslyAsync() override { return client_->SignInAnonymously(); }

  private:
    std::shared_ptr<ServicesClient> client_;
};

class NetLobbies : public Engine::LobbyClient {
  public:
    explicit NetLobbies(std::shared_ptr<ServicesClient> client) : client_(std::move(client)) {}
    Engine::Task<std::vector<Engine::Lobby>> QueryLobbiesAsync(Engine::QueryLobbiesOptions options) override;
    Engine::Task<Engine::Lobby> CreateLobbyAsync(std::string name, int maxPlayers,
                                                 Engine::CreateLobbyOptions options) override;
    Engine::Task<Engine::Lobby> JoinLobbyByCodeAsync(std::string lobbyCode) override;
    Engine::Task<Engine::Lobby> JoinLobbyByIdAsync(std::string lobbyId) override;
    Engine::Task<Engine::Lobby> GetLobbyAsync(std::string lobbyId) override;
    Engine::Task<void> SendHeartbeatPingAsync(std::string lobbyId) override;
    Engine::Task<Engine::Lobby> UpdateLobbyAsync(std::string lobbyId,
                                                 Engine::UpdateLobbyOptions options) override;
    Engine::Task<void> DeleteLobbyAsync(std::string lobbyId) override;
    Engine::Task<void> RemovePlayerAsync(std::string lobbyId, std::string playerId) override;

  private:
    std::shared_ptr<ServicesClient> client_;
};

class NetAllocations : public Engine::RelayAllocationClient {
  public:
    explicit NetAllocations(std::shared_ptr<ServicesClient> client) : client_(std::move(client)) {}
    Engine::Task<Engine::Allocation> CreateAllocationAsync(int maxConnections, std::string region) override;
    Engine::Task<std::string> GetJoinCodeAsync(std::string allocationId) override;
    Engine::Task<Engine::JoinAllocation> JoinAllocationAsync(std::string joinCode) override;

  private:
    std::shared_ptr<ServicesClient> client_;
};

// The lobby record of docs/services.md as the Engine's Lobby; throws Engine::OperationError when
// it is malformed. Entries the caller may not see are absent from `data`.
Engine::Lobby LobbyFromJson(const nlohmann::json& record);
nlohmann::json DataToJson(const std::map<std::string, Engine::DataObject>& data);
Engine::Allocation AllocationFromJson(const nlohmann::json& record);

}  // namespace Platform::Net
