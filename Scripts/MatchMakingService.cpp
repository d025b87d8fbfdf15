/*
 * Finds, creates, joins, keeps alive and leaves one lobby at a time, with a relay join code
 * carried in the lobby's data. Creating and joining store the result in _currentLobby, pass the
 * relay data to the transport and start detached loops that depend on that lobby. The state can
 * change while a coroutine is suspended, so _generation tells a create or join that its session
 * was left, and cancellation flags tell the loops. LeaveLobby withdraws from the service, whereas
 * ResetStatics only drops local state and shuts the transport down.
 */
#include "Scripts/MatchMakingService.h"

#include "Engine/Log.h"
#include "Engine/OnlineServices.h"
#include "Scripts/AuthenticationService.h"

using Engine::OperationError;
using Engine::Task;

std::weak_ptr<Engine::RelayTransport> MatchmakingService::_transport;
std::optional<Engine::Lobby> MatchmakingService::_currentLobby;
std::shared_ptr<CancellationFlag> MatchmakingService::_heartbeatSource;
std::string MatchmakingService::_leavingLobbyId;
std::shared_ptr<CancellationFlag> MatchmakingService::_updateLobbySource;
uint64_t MatchmakingService::_generation = 0;
Engine::Event<const Engine::Lobby&> MatchmakingService::CurrentLobbyRefreshed;

namespace {
// Throws instead of returning null, so a calling coroutine fails through its task and needs no
// null test of its own.
Engine::OnlineServices& Services() {
    Engine::OnlineServices* s = Engine::OnlineServices::Current();
    if (!s) {
        throw OperationError("the online services are not available in this build");
    }
    return *s;
}

Engine::LobbyClient& Lobbies() {
    auto& s = Services();
    if (!s.lobbies) {
        throw OperationError("the lobby service is not available in this build");
    }
    return *s.lobbies;
}

Engine::RelayAllocationClient& Relay() {
    auto& s = Services();
    if (!s.relay) {
        throw OperationError("the relay allocation service is not available in this build");
    }
    return *s.relay;
}

}  // namespace

// The weak pointer caches the transport without keeping it alive; once it has expired, the
// transport is looked up again in the current online services. The result is null when neither
// source has one, so callers must test it.
std::shared_ptr<Engine::RelayTransport> MatchmakingService::Transport() {
    if (auto t = _transport.lock()) {
        return t;
    }
    Engine::OnlineServices* s = Engine::OnlineServices::Current();
    if (s && s->transport) {
        _transport = s->transport;
        return s->transport;
    }
    return nullptr;
}

// The version filter compares index N1, the index under which CreateLobbyWithAllocation publishes
// "v" as public data. The two must change together, or lobbies of the same version no longer
// match.
Task<std::vector<Engine::Lobby>> MatchmakingService::GetLobbies(std::string version) {
    Engine::QueryLobbiesOptions query;
    query.count = 1;
    query.filters = {
        {Engine::QueryFilter::Field::AvailableSlots, "1", Engine::QueryFilter::Op::EQ},
        {Engine::QueryFilter::Field::IsLocked, "0", Engine::QueryFilter::Op::EQ},
        {Engine::QueryFilter::Field::N1, version, Engine::QueryFilter::Op::EQ},
    };
    co_return co_await Lobbies().QueryLobbiesAsync(std::move(query));
}

Task<std::string> MatchmakingService::CreateLobbyWithAllocation(std::string version, bool isLan) {
    // Taken before the first wait and compared after the lobby is made. If it is 4 here and
    // LeaveLobby runs meanwhile, _generation is 5 on return and the new lobby is given up.
    const uint64_t generation = _generation;
    Engine::Allocation allocation = co_await Relay().CreateAllocationAsync(2);
    std::string joinCode = co_await Relay().GetJoinCodeAsync(allocation.allocationId);

    Engine::CreateLobbyOptions options;
    // A LAN lobby is private, and its joiner enters by lobby code, the path
    // JoinLobbyWithAllocation takes for isLan.
    options.isPrivate = isLan;
    // Only members can read the relay join code, so a joiner has to enter the lobby before it can
    // reach the allocation. The version is public because the query has to filter on it.
    options.data["j"] = {joinCode, Engine::DataVisibility::Member, Engine::DataIndex::None};
    options.data["v"] = {version, Engine::DataVisibility::Public, Engine::DataIndex::N1};
    Engine::Lobby created = co_await Lobbies().CreateLobbyAsync("Match", 2, std::move(options));
    if (generation != _generation) {
        // Left while it was being made: it must not become the current lobby of a later session
        // nor wait for nobody.
        Engine::Forget(GiveUp(created, true));
        throw OperationError("the lobby was left while it was being created");
    }
    // Stored before the transport is looked up, so that if no transport exists and this throws,
    // LeaveLobby still knows which lobby to delete.
    _currentLobby = std::move(created);

    if (auto transport = Transport()) {
        transport->SetHostRelayData(Engine::RelayDataOf(allocation));
    } else {
        throw OperationError("no relay transport exists to take the relay data");
    }
    Engine::Forget(Heartbeat());
    Engine::Forget(PeriodicallyRefreshLobby());
    co_return _currentLobby ? _currentLobby->lobbyCode : std::string();
}

Task<void> MatchmakingService::JoinLobbyWithAllocation(bool isLan, std::string lobbyId,
                                                       std::string lobbyCode) {
    const uint64_t generation = _generation;
    Engine::Lobby joined;
    if (isLan) {
        joined = co_await Lobbies().JoinLobbyByCodeAsync(lobbyCode);
    } else {
        joined = co_await Lobbies().JoinLobbyByIdAsync(lobbyId);
    }
    // A lobby joined for a session already left never became current, so LeaveLobby could not have
    // withdrawn from it; GiveUp does so here.
    if (generation != _generation) {
        Engine::Forget(GiveUp(joined, false));
        throw OperationError("the lobby was left while it was being joined");
    }
    _currentLobby = std::move(joined);
    auto entry = _currentLobby->data.find("j");
    if (entry == _currentLobby->data.end()) {
        throw OperationError("the lobby holds no relay join code");
    }
    Engine::JoinAllocation allocation = co_await Relay().JoinAllocationAsync(entry->second.value);
    // No GiveUp is needed at this point: the lobby was already current during this wait, so
    // LeaveLobby could withdraw from it itself.
    if (generation != _generation) {
        throw OperationError("the lobby was left while its relay allocation was being joined");
    }
    Engine::RelayServerData data = Engine::RelayDataOf(allocation);
    data.hostConnectionData = allocation.hostConnectionData;
    if (auto transport = Transport()) {
        transport->SetClientRelayData(data);
    } else {
        throw OperationError("no relay transport exists to take the relay data");
    }
    // A joiner only refreshes; the heartbeat is started by the creator, or by ResumeHeartbeat for
    // the lobby's host.
    Engine::Forget(PeriodicallyRefreshLobby());
}

namespace {
// A loop's pause between calls; false when the app ends meanwhile (the loop then ends quietly).
Task<bool> Pause(Engine::Scheduler* clock, double seconds) {
    try {
        co_await Engine::DelaySeconds(clock, seconds);
    } catch (const Engine::WaitDropped&) {
        co_return false;
    }
    co_return true;
}
}  // namespace

// Each loop tests its own flag: a new loop stops the one before, so that a lobby created after an
// earlier one never has two heartbeats or refreshes running.
Task<void> MatchmakingService::Heartbeat() {
    auto flag = std::make_shared<CancellationFlag>();
    if (_heartbeatSource) {
        _heartbeatSource->Cancel();
    }
    // The old loop holds its own pointer to its cancelled flag, so replacing the shared one does
    // not revive it. It stops when it next tests its condition.
    _heartbeatSource = flag;
    Engine::Scheduler* clock = Services().scheduler;
    while (!flag->stopRequested && _currentLobby) {
        // The ping comes before the pause, so every start of the loop sends one at once, which
        // ResumeHeartbeat relies on.
        co_await Lobbies().SendHeartbeatPingAsync(_currentLobby->id);
        if (!co_await Pause(clock, HeartbeatInterval)) {
            co_return;
        }
    }
}

Task<void> MatchmakingService::PeriodicallyRefreshLobby() {
    auto flag = std::make_shared<CancellationFlag>();
    if (_updateLobbySource) {
        _updateLobbySource->Cancel();
    }
    _updateLobbySource = flag;
    Engine::Scheduler* clock = Services().scheduler;
    // The lobby has just been fetched by the create or join, so the first refresh waits one
    // interval, unlike the heartbeat.
    if (!co_await Pause(clock, LobbyRefreshRate)) {
        co_return;
    }
    while (!flag->stopRequested && _currentLobby) {
        Engine::Lobby lobby = co_await Lobbies().GetLobbyAsync(_currentLobby->id);
        // A refresh that was under way when the lobby was left must not bring it back.
        if (flag->stopRequested || !_currentLobby) {
            break;
        }
        _currentLobby = lobby;
        // The handlers get the local copy, so one that leaves or resets the current lobby does not
        // destroy the object it is reading.
        CurrentLobbyRefreshed.Raise(lobby);
        if (!co_await Pause(clock, LobbyRefreshRate)) {
            co_return;
        }
    }
}

// Locking takes the lobby out of GetLobbies' results, which ask for unlocked ones. A missing
// current lobby takes the same logged path as a service failure.
Task<void> MatchmakingService::LockLobby() {
    std::string failure;
    try {
        if (!_currentLobby) {
            throw OperationError("there is no current lobby");
        }
        Engine::UpdateLobbyOptions update;
        update.isLocked = true;
        (void)co_await Lobbies().UpdateLobbyAsync(_currentLobby->id, update);
    } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) {
            failure = "unknown failure";
        }
    }
    if (!failure.empty()) {
        Engine::Log::Warning("Failed closing lobby: " + failure);
    }
}

Task<void> MatchmakingService::ReopenLobby() {
    std::string failure;
    try {
        if (!_currentLobby) {
            throw OperationError("there is no current lobby");
        }
        // A copy, because _currentLobby may be replaced or reset during the waits below.
        const std::string lobbyId = _currentLobby->id;
        // Fetched afresh, so that the removals go by the service's present player list and not by
        // the last refresh.
        Engine::Lobby lobby = co_await Lobbies().GetLobbyAsync(lobbyId);
        for (const Engine::LobbyPlayer& player : lobby.players) {
            if (player.id != lobby.hostId) {
                co_await Lobbies().RemovePlayerAsync(lobbyId, player.id);
            }
        }
        // The lock is lifted only after the removals succeed; a failed removal jumps to the catch
        // and leaves the lobby locked.
        Engine::UpdateLobbyOptions update;
        update.isLocked = false;
        (void)co_await Lobbies().UpdateLobbyAsync(lobbyId, update);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        Engine::Log::Warning("Failed opening the lobby again: " + failure);
    }
}

void MatchmakingService::ResumeHeartbeat() {
    if (_currentLobby && _currentLobby->hostId == Authentication::PlayerId()) {
        Engine::Forget(Heartbeat());
    }
}

// The lobby is taken by value because the callers detach this task and then throw, which ends the
// life of their own lobby object.
Task<void> MatchmakingService::GiveUp(Engine::Lobby lobby, bool host) {
    try {
        if (host) {
            co_await Lobbies().DeleteLobbyAsync(lobby.id);
        } else {
            co_await Lobbies().RemovePlayerAsync(lobby.id, Authentication::PlayerId());
        }
    } catch (const std::exception& e) {
        Engine::Log::Warning(std::string("a lobby left while it was being made or joined stays: ") +
                             e.what());
    }
}

Task<void> MatchmakingService::LeaveLobby() {
    // Raised even when there is no current lobby, since a create or join may still be under way
    // and must notice the leave.
    ++_generation;
    if (_heartbeatSource) {
        _heartbeatSource->Cancel();
    }
    if (_updateLobbySource) {
        _updateLobbySource->Cancel();
    }
    if (!_currentLobby || _currentLobby->id == _leavingLobbyId) {
        co_return;  // none, or its leave is under way (Back and the disconnection both leave)
    }
    const std::string lobbyId = _currentLobby->id;
    _leavingLobbyId = lobbyId;
    // The role and identifier are read before the wait, after which _currentLobby may be another
    // lobby or none.
    const bool host = _currentLobby->hostId == Authentication::PlayerId();
    std::string failure;
    bool failed = false;
    try {
        if (host) {
            co_await Lobbies().DeleteLobbyAsync(lobbyId);
        } else {
            co_await Lobbies().RemovePlayerAsync(lobbyId, Authentication::PlayerId());
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    // ResetStatics may have cleared this meanwhile and a later leave may have set it again, so
    // only this call's own mark is removed.
    if (_leavingLobbyId == lobbyId) {
        _leavingLobbyId.clear();
    }
    if (failed) {
        Engine::Log::Warning(failure);
    }
    // Only the lobby that was left: one created or joined meanwhile stays.
    if (_currentLobby && _currentLobby->id == lobbyId) {
        _currentLobby.reset();
    }
}

// Sends nothing to the lobby service. The loops find no current lobby at their next test and end.
void MatchmakingService::ResetStatics() {
    ++_generation;
    if (auto transport = Transport()) {
        transport->Shutdown();
    }
    _transport.reset();
    _currentLobby.reset();
    _leavingLobbyId.clear();
}

// The count dates from the last create, join or refresh, so it can lag behind the service.
int MatchmakingService::GetAvailableSlots() {
    return _currentLobby ? _currentLobby->availableSlots : -1;
}
