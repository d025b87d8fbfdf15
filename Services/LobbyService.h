#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Requests.h"
#include "Store.h"

namespace ds::services {

// Lobbies kept in a Store, so that every instance sharing the store sees the same ones. A lobby's
// key lives for the lobby timeout and each host heartbeat renews it: a lobby whose host went
// quiet disappears everywhere at once. Every call is made on behalf of a signed-in player and
// answers the lobby as that player may see it.
class LobbyService {
  public:
    LobbyService(Store& store, Millis lobbyTimeout);
    ~LobbyService();

    nlohmann::json Create(const std::string& caller, const CreateLobbyRequest& request);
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

    // Forgets index entries of lobbies that expired and follows records that changed (from
    // kSweepInPartsFrom lobbies on, in one of kSweepParts parts of them at each call); returns how
    // many lobbies exist. Every kFullSweepEvery-th call (the first among them) looks at all and
    // rebuilds the index sets whole.
    std::size_t Sweep();
    static constexpr std::size_t kSweepInPartsFrom = 1000;
    static constexpr std::uint64_t kSweepParts = 5;
    static constexpr std::uint64_t kFullSweepEvery = 30;
    std::size_t OpenLobbies();

    // The record as the given player may see it (member-only and private data filtered out).
    static nlohmann::json View(const nlohmann::json& lobby, const std::string& viewer);

  private:
    nlohmann::json Join(const std::string& caller, const std::string& lobbyId, bool byCode,
                        const DataMap& playerData);
    void Forget(const nlohmann::json& lobby);
    // Brings the index sets from the lobby's state before a change to its state after it.
    void Reindex(const std::string& id, const nlohmann::json& before, const nlohmann::json& after);

    struct Cache;

    Store& store_;
    Millis timeout_;
    std::unique_ptr<Cache> cache_;
    std::uint64_t sweeps_ = 0;  // the sweep runs on one strand at a time
};

std::string NowText();

}  // namespace ds::services
