#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Requests.h"

namespace ds::services {

struct LobbyPlayer {
    std::string id;
    std::string joined;  // UTC, ISO 8601 with milliseconds
    DataMap data;
};

// One lobby as the service keeps it. JSON is only its face at the API (LobbyView); the store holds
// the compact form of EncodeLobby, which a query reads without parsing text.
struct Lobby {
    std::string id;
    std::string code;
    std::string name;
    int maxPlayers = 0;
    bool isPrivate = false;
    bool isLocked = false;
    std::string hostId;
    std::vector<LobbyPlayer> players;
    DataMap data;
    std::string created, lastUpdated;
    std::int64_t createdMs = 0;  // milliseconds since the epoch: the order of the query's answers
    // Where the host created it from, as the limits per address name it; never shown.
    std::string source;

    int AvailableSlots() const { return maxPlayers - static_cast<int>(players.size()); }
    bool IsMember(std::string_view player) const;
    // Public, unlocked and with a free slot: what the game's search looks for.
    bool IsOpen() const { return !isPrivate && !isLocked && AvailableSlots() > 0; }
    // The value of the data entry indexed as field ("S1"), if any.
    const std::string* Indexed(std::string_view field) const;
};

std::string EncodeLobby(const Lobby& lobby);
// None when the bytes are not a whole lobby of this form.
std::optional<Lobby> DecodeLobby(std::string_view bytes);

// The lobby as viewer may see it: member-only and private entries filtered, the code for members.
nlohmann::json LobbyView(const Lobby& lobby, const std::string& viewer);

// Whether the lobby meets the filter (a lobby without the filtered indexed field meets none).
bool LobbyMatches(const Lobby& lobby, const QueryFilter& filter);

// The sorted index sets a lobby belongs to, each ordered by creation. Public lobbies are in
// "lobbies:listed" and, per indexed entry, "lobbies:listed:S1=VALUE"; open ones also in
// "lobbies:open:SLOTS" and "lobbies:open:SLOTS:S1=VALUE", SLOTS being their free slots. (Earlier
// releases kept plain sets under "lobbies:public" and "lobbies:open": these names stay clear of
// them in a Redis that kept its data.)
std::set<std::string> LobbyIndexSets(const Lobby& lobby);
// The most narrow of those sets that holds every lobby the filters can match: the game's query
// (one free slot, unlocked, its version in S1) reads "lobbies:open:1:S1=VERSION" only.
std::string LobbyCandidates(const std::vector<QueryFilter>& filters);

inline const std::string kPublicLobbies = "lobbies:listed";

}  // namespace ds::services
