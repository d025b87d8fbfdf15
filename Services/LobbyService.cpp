#include "LobbyService.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <sys/time.h>

#include "ApiError.h"
#include "Codes.h"
#include "Crypto.h"

namespace ds::services {

using nlohmann::json;

namespace {

// Index sets. They only narrow the candidates of a query, whose filters are always checked
// against the records themselves: a stale member costs a look, never a wrong answer. The sweep
// keeps them in step with the records every second, and now and then rebuilds them whole, which
// also repairs what concurrent writers left.
const std::string kAllLobbies = "lobbies";
const std::string kPublicLobbies = "lobbies:public";
const std::string kOpenLobbies = "lobbies:open";     // public, unlocked, with a free slot
const std::string kIndexSets = "lobbies:indexsets";  // names of the sets below
const std::string kIndexPrefix = "lobbies:index:";   // + "S1=" + value: public lobbies by indexed value

std::string LobbyKey(const std::string& id) {
    return "lobby:" + id;
}
std::string CodeKey(const std::string& code) {
    return "lobbycode:" + code;
}

json DataJson(const DataMap& data) {
    json out = json::object();
    for (const auto& [key, e] : data) {
        json entry = {{"value", e.value}, {"visibility", VisibilityName(e.visibility)}};
        if (!e.index.empty()) {
            entry["index"] = e.index;
        }
        out[key] = entry;
    }
    return out;
}

json NewPlayer(const std::string& id, const DataMap& data) {
    return {{"id", id}, {"joined", NowText()}, {"data", DataJson(data)}};
}

bool IsMember(const json& lobby, const std::string& player) {
    for (const auto& p : lobby["players"]) {
        if (p["id"] == player) {
            return true;
        }
    }
    return false;
}

int AvailableSlots(const json& lobby) {
    return lobby["maxPlayers"].get<int>() - static_cast<int>(lobby["players"].size());
}

bool IsOpen(const json& lobby) {
    return lobby.is_object() && !lobby["isPrivate"].get<bool>() && !lobby["isLocked"].get<bool>() &&
           AvailableSlots(lobby) > 0;
}

std::set<std::string> IndexSetsOf(const json& lobby) {
    std::set<std::string> out;
    if (!lobby.is_object() || lobby["isPrivate"].get<bool>()) {
        return out;
    }
    for (const auto& [key, e] : lobby["data"].items()) {
        std::string index = e.value("index", "");
        if (!index.empty()) {
            out.insert(kIndexPrefix + index + "=" + e["value"].get<std::string>());
        }
    }
    return out;
}

// Moves lobby `id` in the index sets from where it was (open or not, the sets `before`) to where
// it belongs now; `remove` takes it out of one set.
void MoveInSets(Store& store, const std::string& id, bool wasOpen, const std::set<std::string>& before,
                bool isOpen, const std::set<std::string>& after,
                const std::function<void(const std::string& set)>& remove) {
    if (isOpen) {
        store.SetAdd(kOpenLobbies, id);
    } else if (wasOpen) {
        remove(kOpenLobbies);
    }
    for (const auto& set : before) {
        if (!after.count(set)) {
            remove(set);
        }
    }
    for (const auto& set : after) {
        if (!before.count(set)) {
            store.SetAdd(kIndexSets, set);
            store.SetAdd(set, id);
        }
    }
}

// The filters can only hold for an open lobby: then the open set holds every candidate.
bool NeedsOpen(const std::vector<QueryFilter>& filters) {
    bool slot = false, unlocked = false;
    for (const auto& f : filters) {
        if (f.field == "availableSlots") {
            long v = std::stol(f.value);
            slot = slot || (f.op == FilterOp::EQ && v >= 1) || (f.op == FilterOp::GT && v >= 0) ||
                   (f.op == FilterOp::GE && v >= 1);
        }
        if (f.field == "isLocked") {
            unlocked = unlocked || (f.op == FilterOp::EQ && f.value == "0") ||
                       (f.op == FilterOp::NE && f.value == "1");
        }
    }
    return slot && unlocked;
}

json Parse(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) {
        throw Unavailable("a stored lobby record is damaged");
    }
    return j;
}

std::optional<double> Number(const std::string& s) {
    if (s.empty() || s.size() > 64) {
        return std::nullopt;
    }
    std::size_t used = 0;
    try {
        double v = std::stod(s, &used);
        if (used == s.size() && std::isfinite(v)) {
            return v;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

template <typename T>
bool Compare(const T& a, FilterOp op, const T& b) {
    switch (op) {
        case FilterOp::EQ:
            return a == b;
        case FilterOp::NE:
            return a != b;
        case FilterOp::LT:
            return a < b;
        case FilterOp::LE:
            return a <= b;
        case FilterOp::GT:
            return a > b;
        case FilterOp::GE:
            return a >= b;
    }
    return false;
}

bool Matches(const json& lobby, const QueryFilter& f) {
    if (f.field == "availableSlots") {
        return Compare<long>(AvailableSlots(lobby), f.op, std::stol(f.value));
    }
    if (f.field == "maxPlayers") {
        return Compare<long>(lobby["maxPlayers"].get<int>(), f.op, std::stol(f.value));
    }
    if (f.field == "isLocked") {
        return Compare<bool>(lobby["isLocked"].get<bool>(), f.op, f.value == "1");
    }
    std::optional<std::string> actual;
    if (f.field == "name") {
        actual = lobby["name"].get<std::string>();
    } else {
        for (const auto& [key, e] : lobby["data"].items()) {
            if (e.value("index", "") == f.field) {
                actual = e["value"].get<std::string>();
            }
        }
    }
    if (!actual) {
        return false;  // a lobby without the field matches no filter on it
    }
    if (f.field[0] == 'N' && f.op != FilterOp::EQ && f.op != FilterOp::NE) {
        // An order between numbers only: a text is neither greater nor less than a number.
        auto a = Number(*actual);
        auto b = Number(f.value);
        return a && b && Compare(*a, f.op, *b);
    }
    return Compare(*actual, f.op, f.value);
}

}  // namespace

std::string NowText() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    gmtime_r(&tv.tv_sec, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return text;
}

// What was worked out from a stored record, by lobby, kept while the record stays the same: its
// views as given players saw them, and the index sets it belongs to. Every use compares the whole
// record first, so an entry can be late to go but never wrong; the sweep drops those of lobbies
// that are gone.
struct LobbyService::Cache {
    struct Entry {
        std::string record;
        std::vector<std::pair<std::string, std::string>> views;  // viewer, text
        bool indexed = false;
        bool open = false;
        std::set<std::string> sets;
        std::uint64_t swept = 0;  // the last sweep that found the lobby
        // The host and the join code, for heartbeats.
        std::string hostId, code;

        void Remember(const json& lobby) {
            if (!hostId.empty() || !lobby.is_object()) {
                return;
            }
            auto host = lobby.find("hostId");
            auto joinCode = lobby.find("lobbyCode");
            if (host != lobby.end() && host->is_string() && joinCode != lobby.end() &&
                joinCode->is_string()) {
                hostId = host->get<std::string>();
                code = joinCode->get<std::string>();
            }
        }
    };
    // A lobby has two players and so at most two viewers at a time; a few more leave room for
    // one who left and one who joined.
    static constexpr std::size_t kViewsPerLobby = 4;
    static constexpr std::size_t kMostEntries = 200000;

    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;

    // The entry for this record, emptied when it held another. Call with the mutex held.
    Entry& For(const std::string& id, const std::string& record) {
        if (entries.size() >= kMostEntries && entries.find(id) == entries.end()) {
            entries.clear();  // a bound on memory; the next uses fill it again
        }
        Entry& e = entries[id];
        if (e.record != record) {
            e.record = record;
            e.views.clear();
            e.indexed = false;
            e.sets.clear();
            e.hostId.clear();
            e.code.clear();
        }
        return e;
    }
};

LobbyService::LobbyService(Store& store, Millis lobbyTimeout)
    : store_(store), timeout_(lobbyTimeout), cache_(std::make_unique<Cache>()) {}

LobbyService::~LobbyService() = default;

json LobbyService::View(const json& lobby, const std::string& viewer) {
    bool member = IsMember(lobby, viewer);
    bool host = lobby["hostId"] == viewer;
    auto visible = [&](const json& entry, bool owner) {
        std::string v = entry.value("visibility", "public");
        return v == "public" || (v == "member" && member) || (v == "private" && owner);
    };
    json out = {{"id", lobby["id"]},
                {"name", lobby["name"]},
                {"maxPlayers", lobby["maxPlayers"]},
                {"availableSlots", AvailableSlots(lobby)},
                {"isPrivate", lobby["isPrivate"]},
                {"isLocked", lobby["isLocked"]},
                {"hostId", lobby["hostId"]},
                {"created", lobby["created"]},
                {"lastUpdated", lobby["lastUpdated"]}};
    // The code admits players, so only those already in the lobby see it.
    out["lobbyCode"] = member ? lobby["lobbyCode"] : json(nullptr);
    json data = json::object();
    for (const auto& [key, e] : lobby["data"].items()) {
        if (visible(e, host)) {
            data[key] = e;
        }
    }
    out["data"] = data;
    json players = json::array();
    for (const auto& p : lobby["players"]) {
        json pd = json::object();
        for (const auto& [key, e] : p["data"].items()) {
            if (visible(e, p["id"] == viewer)) {
                pd[key] = e;
            }
        }
        players.push_back({{"id", p["id"]}, {"joined", p["joined"]}, {"data", pd}});
    }
    out["players"] = players;
    return out;
}

json LobbyService::Create(const std::string& caller, const CreateLobbyRequest& request) {
    json lobby = {{"id", NewUuid()},
                  {"name", request.name},
                  {"maxPlayers", request.maxPlayers},
                  {"isPrivate", request.isPrivate},
                  {"isLocked", request.isLocked},
                  {"hostId", caller},
                  {"players", json::array({NewPlayer(caller, request.playerData)})},
                  {"data", DataJson(request.data)},
                  {"created", NowText()}};
    lobby["lastUpdated"] = lobby["created"];
    const std::string id = lobby["id"];
    std::string code;
    for (int attempt = 0;; ++attempt) {
        code = NewCode();
        if (store_.Insert(CodeKey(code), id, timeout_)) {
            break;
        }
        if (attempt == 20) {
            throw Unavailable("no free lobby code could be found; try again");
        }
    }
    lobby["lobbyCode"] = code;
    store_.Put(LobbyKey(id), lobby.dump(), timeout_);
    store_.SetAdd(kAllLobbies, id);
    if (!request.isPrivate) {
        store_.SetAdd(kPublicLobbies, id);
    }
    Reindex(id, nullptr, lobby);
    return View(lobby, caller);
}

json LobbyService::Query(const std::string& caller, const QueryRequest& request) {
    // Candidates: the smallest index set that must hold every match.
    std::string from = NeedsOpen(request.filters) ? kOpenLobbies : kPublicLobbies;
    std::vector<std::string> ids = store_.SetMembers(from);
    for (const auto& f : request.filters) {
        if (f.op == FilterOp::EQ && IsIndexName(f.field)) {
            std::string set = kIndexPrefix + f.field + "=" + f.value;
            std::vector<std::string> indexed = store_.SetMembers(set);
            std::unordered_set<std::string> within(ids.begin(), ids.end());
            std::vector<std::string> both;
            for (auto& id : indexed) {
                if (within.count(id)) {
                    both.push_back(std::move(id));
                }
            }
            ids.swap(both);
            from = set;
            break;
        }
    }
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    for (const auto& id : ids) {
        keys.push_back(LobbyKey(id));
    }
    std::vector<json> found;
    // Large index sets are read in slices, so one answer never holds all lobbies at once.
    for (std::size_t start = 0; start < keys.size(); start += 500) {
        std::vector<std::string> slice(keys.begin() + static_cast<long>(start),
                                       keys.begin() + static_cast<long>(std::min(keys.size(), start + 500)));
        auto values = store_.GetMany(slice);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!values[i]) {
                store_.SetRemove(from, ids[start + i]);
                continue;
            }
            json lobby = json::parse(*values[i], nullptr, false);
            if (!lobby.is_object() || lobby.value("isPrivate", true)) {
                continue;
            }
            bool all = true;
            for (const auto& f : request.filters) {
                all = all && Matches(lobby, f);
            }
            if (all) {
                found.push_back(std::move(lobby));
            }
        }
    }
    // Oldest first: the host that has waited longest is matched first.
    std::sort(found.begin(), found.end(), [](const json& a, const json& b) {
        return a["created"].get<std::string>() < b["created"].get<std::string>();
    });
    json results = json::array();
    for (std::size_t i = 0; i < found.size() && i < static_cast<std::size_t>(request.count); ++i) {
        results.push_back(View(found[i], caller));
    }
    return {{"results", results}};
}

json LobbyService::Join(const std::string& caller, const std::string& lobbyId, bool byCode,
                        const DataMap& playerData) {
    json result, before, after;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        json lobby = Parse(*current);
        if (IsMember(lobby, caller)) {
            result = View(lobby, caller);
            return Mutation::Keep();
        }
        if (lobby["isPrivate"].get<bool>() && !byCode) {
            throw Forbidden("a private lobby can only be joined by its lobby code");
        }
        if (lobby["isLocked"].get<bool>()) {
            throw Conflict("the lobby is locked and takes no more players");
        }
        if (AvailableSlots(lobby) <= 0) {
            throw Conflict("the lobby is full");
        }
        before = lobby;
        lobby["players"].push_back(NewPlayer(caller, playerData));
        lobby["lastUpdated"] = NowText();
        result = View(lobby, caller);
        after = lobby;
        return Mutation::Replace(lobby.dump());
    });
    if (!after.is_null()) {
        Reindex(lobbyId, before, after);
    }
    return result;
}

json LobbyService::JoinByCode(const std::string& caller, const JoinRequest& request) {
    auto id = store_.Get(CodeKey(request.lobbyCode));
    if (!id) {
        throw NotFound("no lobby has this lobby code");
    }
    try {
        return Join(caller, *id, true, request.playerData);
    } catch (const ApiError& e) {
        if (e.status == 404) {
            throw NotFound("no lobby has this lobby code");
        }
        throw;
    }
}

json LobbyService::JoinById(const std::string& caller, const std::string& lobbyId,
                            const JoinRequest& request) {
    return Join(caller, lobbyId, false, request.playerData);
}

json LobbyService::Get(const std::string& caller, const std::string& lobbyId) {
    auto value = store_.Get(LobbyKey(lobbyId));
    if (!value) {
        throw NotFound("no lobby has this identifier");
    }
    json lobby = Parse(*value);
    if (lobby["isPrivate"].get<bool>() && !IsMember(lobby, caller)) {
        throw NotFound("no lobby has this identifier");
    }
    return View(lobby, caller);
}

std::string LobbyService::GetText(const std::string& caller, const std::string& lobbyId) {
    auto value = store_.Get(LobbyKey(lobbyId));
    if (!value) {
        std::lock_guard lock(cache_->mutex);
        cache_->entries.erase(lobbyId);
        throw NotFound("no lobby has this identifier");
    }
    {
        std::lock_guard lock(cache_->mutex);
        auto it = cache_->entries.find(lobbyId);
        if (it != cache_->entries.end() && it->second.record == *value) {
            for (const auto& [viewer, text] : it->second.views) {
                if (viewer == caller) {
                    return text;
                }
            }
        }
    }
    // Get's checks, on the record just read.
    json lobby = Parse(*value);
    if (lobby["isPrivate"].get<bool>() && !IsMember(lobby, caller)) {
        throw NotFound("no lobby has this identifier");
    }
    std::string text = View(lobby, caller).dump();
    std::lock_guard lock(cache_->mutex);
    Cache::Entry& e = cache_->For(lobbyId, *value);
    e.Remember(lobby);
    if (e.views.size() >= Cache::kViewsPerLobby) {
        e.views.erase(e.views.begin());
    }
    e.views.emplace_back(caller, text);
    return text;
}

void LobbyService::Heartbeat(const std::string& caller, const std::string& lobbyId) {
    std::string code;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        // The host and code of a record seen before are kept with it: a heartbeat seldom finds
        // the record changed.
        std::string host;
        {
            std::lock_guard lock(cache_->mutex);
            auto it = cache_->entries.find(lobbyId);
            if (it != cache_->entries.end() && !it->second.hostId.empty() && it->second.record == *current) {
                host = it->second.hostId;
                code = it->second.code;
            }
        }
        if (host.empty()) {
            json lobby = Parse(*current);
            host = lobby["hostId"];
            code = lobby["lobbyCode"];
            std::lock_guard lock(cache_->mutex);
            cache_->For(lobbyId, *current).Remember(lobby);
        }
        if (host != caller) {
            throw Forbidden("only the lobby's host may send its heartbeat");
        }
        return Mutation::Replace(*current, timeout_);
    });
    store_.Expire(CodeKey(code), timeout_);
}

json LobbyService::Update(const std::string& caller, const std::string& lobbyId,
                          const UpdateLobbyRequest& request) {
    json result, before, after;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        json lobby = Parse(*current);
        if (lobby["hostId"] != caller) {
            throw Forbidden("only the lobby's host may update it");
        }
        before = lobby;
        if (request.isLocked) {
            lobby["isLocked"] = *request.isLocked;
        }
        for (const auto& [key, entry] : request.data) {
            if (!entry) {
                lobby["data"].erase(key);
                continue;
            }
            json e = {{"value", entry->value}, {"visibility", VisibilityName(entry->visibility)}};
            if (!entry->index.empty()) {
                e["index"] = entry->index;
            }
            lobby["data"][key] = e;
        }
        std::vector<std::string> indices;
        for (const auto& [key, e] : lobby["data"].items()) {
            std::string index = e.value("index", "");
            if (!index.empty()) {
                if (std::find(indices.begin(), indices.end(), index) != indices.end()) {
                    throw BadRequest("index " + index + " is given to more than one data entry");
                }
                indices.push_back(index);
            }
        }
        if (lobby["data"].size() > kMaxDataEntries) {
            throw BadRequest("a lobby holds at most 32 data entries");
        }
        lobby["lastUpdated"] = NowText();
        result = View(lobby, caller);
        after = lobby;
        return Mutation::Replace(lobby.dump());
    });
    Reindex(lobbyId, before, after);
    return result;
}

void LobbyService::Forget(const json& lobby) {
    const std::string id = lobby["id"];
    store_.Erase(CodeKey(lobby["lobbyCode"].get<std::string>()));
    store_.SetRemove(kOpenLobbies, id);
    for (const auto& set : IndexSetsOf(lobby)) {
        store_.SetRemove(set, id);
    }
    store_.SetRemove(kPublicLobbies, id);
    store_.SetRemove(kAllLobbies, id);
}

void LobbyService::Reindex(const std::string& id, const json& before, const json& after) {
    // With no state before (a new lobby), one that is not open is kept out of the open set all the same.
    MoveInSets(store_, id, IsOpen(before) || before.is_null(), IndexSetsOf(before), IsOpen(after),
               IndexSetsOf(after), [&](const std::string& set) { store_.SetRemove(set, id); });
}

void LobbyService::Delete(const std::string& caller, const std::string& lobbyId) {
    json removed;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        json lobby = Parse(*current);
        if (lobby["hostId"] != caller) {
            throw Forbidden("only the lobby's host may delete it");
        }
        removed = lobby;
        return Mutation::Erase();
    });
    Forget(removed);
}

void LobbyService::RemovePlayer(const std::string& caller, const std::string& lobbyId,
                                const std::string& playerId) {
    json removed, before, after;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        json lobby = Parse(*current);
        bool host = lobby["hostId"] == caller;
        if (playerId != caller && !host) {
            throw Forbidden("only the lobby's host may remove another player");
        }
        if (!IsMember(lobby, playerId)) {
            throw NotFound("the player is not in this lobby");
        }
        // The lobby is the host's meeting point: when the host leaves, the lobby goes with it.
        if (lobby["hostId"] == playerId) {
            removed = lobby;
            return Mutation::Erase();
        }
        before = lobby;
        json players = json::array();
        for (const auto& p : lobby["players"]) {
            if (p["id"] != playerId) {
                players.push_back(p);
            }
        }
        lobby["players"] = players;
        lobby["lastUpdated"] = NowText();
        after = lobby;
        return Mutation::Replace(lobby.dump());
    });
    if (!removed.is_null()) {
        Forget(removed);
    } else {
        Reindex(lobbyId, before, after);
    }
}

std::size_t LobbyService::Sweep() {
    // While there are thousands of lobbies, a sweep looks at one of kSweepParts parts of them
    // (the others wait their turn, so no sweep stalls the server for long); below that at all. It
    // forgets those that are gone and brings the index sets of records that changed up to date.
    // Records that are as they were when last looked at are only compared: at thousands of
    // lobbies, rebuilding every set each second was a good part of the server's time. Every
    // kFullSweepEvery sweeps (the first among them) one looks at every lobby and rebuilds every
    // set from the records, which also repairs what concurrent writers or a stopped instance left.
    const bool full = sweeps_ % kFullSweepEvery == 0;
    std::vector<std::string> all = store_.SetMembers(kAllLobbies);
    const std::size_t parts = full || all.size() < kSweepInPartsFrom ? 1 : kSweepParts;
    const std::size_t part = sweeps_ % parts;
    const std::uint64_t generation = ++sweeps_;
    auto inPart = [&](const std::string& id) {
        return parts == 1 || std::hash<std::string>{}(id) % parts == part;
    };
    std::size_t gone = 0;
    std::vector<std::string> ids;
    ids.reserve(all.size() / parts + 1);
    for (auto& id : all) {
        if (inPart(id)) {
            ids.push_back(std::move(id));
        }
    }
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    for (const auto& id : ids) {
        keys.push_back(LobbyKey(id));
    }
    // A member is removed only when a fresh read still finds it wrong: a writer may have put it
    // there since the record was read.
    auto removeUnlessBelongs = [&](const std::string& set, const std::string& id,
                                   const std::function<bool(const json&)>& belongs) {
        auto value = store_.Get(LobbyKey(id));
        json lobby = value ? json::parse(*value, nullptr, false) : json();
        if (!lobby.is_object() || !belongs(lobby)) {
            store_.SetRemove(set, id);
        }
    };
    // For a full sweep: the index sets as the live records say they should be.
    std::unordered_set<std::string> open;
    std::map<std::string, std::unordered_set<std::string>> indexed;
    for (std::size_t start = 0; start < keys.size(); start += 500) {
        std::vector<std::string> slice(keys.begin() + static_cast<long>(start),
                                       keys.begin() + static_cast<long>(std::min(keys.size(), start + 500)));
        auto values = store_.GetMany(slice);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string& id = ids[start + i];
            // What the last sweep found, when the record has not changed since.
            bool same = false, wasOpen = false;
            std::set<std::string> sets, before;
            {
                std::lock_guard lock(cache_->mutex);
                auto it = cache_->entries.find(id);
                if (it != cache_->entries.end() && it->second.indexed) {
                    Cache::Entry& e = it->second;
                    same = values[i] && e.record == *values[i];
                    wasOpen = e.open;
                    if (!same) {
                        before = e.sets;
                    } else {
                        e.swept = generation;
                        if (full) {
                            sets = e.sets;
                        }
                    }
                }
            }
            if (same) {
                if (full) {
                    if (wasOpen) {
                        open.insert(id);
                    }
                    for (const auto& set : sets) {
                        indexed[set].insert(id);
                    }
                }
                continue;
            }
            json lobby = values[i] ? json::parse(*values[i], nullptr, false) : json();
            if (!lobby.is_object()) {
                // Gone (or damaged): out of every set it was known to be in. A full sweep finds
                // the sets of one the cache did not know.
                store_.SetRemove(kPublicLobbies, id);
                store_.SetRemove(kAllLobbies, id);
                store_.SetRemove(kOpenLobbies, id);
                for (const auto& set : before) {
                    store_.SetRemove(set, id);
                }
                ++gone;
                continue;
            }
            bool isOpen = IsOpen(lobby);
            sets = IndexSetsOf(lobby);
            if (!full) {
                MoveInSets(store_, id, wasOpen, before, isOpen, sets, [&](const std::string& set) {
                    if (set == kOpenLobbies) {
                        removeUnlessBelongs(set, id, IsOpen);
                    } else {
                        removeUnlessBelongs(set, id,
                                            [&set](const json& l) { return IndexSetsOf(l).count(set) > 0; });
                    }
                });
            }
            {
                std::lock_guard lock(cache_->mutex);
                Cache::Entry& e = cache_->For(id, *values[i]);
                e.Remember(lobby);
                e.indexed = true;
                e.open = isOpen;
                e.sets = sets;
                e.swept = generation;
            }
            if (full) {
                if (isOpen) {
                    open.insert(id);
                }
                for (const auto& set : sets) {
                    indexed[set].insert(id);
                }
            }
        }
    }
    {
        // Entries of lobbies that are gone.
        std::lock_guard lock(cache_->mutex);
        std::erase_if(cache_->entries, [&](const auto& entry) {
            return entry.second.swept != generation && inPart(entry.first);
        });
    }
    if (!full) {
        return all.size() - gone;
    }
    auto reconcile = [&](const std::string& set, const std::unordered_set<std::string>& want,
                         const std::function<bool(const json&)>& belongs) {
        std::unordered_set<std::string> have;
        for (auto& id : store_.SetMembers(set)) {
            if (!want.count(id)) {
                removeUnlessBelongs(set, id, belongs);
            }
            have.insert(std::move(id));
        }
        for (const auto& id : want) {
            if (!have.count(id)) {
                store_.SetAdd(set, id);
            }
        }
    };
    reconcile(kOpenLobbies, open, IsOpen);
    std::unordered_set<std::string> none;
    std::set<std::string> known;
    for (const auto& set : store_.SetMembers(kIndexSets)) {
        auto it = indexed.find(set);
        auto inSet = [&set](const json& lobby) { return IndexSetsOf(lobby).count(set) > 0; };
        reconcile(set, it == indexed.end() ? none : it->second, inSet);
        if (it == indexed.end() && store_.SetSize(set) == 0) {
            store_.SetRemove(kIndexSets, set);
        }
        known.insert(set);
    }
    for (const auto& [set, want] : indexed) {
        if (!known.count(set)) {
            store_.SetAdd(kIndexSets, set);
            reconcile(set, want, [](const json&) { return true; });
        }
    }
    return all.size() - gone;
}

std::size_t LobbyService::OpenLobbies() {
    return store_.SetSize(kAllLobbies);
}

}  // namespace ds::services
