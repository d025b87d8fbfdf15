/*
 * Translates between the Engine's lobby and allocation types and the JSON that ServicesClient
 * exchanges with the services. An outgoing call packs its options into a JSON object where it has
 * any, awaits the client, and runs a returned record through LobbyFromJson or AllocationFromJson
 * before the caller gets it. A record without a required field ends the call in
 * Engine::OperationError, while missing optional fields take defaults. The lobby and allocation
 * classes keep no state beyond the client pointer, so no order among their calls is enforced here.
 */
#include "Platform/Net/NetServices.h"

#include "Protocol/Bytes.h"

namespace Platform::Net {

using nlohmann::json;

namespace {

[[noreturn]] void Malformed(const std::string& what) {
    throw Engine::OperationError("the services' " + what + " is malformed");
}

// The table is indexed by the enum's number: S1 to S5 sit at 1 to 5 and N1 to N5 at 6 to 10. Its
// order must follow Engine::DataIndex, and callers must pass a value from 0 to 10.
const char* IndexName(Engine::DataIndex i) {
    static const char* names[] = {"", "S1", "S2", "S3", "S4", "S5", "N1", "N2", "N3", "N4", "N5"};
    return names[static_cast<int>(i)];
}

// The inverse of IndexName, found by trying 1 to 10 in turn: "N2" matches at 7. A name outside the
// table gives None instead of an error, so the entry that carried it is still kept.
Engine::DataIndex IndexOf(const std::string& s) {
    for (int i = 1; i <= 10; ++i) {
        if (s == IndexName(static_cast<Engine::DataIndex>(i))) {
            return static_cast<Engine::DataIndex>(i);
        }
    }
    return Engine::DataIndex::None;
}

const char* VisibilityName(Engine::DataVisibility v) {
    switch (v) {
        case Engine::DataVisibility::Member:
            return "member";
        case Engine::DataVisibility::Private:
            return "private";
        default:
            return "public";
    }
}

// Null counts as no data and gives an empty map; LobbyFromJson relies on this by passing a null
// json when the record has no "data". `what` is used in the error text alone.
std::map<std::string, Engine::DataObject> DataFromJson(const json& data, const char* what) {
    std::map<std::string, Engine::DataObject> out;
    if (data.is_null()) {
        return out;
    }
    if (!data.is_object()) {
        Malformed(what);
    }
    for (const auto& [key, entry] : data.items()) {
        // One bad entry refuses the whole map. The value has to be a JSON string: a number such as
        // 5 is refused, not converted.
        if (!entry.is_object() || !entry.contains("value") || !entry["value"].is_string()) {
            Malformed(std::string(what) + " entry '" + key + "'");
        }
        Engine::DataObject d;
        d.value = entry["value"];
        std::string vis = entry.value("visibility", std::string("public"));
        // A missing visibility and a word other than "member" or "private" both end up as Public.
        d.visibility = vis == "member"    ? Engine::DataVisibility::Member
                       : vis == "private" ? Engine::DataVisibility::Private
                                          : Engine::DataVisibility::Public;
        if (entry.contains("index") && entry["index"].is_string()) {
            d.index = IndexOf(entry["index"]);
        }
        out[key] = std::move(d);
    }
    return out;
}

// Indexed by the enum's number, so the order must follow QueryFilter::Field: the four lobby
// properties are 0 to 3, S1 is 4, N1 is 9 and N5 is 13.
const char* FieldName(Engine::QueryFilter::Field f) {
    static const char* names[] = {"availableSlots",
                                  "maxPlayers",
                                  "isLocked",
                                  "name",
                                  "S1",
                                  "S2",
                                  "S3",
                                  "S4",
                                  "S5",
                                  "N1",
                                  "N2",
                                  "N3",
                                  "N4",
                                  "N5"};
    return names[static_cast<int>(f)];
}

// Same scheme as FieldName: "EQ" is 0 and "GE" is 5, in the order of QueryFilter::Op.
const char* OpName(Engine::QueryFilter::Op o) {
    static const char* names[] = {"EQ", "NE", "LT", "LE", "GT", "GE"};
    return names[static_cast<int>(o)];
}

}  // namespace

// Visibility is written for each entry, the index just when one is set; DataFromJson reads a
// missing index back as unset. An empty map gives an empty object, not null.
json DataToJson(const std::map<std::string, Engine::DataObject>& data) {
    json out = json::object();
    for (const auto& [key, d] : data) {
        json entry = json::object();
        entry["value"] = d.value;
        entry["visibility"] = VisibilityName(d.visibility);
        if (d.index != Engine::DataIndex::None) {
            entry["index"] = IndexName(d.index);
        }
        out[key] = std::move(entry);
    }
    return out;
}

Engine::Lobby LobbyFromJson(const json& r) {
    if (!r.is_object() || !r.contains("id") || !r["id"].is_string()) {
        Malformed("lobby record");
    }
    Engine::Lobby l;
    l.id = r["id"];
    if (r.contains("lobbyCode") && r["lobbyCode"].is_string()) {
        l.lobbyCode = r["lobbyCode"];
    }
    l.name = r.value("name", std::string());
    // The two slot counts go through this check instead of value(), because a missing count must
    // not pass for a real 0. A fractional number such as 4.0 is refused as well.
    auto integer = [&](const char* f) {
        if (!r.contains(f) || !r[f].is_number_integer()) {
            Malformed(std::string("lobby field ") + f);
        }
        return r[f].get<int>();
    };
    l.maxPlayers = integer("maxPlayers");
    l.availableSlots = integer("availableSlots");
    l.isPrivate = r.value("isPrivate", false);
    l.isLocked = r.value("isLocked", false);
    l.hostId = r.value("hostId", std::string());
    // A record without a player array gives an empty list, but a single player without a string id
    // refuses the whole lobby.
    if (r.contains("players") && r["players"].is_array()) {
        for (const auto& p : r["players"]) {
            if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) {
                Malformed("lobby player");
            }
            l.players.push_back({p["id"], DataFromJson(p.value("data", json()), "player data")});
        }
    }
    l.data = DataFromJson(r.value("data", json()), "lobby data");
    return l;
}

Engine::Allocation AllocationFromJson(const json& r) {
    if (!r.is_object() || !r.contains("allocationId") || !r["allocationId"].is_string()) {
        Malformed("allocation");
    }
    // The relay data is checked the way the transport will need it.
    Engine::Allocation a;
    // Assigned through the base reference, so this fills just the relay part of `a`; the
    // allocation's own fields follow below.
    static_cast<Engine::RelayServerData&>(a) = RelayEndpointOf(r, false);
    a.allocationId = r["allocationId"];
    a.region = r.value("region", std::string());
    return a;
}

Engine::Task<void> NetServicesCore::InitializeAsync() {
    state_ = State::Initializing;
    if (client_->Address().host.empty()) {
        // Put back before the throw, so that GetState does not stay at Initializing after a
        // failure.
        state_ = State::Uninitialized;
        throw Engine::OperationError("no services address is set");
    }
    state_ = State::Initialized;
    // Makes the body a coroutine although it awaits nothing; without it there would be no Task to
    // return.
    co_return;
}

// The options are taken by value, as are the arguments of the other calls here: a coroutine keeps
// its parameters in its own frame, whereas a reference could dangle once the caller moves on
// during the wait.
Engine::Task<std::vector<Engine::Lobby>> NetLobbies::QueryLobbiesAsync(Engine::QueryLobbiesOptions options) {
    json query = json::object();
    query["count"] = options.count;
    json filters = json::array();
    for (const auto& f : options.filters) {
        json filter = json::object();
        filter["field"] = FieldName(f.field);
        filter["op"] = OpName(f.op);
        filter["value"] = f.value;
        filters.push_back(std::move(filter));
    }
    query["filters"] = std::move(filters);
    json results = co_await client_->QueryLobbies(std::move(query));
    std::vector<Engine::Lobby> out;
    // A malformed record fails the whole query; the lobbies already converted are not returned.
    for (const auto& r : results) {
        out.push_back(LobbyFromJson(r));
    }
    co_return out;
}

Engine::Task<Engine::Lobby> NetLobbies::CreateLobbyAsync(std::string name, int maxPlayers,
                                                         Engine::CreateLobbyOptions options) {
    json request = json::object();
    request["name"] = name;
    request["maxPlayers"] = maxPlayers;
    request["isPrivate"] = options.isPrivate;
    request["isLocked"] = options.isLocked;
    request["data"] = DataToJson(options.data);
    co_return LobbyFromJson(co_await client_->CreateLobby(std::move(request)));
}

Engine::Task<Engine::Lobby> NetLobbies::JoinLobbyByCodeAsync(std::string lobbyCode) {
    co_return LobbyFromJson(co_await client_->JoinLobbyByCode(std::move(lobbyCode)));
}

Engine::Task<Engine::Lobby> NetLobbies::JoinLobbyByIdAsync(std::string lobbyId) {
    co_return LobbyFromJson(co_await client_->JoinLobbyById(std::move(lobbyId)));
}

Engine::Task<Engine::Lobby> NetLobbies::GetLobbyAsync(std::string lobbyId) {
    co_return LobbyFromJson(co_await client_->GetLobby(std::move(lobbyId)));
}

Engine::Task<void> NetLobbies::SendHeartbeatPingAsync(std::string lobbyId) {
    co_await client_->SendHeartbeat(std::move(lobbyId));
}

Engine::Task<Engine::Lobby> NetLobbies::UpdateLobbyAsync(std::string lobbyId,
                                                         Engine::UpdateLobbyOptions options) {
    json changes = json::object();
    // Tests whether the option is set, not what it holds: a set false is sent and unlocks the
    // lobby, while an unset option leaves `changes` an empty object, which is still sent.
    if (options.isLocked) {
        changes["isLocked"] = *options.isLocked;
    }
    co_return LobbyFromJson(co_await client_->UpdateLobby(std::move(lobbyId), std::move(changes)));
}

Engine::Task<void> NetLobbies::DeleteLobbyAsync(std::string lobbyId) {
    co_await client_->DeleteLobby(std::move(lobbyId));
}

Engine::Task<void> NetLobbies::RemovePlayerAsync(std::string lobbyId, std::string playerId) {
    co_await client_->RemovePlayer(std::move(lobbyId), std::move(playerId));
}

Engine::Task<Engine::Allocation> NetAllocations::CreateAllocationAsync(int maxConnections,
                                                                       std::string region) {
    // An empty region is passed on as no region at all, not as an empty string.
    std::optional<std::string> r;
    if (!region.empty()) {
        r = region;
    }
    co_return AllocationFromJson(co_await client_->CreateAllocation(maxConnections, std::move(r)));
}

Engine::Task<std::string> NetAllocations::GetJoinCodeAsync(std::string allocationId) {
    co_return co_await client_->GetJoinCode(std::move(allocationId));
}

Engine::Task<Engine::JoinAllocation> NetAllocations::JoinAllocationAsync(std::string joinCode) {
    json r = co_await client_->JoinAllocation(std::move(joinCode));
    Engine::JoinAllocation j = AllocationFromJson(r);
    // Demanded of a joiner alone: CreateAllocationAsync uses the same conversion without this
    // check.
    if (j.hostConnectionData.empty()) {
        Malformed("allocation field hostConnectionData");
    }
    co_return j;
}

}  // namespace Platform::Net
