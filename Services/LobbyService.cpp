#include "LobbyService.h"

#include <algorithm>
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
// against the records themselves: a stale member costs a look, never a wrong answer. Writers move
// a lobby between them as it changes; the sweep follows records that changed behind a writer's
// back every second, and now and then rebuilds them whole, which also repairs what concurrent
// writers left.
const std::string kAllLobbies = "lobbies";                // every lobby (a plain set)
const std::string kIndexSets = "lobbies:sorted-indexes";  // names of the sorted sets of LobbyIndexSets
// Every lobby by when it expires unless its host sends a heartbeat (milliseconds since the epoch).
const std::string kExpiry = "lobbies:expiry";

std::string LobbyKey(const std::string& id) {
    return "lobby:" + id;
}
std::string CodeKey(const std::string& code) {
    return "lobbycode:" + code;
}
// The lobbies a player hosts, and those created from a source, for the caps: members are
// "CODE ID", alive while the code still names the lobby.
std::string HostKey(const std::string& player) {
    return "lobbies:host:" + player;
}
std::string SourceKey(const std::string& source) {
    return "lobbies:from:" + source;
}
std::string Held(const std::string& code, const std::string& id) {
    return code + " " + id;
}

struct Now {
    std::string text;
    std::int64_t ms = 0;
};

Now Clock() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    gmtime_r(&tv.tv_sec, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return {text, static_cast<std::int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000};
}

Lobby Load(const std::string& bytes) {
    auto lobby = DecodeLobby(bytes);
    if (!lobby) {
        throw Unavailable("a stored lobby record is damaged");
    }
    return std::move(*lobby);
}

// Moves lobby `id` (ordered by score) from the index sets `before` to the sets `after`; `remove`
// takes it out of one set.
void MoveInSets(Store& store, const std::string& id, double score, const std::set<std::string>& before,
                const std::set<std::string>& after,
                const std::function<void(const std::string& set)>& remove) {
    for (const auto& set : before) {
        if (!after.count(set)) {
            remove(set);
        }
    }
    for (const auto& set : after) {
        if (!before.count(set)) {
            store.SetAdd(kIndexSets, set);
            store.SortedAdd(set, id, score);
        }
    }
}

double Score(const Lobby& lobby) {
    return static_cast<double>(lobby.createdMs);
}

}  // namespace

std::string NowText() {
    return Clock().text;
}

// What was worked out from a stored record, by lobby, kept while the record stays the same: its
// views as given players saw them, its host and code. Every use compares the whole record first,
// so an entry can be late to go but never wrong. Besides, where each lobby this instance wrote or
// swept was put (its index sets, its host's and source's counts), so that the sweep can take a
// lobby that expired out of them without its record.
struct LobbyService::Cache {
    struct Entry {
        std::string record;
        std::vector<std::pair<std::string, std::string>> views;  // viewer, text
        bool known = false;
        std::string hostId, code;
    };
    struct Place {
        std::set<std::string> sets;
        std::string hostId, code, source;
    };
    // A lobby has two players and so at most two viewers at a time; a few more leave room for
    // one who left and one who joined.
    static constexpr std::size_t kViewsPerLobby = 4;
    static constexpr std::size_t kMostEntries = 200000;

    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
    std::unordered_map<std::string, Place> places;

    // The entry for this record, emptied when it held another. Call with the mutex held.
    Entry& For(const std::string& id, const std::string& record) {
        if (entries.size() >= kMostEntries && entries.find(id) == entries.end()) {
            entries.clear();  // a bound on memory; the next uses fill it again
        }
        Entry& e = entries[id];
        if (e.record != record) {
            e = Entry{};
            e.record = record;
        }
        return e;
    }
    void Remember(Entry& e, const Lobby& lobby) {
        if (!e.known) {
            e.known = true;
            e.hostId = lobby.hostId;
            e.code = lobby.code;
        }
    }
    // Call with the mutex held.
    void Put(const Lobby& lobby, std::set<std::string> sets) {
        if (places.size() >= kMostEntries && places.find(lobby.id) == places.end()) {
            places.clear();  // the full sweep and the queries clean up after lobbies forgotten here
        }
        places[lobby.id] = {std::move(sets), lobby.hostId, lobby.code, lobby.source};
    }
};

LobbyService::LobbyService(Store& store, Millis lobbyTimeout, LobbyCaps caps)
    : store_(store), timeout_(lobbyTimeout), caps_(caps), cache_(std::make_unique<Cache>()) {}

LobbyService::~LobbyService() = default;

json LobbyService::Create(const std::string& caller, const CreateLobbyRequest& request,
                          const std::string& source) {
    const Now now = Clock();
    Lobby lobby;
    lobby.id = NewUuid();
    lobby.name = request.name;
    lobby.maxPlayers = request.maxPlayers;
    lobby.isPrivate = request.isPrivate;
    lobby.isLocked = request.isLocked;
    lobby.hostId = caller;
    lobby.players.push_back({caller, now.text, request.playerData});
    lobby.data = request.data;
    lobby.created = lobby.lastUpdated = now.text;
    lobby.createdMs = now.ms;
    lobby.source = source;
    for (int attempt = 0;; ++attempt) {
        lobby.code = NewCode();
        if (store_.Insert(CodeKey(lobby.code), lobby.id, timeout_)) {
            break;
        }
        if (attempt == 20) {
            throw Unavailable("no free lobby code could be found; try again");
        }
    }
    Hold(lobby);
    store_.Put(LobbyKey(lobby.id), EncodeLobby(lobby), timeout_);
    store_.SetAdd(kAllLobbies, lobby.id);
    store_.SortedAdd(kExpiry, lobby.id, static_cast<double>(now.ms + timeout_.count()));
    Reindex(nullptr, lobby);
    return LobbyView(lobby, caller);
}

void LobbyService::Hold(const Lobby& lobby) {
    std::vector<std::pair<std::string, std::size_t>> owners;
    if (caps_.perPlayer > 0) {
        owners.emplace_back(HostKey(lobby.hostId), caps_.perPlayer);
    }
    if (caps_.perSource > 0 && !lobby.source.empty()) {
        owners.emplace_back(SourceKey(lobby.source), caps_.perSource);
    }
    const std::string held = Held(lobby.code, lobby.id);
    // The new lobby is counted first and taken back when over a cap, so that creations at once
    // (on several instances too) cannot all pass the last free place.
    for (std::size_t i = 0; i < owners.size(); ++i) {
        const auto& [key, cap] = owners[i];
        store_.SetAdd(key, held);
        store_.Expire(key, timeout_);
        auto members = store_.SetMembers(key);
        if (members.size() <= cap) {
            continue;
        }
        // A lobby that expired left its member behind: only those whose code still names them count.
        std::vector<std::string> codes;
        for (const auto& m : members) {
            codes.push_back(CodeKey(m.substr(0, m.find(' '))));
        }
        auto ids = store_.GetMany(codes);
        std::size_t alive = 0;
        for (std::size_t j = 0; j < members.size(); ++j) {
            auto space = members[j].find(' ');
            if (ids[j] && space != std::string::npos && *ids[j] == members[j].substr(space + 1)) {
                ++alive;
            } else if (members[j] != held) {
                store_.SetRemove(key, members[j]);
            }
        }
        if (alive > cap) {
            for (std::size_t j = 0; j <= i; ++j) {
                store_.SetRemove(owners[j].first, held);
            }
            store_.Erase(CodeKey(lobby.code));
            const int seconds = std::max<int>(1, static_cast<int>((timeout_.count() + 999) / 1000));
            throw TooManyRequests(
                std::string(i == 0 && caps_.perPlayer > 0 ? "this player hosts" : "this address has") +
                    " too many open lobbies; try again in " + std::to_string(seconds) + " s",
                seconds);
        }
    }
}

json LobbyService::Query(const std::string& caller, const QueryRequest& request) {
    const std::string from = LobbyCandidates(request.filters);
    const auto want = static_cast<std::size_t>(std::max(0, request.count));
    json results = json::array();
    std::unordered_set<std::string> seen;  // a writer in between may move members from one page to the next
    std::size_t start = 0;
    std::size_t page =
        std::max<std::size_t>(want, 1);  // in the narrow sets nearly every candidate is an answer
    while (results.size() < want) {
        std::vector<std::string> ids = store_.SortedRange(from, start, page);
        std::vector<std::string> keys;
        keys.reserve(ids.size());
        for (const auto& id : ids) {
            keys.push_back(LobbyKey(id));
        }
        auto values = store_.GetMany(keys);
        std::size_t removed = 0;
        for (std::size_t i = 0; i < values.size() && results.size() < want; ++i) {
            if (!values[i]) {
                // Expired: out of this set at once, out of the others at the sweep.
                store_.SortedRemove(from, ids[i]);
                ++removed;
                continue;
            }
            auto lobby = DecodeLobby(*values[i]);
            if (!lobby || lobby->isPrivate || !seen.insert(ids[i]).second) {
                continue;
            }
            bool all = true;
            for (const auto& f : request.filters) {
                all = all && LobbyMatches(*lobby, f);
            }
            if (all) {
                results.push_back(LobbyView(*lobby, caller));
            }
        }
        if (ids.size() < page) {
            break;
        }
        start += ids.size() - removed;
        page = std::min<std::size_t>(page * 2, 500);
    }
    return {{"results", results}};
}

json LobbyService::Join(const std::string& caller, const std::string& lobbyId, bool byCode,
                        const DataMap& playerData) {
    json result;
    std::optional<Lobby> before, after;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        Lobby lobby = Load(*current);
        if (lobby.IsMember(caller)) {
            result = LobbyView(lobby, caller);
            return Mutation::Keep();
        }
        if (lobby.isPrivate && !byCode) {
            throw Forbidden("a private lobby can only be joined by its lobby code");
        }
        if (lobby.isLocked) {
            throw Conflict("the lobby is locked and takes no more players");
        }
        if (lobby.AvailableSlots() <= 0) {
            throw Conflict("the lobby is full");
        }
        before = lobby;
        const Now now = Clock();
        lobby.players.push_back({caller, now.text, playerData});
        lobby.lastUpdated = now.text;
        result = LobbyView(lobby, caller);
        after = lobby;
        return Mutation::Replace(EncodeLobby(lobby));
    });
    if (after) {
        Reindex(&*before, *after);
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
    Lobby lobby = Load(*value);
    if (lobby.isPrivate && !lobby.IsMember(caller)) {
        throw NotFound("no lobby has this identifier");
    }
    return LobbyView(lobby, caller);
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
    Lobby lobby = Load(*value);
    if (lobby.isPrivate && !lobby.IsMember(caller)) {
        throw NotFound("no lobby has this identifier");
    }
    std::string text = LobbyView(lobby, caller).dump();
    std::lock_guard lock(cache_->mutex);
    Cache::Entry& e = cache_->For(lobbyId, *value);
    cache_->Remember(e, lobby);
    if (e.views.size() >= Cache::kViewsPerLobby) {
        e.views.erase(e.views.begin());
    }
    e.views.emplace_back(caller, text);
    return text;
}

void LobbyService::Heartbeat(const std::string& caller, const std::string& lobbyId) {
    std::string host, code, source;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        // The host and code of a record seen before are kept with it: a heartbeat seldom finds
        // the record changed.
        host.clear();
        {
            std::lock_guard lock(cache_->mutex);
            auto it = cache_->entries.find(lobbyId);
            auto at = cache_->places.find(lobbyId);
            if (it != cache_->entries.end() && it->second.known && it->second.record == *current &&
                at != cache_->places.end()) {
                host = it->second.hostId;
                code = it->second.code;
                source = at->second.source;
            }
        }
        if (host.empty()) {
            Lobby lobby = Load(*current);
            host = lobby.hostId;
            code = lobby.code;
            source = lobby.source;
            std::lock_guard lock(cache_->mutex);
            cache_->Remember(cache_->For(lobbyId, *current), lobby);
        }
        if (host != caller) {
            throw Forbidden("only the lobby's host may send its heartbeat");
        }
        return Mutation::Replace(*current, timeout_);
    });
    store_.SortedAdd(kExpiry, lobbyId, static_cast<double>(Clock().ms + timeout_.count()));
    // The code, and the host's and source's counts of lobbies, live as long as the lobby.
    std::vector<std::string> keys = {CodeKey(code)};
    if (caps_.perPlayer > 0) {
        keys.push_back(HostKey(host));
    }
    if (caps_.perSource > 0 && !source.empty()) {
        keys.push_back(SourceKey(source));
    }
    store_.ExpireMany(keys, timeout_);
}

json LobbyService::Update(const std::string& caller, const std::string& lobbyId,
                          const UpdateLobbyRequest& request) {
    json result;
    std::optional<Lobby> before, after;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        Lobby lobby = Load(*current);
        if (lobby.hostId != caller) {
            throw Forbidden("only the lobby's host may update it");
        }
        before = lobby;
        if (request.isLocked) {
            lobby.isLocked = *request.isLocked;
        }
        for (const auto& [key, entry] : request.data) {
            if (!entry) {
                lobby.data.erase(key);
            } else {
                lobby.data[key] = *entry;
            }
        }
        std::set<std::string> indices;
        for (const auto& [key, e] : lobby.data) {
            if (!e.index.empty() && !indices.insert(e.index).second) {
                throw BadRequest("index " + e.index + " is given to more than one data entry");
            }
        }
        if (lobby.data.size() > kMaxDataEntries) {
            throw BadRequest("a lobby holds at most 32 data entries");
        }
        lobby.lastUpdated = NowText();
        result = LobbyView(lobby, caller);
        after = lobby;
        return Mutation::Replace(EncodeLobby(lobby));
    });
    Reindex(&*before, *after);
    return result;
}

void LobbyService::Forget(const Lobby& lobby) {
    store_.Erase(CodeKey(lobby.code));
    for (const auto& set : LobbyIndexSets(lobby)) {
        store_.SortedRemove(set, lobby.id);
    }
    store_.SetRemove(kAllLobbies, lobby.id);
    store_.SortedRemove(kExpiry, lobby.id);
    {
        std::lock_guard lock(cache_->mutex);
        cache_->places.erase(lobby.id);
    }
    const std::string held = Held(lobby.code, lobby.id);
    store_.SetRemove(HostKey(lobby.hostId), held);
    if (!lobby.source.empty()) {
        store_.SetRemove(SourceKey(lobby.source), held);
    }
}

void LobbyService::Reindex(const Lobby* before, const Lobby& after) {
    const std::string& id = after.id;
    std::set<std::string> sets = LobbyIndexSets(after);
    MoveInSets(store_, id, Score(after), before ? LobbyIndexSets(*before) : std::set<std::string>{}, sets,
               [&](const std::string& set) { store_.SortedRemove(set, id); });
    std::lock_guard lock(cache_->mutex);
    cache_->Put(after, std::move(sets));
}

void LobbyService::Delete(const std::string& caller, const std::string& lobbyId) {
    std::optional<Lobby> removed;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        Lobby lobby = Load(*current);
        if (lobby.hostId != caller) {
            throw Forbidden("only the lobby's host may delete it");
        }
        removed = std::move(lobby);
        return Mutation::Erase();
    });
    Forget(*removed);
}

void LobbyService::RemovePlayer(const std::string& caller, const std::string& lobbyId,
                                const std::string& playerId) {
    std::optional<Lobby> removed, before, after;
    store_.Modify(LobbyKey(lobbyId), [&](const std::optional<std::string>& current) {
        if (!current) {
            throw NotFound("no lobby has this identifier");
        }
        Lobby lobby = Load(*current);
        bool host = lobby.hostId == caller;
        if (playerId != caller && !host) {
            throw Forbidden("only the lobby's host may remove another player");
        }
        if (!lobby.IsMember(playerId)) {
            throw NotFound("the player is not in this lobby");
        }
        // The lobby is the host's meeting point: when the host leaves, the lobby goes with it.
        if (lobby.hostId == playerId) {
            removed = std::move(lobby);
            return Mutation::Erase();
        }
        before = lobby;
        std::erase_if(lobby.players, [&](const LobbyPlayer& p) { return p.id == playerId; });
        lobby.lastUpdated = NowText();
        after = lobby;
        return Mutation::Replace(EncodeLobby(lobby));
    });
    if (removed) {
        Forget(*removed);
    } else {
        Reindex(&*before, *after);
    }
}

std::size_t LobbyService::Sweep() {
    if (sweeps_++ % kFullSweepEvery == 0) {
        FullSweep();
    } else {
        ExpiredSweep();
    }
    return store_.SetSize(kAllLobbies);
}

void LobbyService::ForgetExpired(const std::string& id) {
    std::optional<Cache::Place> place;
    {
        std::lock_guard lock(cache_->mutex);
        if (auto it = cache_->places.find(id); it != cache_->places.end()) {
            place = std::move(it->second);
            cache_->places.erase(it);
        }
        cache_->entries.erase(id);
    }
    store_.SetRemove(kAllLobbies, id);
    store_.SortedRemove(kExpiry, id);
    if (!place) {
        return;  // made and last changed elsewhere: the queries and the full sweep clean up after it
    }
    for (const auto& set : place->sets) {
        store_.SortedRemove(set, id);
    }
    const std::string held = Held(place->code, id);
    store_.SetRemove(HostKey(place->hostId), held);
    if (!place->source.empty()) {
        store_.SetRemove(SourceKey(place->source), held);
    }
}

void LobbyService::ExpiredSweep() {
    // Only the lobbies whose time is up are read: the sweep costs what expires, not what exists.
    const auto now = static_cast<double>(Clock().ms);
    for (int round = 0; round < 20; ++round) {
        auto ids = store_.SortedUpTo(kExpiry, now, 500);
        std::vector<std::string> keys;
        keys.reserve(ids.size());
        for (const auto& id : ids) {
            keys.push_back(LobbyKey(id));
        }
        auto values = store_.GetMany(keys);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i]) {
                // Renewed by a heartbeat whose new time is on its way (or by an instance that
                // keeps no such time): looked at again later.
                store_.SortedAdd(kExpiry, ids[i], now + static_cast<double>(timeout_.count()) / 2);
            } else {
                ForgetExpired(ids[i]);
            }
        }
        if (ids.size() < 500) {
            return;
        }
    }
}

void LobbyService::FullSweep() {
    // Every lobby is read and every index set rebuilt from the records, which also repairs what
    // concurrent writers, a stopped instance or a lost cache left.
    std::vector<std::string> ids = store_.SetMembers(kAllLobbies);
    std::map<std::string, std::unordered_map<std::string, double>> indexed;
    std::unordered_set<std::string> alive;
    auto removeUnlessBelongs = [&](const std::string& set, const std::string& id) {
        // A writer may have put it there since the record was read: removed only when a fresh read
        // still finds it wrong.
        auto value = store_.Get(LobbyKey(id));
        auto lobby = value ? DecodeLobby(*value) : std::nullopt;
        if (!lobby || !LobbyIndexSets(*lobby).count(set)) {
            store_.SortedRemove(set, id);
        }
    };
    // In slices, so that no one read holds the store for long.
    constexpr std::size_t kSlice = 200;
    for (std::size_t start = 0; start < ids.size(); start += kSlice) {
        const std::size_t end = std::min(ids.size(), start + kSlice);
        std::vector<std::string> keys;
        for (std::size_t i = start; i < end; ++i) {
            keys.push_back(LobbyKey(ids[i]));
        }
        auto values = store_.GetMany(keys);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string& id = ids[start + i];
            auto lobby = values[i] ? DecodeLobby(*values[i]) : std::nullopt;
            if (!lobby) {
                ForgetExpired(id);  // gone, or damaged
                continue;
            }
            alive.insert(id);
            std::set<std::string> sets = LobbyIndexSets(*lobby);
            for (const auto& set : sets) {
                indexed[set][id] = Score(*lobby);
            }
            std::lock_guard lock(cache_->mutex);
            cache_->Put(*lobby, std::move(sets));
        }
    }
    auto reconcile = [&](const std::string& set, const std::unordered_map<std::string, double>& want) {
        std::unordered_set<std::string> have;
        for (auto& id : store_.SortedRange(set, 0, store_.SortedSize(set))) {
            if (!want.count(id)) {
                removeUnlessBelongs(set, id);
            }
            have.insert(std::move(id));
        }
        for (const auto& [id, score] : want) {
            if (!have.count(id)) {
                store_.SortedAdd(set, id, score);
            }
        }
    };
    const std::unordered_map<std::string, double> none;
    std::set<std::string> known;
    for (const auto& set : store_.SetMembers(kIndexSets)) {
        auto it = indexed.find(set);
        reconcile(set, it == indexed.end() ? none : it->second);
        if (it == indexed.end() && store_.SortedSize(set) == 0) {
            store_.SetRemove(kIndexSets, set);
        }
        known.insert(set);
    }
    for (const auto& [set, want] : indexed) {
        if (!known.count(set)) {
            store_.SetAdd(kIndexSets, set);
            reconcile(set, want);
        }
    }
    // Every live lobby has its time; a lobby without one gets one to be looked at again.
    std::unordered_set<std::string> timed;
    for (auto& id : store_.SortedRange(kExpiry, 0, store_.SortedSize(kExpiry))) {
        timed.insert(std::move(id));
    }
    const auto later = static_cast<double>(Clock().ms + timeout_.count());
    for (const auto& id : alive) {
        if (!timed.count(id)) {
            store_.SortedAdd(kExpiry, id, later);
        }
    }
    std::lock_guard lock(cache_->mutex);
    std::erase_if(cache_->places, [&](const auto& place) { return !alive.count(place.first); });
    std::erase_if(cache_->entries, [&](const auto& entry) { return !alive.count(entry.first); });
}

std::size_t LobbyService::OpenLobbies() {
    return store_.SetSize(kAllLobbies);
}

}  // namespace ds::services
