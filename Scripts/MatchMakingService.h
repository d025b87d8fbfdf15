// The client of the lobby and relay allocation services: finds, creates, joins, keeps alive,
// locks and leaves the one current lobby, and hands the relay data to the relay transport.
// A static class: one current lobby per app. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Event.h"
#include "Engine/RelayTransport.h"
#include "Engine/ServiceClients.h"
#include "Engine/Task.h"

// A stop request for one service loop.
struct CancellationFlag {
    bool stopRequested = false;
    void Cancel() { stopRequested = true; }
};

class MatchmakingService {
  public:
    MatchmakingService() = delete;

    static constexpr int HeartbeatInterval = 15;  // seconds between heartbeats of a hosted lobby
    static constexpr int LobbyRefreshRate = 2;    // seconds between refreshes of the current lobby

    // Open public lobbies of this version with one free slot (at most one).
    static Engine::Task<std::vector<Engine::Lobby>> GetLobbies(std::string version);
    // Creates a relay allocation and a lobby carrying its join code; returns the lobby code.
    static Engine::Task<std::string> CreateLobbyWithAllocation(std::string version, bool isLan);
    // Joins by lobby code (isLan) or by identifier, then the host's relay allocation.
    static Engine::Task<void> JoinLobbyWithAllocation(bool isLan, std::string lobbyId, std::string lobbyCode);
    // Failures are logged, not passed on.
    static Engine::Task<void> LockLobby();
    static Engine::Task<void> LeaveLobby();
    // The host takes its lobby back to waiting for a player: players other than the host are
    // removed and the lock is lifted. Failures are logged, not passed on.
    static Engine::Task<void> ReopenLobby();
    // The host's heartbeat loop starts again with a heartbeat at once (after the app was away).
    static void ResumeHeartbeat();
    // Shuts the transport down and forgets it and the current lobby. Immediate.
    static void ResetStatics();
    // Available slots of the current lobby; -1 without one.
    static int GetAvailableSlots();

    static Engine::Event<const Engine::Lobby&> CurrentLobbyRefreshed;

    // For tests and traces: the current lobby, if any.
    static const std::optional<Engine::Lobby>& CurrentLobby() { return _currentLobby; }

  private:
    static Engine::Task<void> Heartbeat();
    static Engine::Task<void> PeriodicallyRefreshLobby();
    static std::shared_ptr<Engine::RelayTransport> Transport();
    // Deletes (host) or leaves a lobby that was made or joined for a session left meanwhile.
    static Engine::Task<void> GiveUp(Engine::Lobby lobby, bool host);

    static std::weak_ptr<Engine::RelayTransport> _transport;
    static std::optional<Engine::Lobby> _currentLobby;
    static std::shared_ptr<CancellationFlag> _heartbeatSource;
    // The lobby whose delete or leave is under way: a second leave meanwhile sends nothing.
    static std::string _leavingLobbyId;
    static std::shared_ptr<CancellationFlag> _updateLobbySource;
    // Bumped whenever the lobby is left or the state reset: a create or join that began before
    // stores nothing when it completes.
    static uint64_t _generation;
};
