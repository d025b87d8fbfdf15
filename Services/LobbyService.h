#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "LobbyRecord.h"
#include "Requests.h"
#include "Store.h"

namespace ds::services {

// How many lobbies may exist at once by one host and from one source address (0: no cap).
struct LobbyCaps {
    std::size_t perPlayer = 0;
    std::size_t perSource = 0;
};

// Lobbies kept in a Store, so that every instance sharing the store sees the same ones. A lobby's
// key lives for the lobby timeout and each host heartbeat renews it: a lobby whose host went
// quiet disappears everywhere at once. Every call is made on behalf of a signed-in player and
// answers the lobby as that player may see it.
class LobbyService {
  public:
    LobbyService(Store& store, Millis lobbyTimeout, LobbyCaps caps = {});
    ~LobbyService();

    // source: where the caller is, as the limits per address name it (the cap per source counts it).
    nlohmann::json Create(const std::string& caller, const CreateLobbyRequest& request,
                          const std::string& source = "");
    // Reads the index set that holds every possible match in creation order, and the records
    // in it only until the answer is whole.
    nlohmann::json Query(const std::string& caller, const QueryRequest& request);
    nlohmann::json JoinByCode(const std::string& caller, const JoinRequest& request);
    nlohmann::json JoinById(const std::string& caller, const std::string& lobbyId,
                            const JoinRequest& request);
    nlohmann::json Get(const std::string& caller, const std::string& lobbyId);
    // Get's answer as JSON text. Lobbies are refreshed by both players every few seconds and
    // seldom change: the text is kept with the record it came from and answered again while the
    // stored record is the same.
    std::string GetText(const std::string& caller, const std::string& lobbyId);
    void Heartbeat(const std::string& caller, const std::string& lobbyId);
    nlohmann::json Update(const std::string& caller, const std::string& lobbyId,
                          const UpdateLobbyRequest& request);
    void Delete(const std::string& caller, const std::string& lobbyId);
    void RemovePlayer(const std::string& caller, const std::string& lobbyId, const std::string& playerId);

    // Forgets lobbies that expired (reading only those whose time is up) and returns how many
    // lobbies exist. Every kFullSweepEvery-th call (the first among them) reads every lobby and
    // rebuilds the index sets from the records, which repairs what writers on several instances
    // at once, or a writer that stopped half-way, left.
    std::size_t Sweep();
    static constexpr std::uint64_t kFullSweepEvery = 30;
    std::size_t OpenLobbies();

  private:
    nlohmann::json Join(const std::string& caller, const std::string& lobbyId, bool byCode,
                        const DataMap& playerData);
    // Counts the new lobby against its host's and its source's caps; throws 429 (and lets go of
    // its code) when either is full.
    void Hold(const Lobby& lobby);
    void Forget(const Lobby& lobby);
    // Takes a lobby whose record is gone out of the sets where this instance last saw it.
    void ForgetExpired(const std::string& id);
    void ExpiredSweep();
    void FullSweep();
    // Brings the index sets from the lobby's state before a change to its state after it.
    void Reindex(const Lobby* before, const Lobby& after);

    struct Cache;

    Store& store_;
    Millis timeout_;
    LobbyCaps caps_;
    std::unique_ptr<Cache> cache_;
    std::uint64_t sweeps_ = 0;  // the sweep runs on one strand at a time
};

std::string NowText();

}  // namespace ds::services
