/*
 * Matches the host and the joiner of one allocation in a shared room and passes payloads between
 * them. A connection goes through Check (store lookup and proof), Lane (which event loop serves
 * the match), then Pair, whose binding Forward and Unbind take until Leave ends the side. The
 * hub's mutex guards the maps of rooms, joiners and lanes, while each room's own mutex guards its
 * two sides; no method holds both at once, so neither order can deadlock. Refresh and ReleaseAll
 * work on a snapshot of the bound sides, so their store calls run without these locks.
 */
#include "RelayHub.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "AllocationService.h"
#include "ApiError.h"

namespace ds::services {

using nlohmann::json;

// One place in a room, used again by later connections and, for the joiner's side, by later
// allocations. The generation is not reset when a side leaves, so a binding from an earlier
// connection cannot match a later one.
struct RelaySide {
    // Weak, because a session holds its binding, the binding holds the room, and a strong pointer
    // back would keep all three alive.
    std::weak_ptr<RelayPeer> peer;
    bool bound = false;  // holds its place: connected, or away within the resume window
    bool away = false;
    std::uint64_t generation = 0;  // bumped at every bind of this side
    std::string allocationId;
    std::uint32_t missedLeave = 0;  // host only: the joiner that left while the host was away
    bool missed = false;
    std::string record;  // the allocation's record, as its Bind read it
};

struct RelayRoom {
    std::mutex mutex;
    std::shared_ptr<RelayLane> lane;  // set when the room is made, under the hub's lock
    std::string hostAllocationId;
    std::string hostJoinCode;
    RelaySide host;
    // Set once and not cleared: a host that left cannot bind again, even while the room lives on
    // for a joiner that is still connected.
    bool hostGone = false;
    RelaySide joiner;
    std::uint32_t joinerId = 0;
    // Starts at 1 because 0 addresses the host. Each new joiner takes the next number and a
    // resuming one keeps its own, so a late frame for joiner 1 cannot reach joiner 2.
    std::uint32_t nextId = 1;
    // Joiner allocations that left (or whose window passed). Their records are erased from the
    // store after the other side was told; until then a Bind of one must not find a place here.
    std::vector<std::string> leftJoiners;
};

namespace {

RelayRefusal StoreRefusal(const ApiError& e) {
    return RelayRefusal{RelayError::StoreUnavailable, std::string(e.what()) + "; try again"};
}

// A missing field and one that is not a string both read as empty, so callers test for emptiness
// alone.
std::string Text(const json& record, const char* field) {
    auto it = record.find(field);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The instance is read from the member self_, since the parameter has been moved from by then;
// this relies on self_ being declared before instance_. The store and the metrics are held by
// reference and must outlive the hub.
RelayHub::RelayHub(Store& store, RelayAddress self, Metrics& metrics, Millis lease, Millis resumeWindow,
                   RelaySchedule schedule, StoreRunner background)
    : store_(store),
      self_(std::move(self)),
      instance_(self_.instance),
      metrics_(metrics),
      lease_(lease),
      resumeWindow_(resumeWindow),
      schedule_(std::move(schedule)),
      background_(std::move(background)) {}

// Works in a fixed order: find the record, check the proof, check that this instance serves it,
// check the host, and only then write to the store. A refused Bind therefore extends no lease, and
// another relay's address is told only to a client that proved the key.
RelayTicket RelayHub::Check(const BindFrame& bind, const Bytes& nonce) {
    RelayTicket ticket;
    ticket.allocationId = UuidText(bind.allocationId.data());
    const std::string& allocationId = ticket.allocationId;
    try {
        auto value = store_.Get(AllocationService::Key(allocationId));
        bool restore = false;
        if (!value) {
            // The store lost the record (a Redis restarted empty) while this instance serves it:
            // the side resumes from the record its first Bind kept, written back below.
            value = KnownRecord(allocationId);
            restore = value.has_value();
        }
        // Parsing without exceptions gives a discarded value for broken text, which is not an
        // object and so falls into the same refusal as a missing record.
        json record = value ? json::parse(*value, nullptr, false) : json();
        if (!record.is_object()) {
            throw RelayRefusal{RelayError::UnknownAllocation,
                               "no allocation has this identifier (it may have expired)"};
        }
        auto key = Base64Decode(Text(record, "key"));
        auto connectionData = Base64Decode(Text(record, "connectionData"));
        // An absent key reads as empty text, so the emptiness test keeps a proof from being
        // computed over no key at all.
        if (!key || !connectionData || key->empty()) {
            throw RelayRefusal{RelayError::UnknownAllocation, "the allocation record is damaged"};
        }
        // The nonce is the one this connection's Hello carried, so a proof made for one connection
        // does not fit the next.
        Bytes expected = BindProof(*key, nonce, bind.allocationId, bind.connectionData);
        bool proof =
            ConstantTimeEqual(expected.data(), expected.size(), bind.proof.data(), bind.proof.size());
        bool data = ConstantTimeEqual(connectionData->data(), connectionData->size(),
                                      bind.connectionData.data(), bind.connectionData.size());
        // Both comparisons have run by now and share one refusal, so the answer does not tell
        // which of them failed.
        if (!proof || !data) {
            throw RelayRefusal{RelayError::BadProof, "the bind proof does not match the allocation's key"};
        }
        if (std::string instance = Text(record, "instance"); instance != instance_) {
            const auto& relay = record["relay"];
            bool named = relay.is_object() && relay["host"].is_string() && relay["port"].is_number_integer();
            std::string where =
                named ? relay["host"].get<std::string>() + ":" + std::to_string(relay["port"].get<int>())
                      : std::string("another address");
            // An instance that died (kill -9) leaves its allocations until their lease ends; they
            // are unknown from the moment it has gone: its own record expired, or this instance
            // took over its address.
            bool mine = named && relay["host"] == self_.host && relay["port"] == self_.port;
            // WrongRelay for this relay's own address would send the client straight back here, so
            // that case counts as gone. For another address, the presence of the instance's
            // announced record decides.
            if (mine || (!instance.empty() && !store_.Get(InstanceKey(instance)))) {
                throw RelayRefusal{RelayError::UnknownAllocation,
                                   "the relay instance that served this allocation has gone"};
            }
            throw RelayRefusal{RelayError::WrongRelay, "this allocation is served by the relay at " + where};
        }
        ticket.host = record["role"] == "host";
        // Both sides carry the host's allocation identifier, the key of rooms_ and lanes_, which
        // is what brings them to the same room and lane.
        ticket.hostAllocationId = ticket.host ? allocationId : Text(record, "hostAllocationId");
        ticket.joinCode = ticket.host ? Text(record, "joinCode") : std::string();
        // A joiner needs its host's record in the store or, when the store lost it, a host still
        // bound here, which includes one that is away.
        if (!ticket.host && (ticket.hostAllocationId.empty() ||
                             (!store_.Get(AllocationService::Key(ticket.hostAllocationId)) &&
                              !KnownRecord(ticket.hostAllocationId)))) {
            throw RelayRefusal{RelayError::UnknownAllocation, "the host's allocation no longer exists"};
        }
        // Written back only now, after every refusal above has been passed.
        if (restore) {
            store_.Insert(AllocationService::Key(allocationId), *value, lease_);
        }
        // From now on the allocation lives by its lease, renewed while this instance serves it.
        std::vector<std::string> keys{AllocationService::Key(allocationId)};
        // Only a host's ticket has a join code, so a joiner's Bind renews its own record alone.
        if (!ticket.joinCode.empty()) {
            keys.push_back(AllocationService::JoinCodeKey(ticket.joinCode));
        }
        store_.ExpireMany(keys, lease_);
        ticket.record = std::move(*value);
    } catch (const ApiError& e) {
        throw StoreRefusal(e);
    }
    return ticket;
}

// Looks for a place in three steps: the lane of an existing room, the lane of a side still on its
// way to Pair, then the caller's own. Doing this under one lock gives two sides that bind at the
// same moment the same answer.
std::shared_ptr<RelayLane> RelayHub::Lane(const RelayTicket& ticket, std::shared_ptr<RelayLane> mine) {
    std::lock_guard lock(mutex_);
    if (auto it = rooms_.find(ticket.hostAllocationId); it != rooms_.end() && it->second->lane) {
        return it->second->lane;
    }
    auto& slot = lanes_[ticket.hostAllocationId];
    if (auto lane = slot.lock()) {
        return lane;
    }
    // The map holds the lane weakly: the caller must keep the returned pointer until Pair stores
    // it in the room, or the next side finds the entry expired and picks another place.
    slot = mine;
    // A side that never reached Pair (its connection ended on the way) leaves an expired entry.
    if (lanes_.size() > 64 && lanes_.size() > 2 * rooms_.size()) {
        // With 10 rooms the sweep starts at 65 entries, with 100 rooms at 201, so its cost stays
        // small against the number of matches. The entry just written survives, as the caller's
        // pointer still holds its lane.
        std::erase_if(lanes_, [](const auto& entry) { return entry.second.expired(); });
    }
    return mine;
}

RelayBinding RelayHub::Pair(const std::shared_ptr<RelayPeer>& peer, const RelayTicket& ticket,
                            std::shared_ptr<RelayLane> lane) {
    const std::string& allocationId = ticket.allocationId;
    const bool host = ticket.host;
    std::shared_ptr<RelayRoom> room;
    {
        std::lock_guard lock(mutex_);
        auto& slot = rooms_[ticket.hostAllocationId];
        // Whichever side comes first makes the room, the joiner included. The lane is fixed here;
        // one passed by a later side is ignored. From then on the room holds it, so the pending
        // entry can go.
        if (!slot) {
            slot = std::make_shared<RelayRoom>();
            slot->hostAllocationId = ticket.hostAllocationId;
            slot->lane = std::move(lane);
            lanes_.erase(ticket.hostAllocationId);
        }
        room = slot;
    }
    RelayBinding binding{room, 0, allocationId, host};
    {
        std::lock_guard lock(room->mutex);
        // Reached while a joiner still keeps the room in the map, or when the host left between
        // the lookup above and this lock.
        if (room->hostGone) {
            throw RelayRefusal{RelayError::UnknownAllocation, "the host has left this allocation"};
        }
        RelaySide& me = host ? room->host : room->joiner;
        RelaySide& other = host ? room->joiner : room->host;
        if (!host && std::find(room->leftJoiners.begin(), room->leftJoiners.end(), allocationId) !=
                         room->leftJoiners.end()) {
            throw RelayRefusal{RelayError::UnknownAllocation, "this allocation has left its match"};
        }
        // An away joiner is still bound, so another allocation is refused for the whole resume
        // window, while its own passes and resumes. The host needs no such test, because the room
        // is found by its allocation.
        if (!host && me.bound && me.allocationId != allocationId) {
            throw RelayRefusal{RelayError::AllocationFull,
                               "the host's allocation already has its joiner connected"};
        }
        if (host) {
            room->hostJoinCode = ticket.joinCode;
        }
        // Read before the side is overwritten below. True both for a side that was away and for
        // one whose old connection still looks alive.
        bool resume = me.bound;
        if (resume && !me.away) {
            // The replaced connection may still deliver frames or end later; the raised generation
            // makes Forward and Unbind ignore it.
            if (auto old = me.peer.lock()) {
                old->Close(static_cast<std::uint16_t>(RelayError::AlreadyBound),
                           "the allocation was bound again by a new connection");
            }
        }
        if (!host && !resume) {
            room->joinerId = room->nextId++;
        }
        binding.connection = host ? 0 : room->joinerId;
        std::uint32_t otherId = host ? room->joinerId : 0;
        me.peer = peer;
        me.bound = true;
        me.away = false;
        me.allocationId = allocationId;
        me.record = ticket.record;
        binding.generation = ++me.generation;
        // Queued under the room's lock, so Bound precedes any frame the other side forwards to
        // this connection.
        peer->Send(EncodeConnection(FrameType::Bound, binding.connection));
        // The missed leave goes out before the present joiner is announced. If joiner 1 left and
        // joiner 2 came while the host was away, the host reads Bound, PeerDisconnected 1,
        // PeerConnected 2.
        if (me.missed) {
            me.missed = false;
            peer->Send(EncodeConnection(FrameType::PeerDisconnected, me.missedLeave));
        }
        if (other.bound) {
            peer->Send(EncodeConnection(FrameType::PeerConnected, otherId));
            // An away side is sent nothing now; it learns of this peer from its own Pair when it
            // returns.
            if (other.away) {
                peer->Send(EncodeConnection(FrameType::PeerAway, otherId));
            } else if (auto o = other.peer.lock()) {
                o->Send(EncodeConnection(resume ? FrameType::PeerBack : FrameType::PeerConnected,
                                         binding.connection));
            }
        }
    }
    if (!host) {
        // Taken after the room's lock is released. The map lets KnownRecord find a room by its
        // joiner and holds it weakly, so the entry does not keep a finished room alive.
        std::lock_guard lock(mutex_);
        joiners_[allocationId] = room;
    }
    return binding;
}

std::optional<std::string> RelayHub::KnownRecord(const std::string& allocationId) {
    std::shared_ptr<RelayRoom> room;
    {
        std::lock_guard lock(mutex_);
        if (auto it = rooms_.find(allocationId); it != rooms_.end()) {
            room = it->second;
        } else if (auto j = joiners_.find(allocationId); j != joiners_.end()) {
            room = j->second.lock();
        }
    }
    if (!room) {
        return std::nullopt;
    }
    std::lock_guard lock(room->mutex);
    // A room can outlast its host, so the side must still be bound for its record to count. An
    // away side is bound and is found.
    for (const RelaySide* side : {&room->host, &room->joiner}) {
        if (side->bound && side->allocationId == allocationId && !side->record.empty()) {
            return side->record;
        }
    }
    return std::nullopt;
}

ForwardResult RelayHub::Forward(const RelayBinding& from, std::uint32_t to, std::string_view payload,
                                std::size_t most) {
    RelayRoom& room = *from.room;
    std::lock_guard lock(room.mutex);
    RelaySide& me = from.host ? room.host : room.joiner;
    if (me.generation != from.generation) {
        return ForwardResult::Sent;  // a connection already replaced by a newer one: its late frames go
                                     // nowhere
    }
    RelaySide* target = nullptr;
    // The number must be that of the present joiner: a host still sending to 1 after joiner 2 took
    // the place gets NoSuchConnection.
    if (from.host && room.joiner.bound && to == room.joinerId) {
        target = &room.joiner;
    } else if (!from.host && to == 0 && room.host.bound) {
        target = &room.host;
    }
    if (target == nullptr) {
        return ForwardResult::NoSuchConnection;
    }
    if (target->away) {
        // The sender keeps what the away side has not acknowledged and sends it again on its return.
        return ForwardResult::Sent;
    }
    auto peer = target->peer.lock();
    if (!peer) {
        return ForwardResult::NoSuchConnection;
    }
    // Measured before this payload is added, so one frame may pass the bound: with most at 1000
    // and 1000 bytes queued, a 500-byte payload is still accepted.
    if (most != 0 && peer->Backlog() > most) {
        return ForwardResult::ReceiverFull;
    }
    // Sent under the room's lock, so frames and notices reach the peer in the order they happened.
    peer->Send(DataHeader(from.connection).View(), payload);
    // Counts what was handed to a receiver, payload bytes without the header; frames dropped for
    // an away side return earlier and are not counted.
    metrics_.relayMessages.fetch_add(1, std::memory_order_relaxed);
    metrics_.relayBytes.fetch_add(payload.size(), std::memory_order_relaxed);
    return ForwardResult::Sent;
}

void RelayHub::Unbind(const RelayBinding& binding, bool lost) {
    {
        std::lock_guard lock(binding.room->mutex);
        RelaySide& me = binding.host ? binding.room->host : binding.room->joiner;
        // An away side is skipped too: its end belongs to the scheduled job, and a second call
        // must not start another window.
        if (!me.bound || me.away || me.generation != binding.generation) {
            return;  // replaced by a newer connection of the same side, or already gone
        }
        // Without a window or a scheduler nothing could end an away side, so a lost connection is
        // then treated as a leave.
        if (lost && resumeWindow_.count() > 0 && schedule_) {
            // The side stays bound and keeps its record, so Refresh goes on renewing its lease
            // while it is away.
            me.away = true;
            me.peer.reset();
            RelaySide& other = binding.host ? binding.room->joiner : binding.room->host;
            if (auto o = other.peer.lock(); o && other.bound && !other.away) {
                o->Send(EncodeConnection(FrameType::PeerAway, binding.connection));
            }
            std::weak_ptr<RelayRoom> weak = binding.room;
            // The room is locked here and the job locks it again, so the scheduler must not run
            // the job inside this call. The job also uses the hub, which must outlive it.
            schedule_(resumeWindow_, [this, weak, binding] {
                auto room = weak.lock();
                if (!room) {
                    return;
                }
                {
                    std::lock_guard lock(room->mutex);
                    RelaySide& side = binding.host ? room->host : room->joiner;
                    // The generation tells one absence from the next: a side lost at generation 1,
                    // back as 2 and lost again is still away when the first job runs, but that job
                    // stops here and the second window runs its full length.
                    if (!side.bound || !side.away || side.generation != binding.generation) {
                        return;  // it came back
                    }
                    // The side stays bound so that Leave accepts it. A Bind that slips in before
                    // Leave takes the lock raises the generation, and Leave then does nothing.
                    side.away = false;  // gone for good now
                }
                LogLine("relay window passed allocation=" + binding.allocationId +
                        " connection=" + std::to_string(binding.connection));
                Leave(room, binding);
            });
            return;
        }
    }
    Leave(binding.room, binding);
}

// Ends a side in three stages: mark it and tell the other side under the room's lock, drop the map
// entries under the hub's, then erase the store records. Callers must not hold the room's lock.
void RelayHub::Leave(const std::shared_ptr<RelayRoom>& roomPtr, const RelayBinding& binding) {
    RelayRoom& room = *roomPtr;
    bool empty = false;
    std::string orphan;
    std::string hostJoinCode;
    {
        std::lock_guard lock(room.mutex);
        RelaySide& me = binding.host ? room.host : room.joiner;
        if (!me.bound || me.generation != binding.generation) {
            return;
        }
        me.bound = false;
        me.away = false;
        me.peer.reset();
        if (!binding.host) {
            room.leftJoiners.push_back(binding.allocationId);
        }
        if (binding.host) {
            room.hostGone = true;
            hostJoinCode = room.hostJoinCode;
            if (auto j = room.joiner.peer.lock(); j && room.joiner.bound && !room.joiner.away) {
                j->Send(EncodeConnection(FrameType::PeerDisconnected, 0));
                // Code 0 closes without an Error frame. The joiner stays bound until its own
                // Unbind comes through here, which then removes the room and the joiner's record.
                j->Close(0, "the host has left");
            }
        } else if (room.host.bound && room.host.away) {
            // Kept for the host's next Pair, which delivers it.
            room.host.missed = true;
            room.host.missedLeave = binding.connection;
        } else if (auto h = room.host.peer.lock(); h && room.host.bound) {
            h->Send(EncodeConnection(FrameType::PeerDisconnected, binding.connection));
        }
        empty = !room.host.bound && !room.joiner.bound;
        if (binding.host && room.joiner.bound && room.joiner.away) {
            // The joiner is away and its host is gone: nothing is left to come back to.
            room.joiner.bound = false;
            room.joiner.away = false;
            orphan = room.joiner.allocationId;
            empty = true;
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (empty) {
            auto it = rooms_.find(room.hostAllocationId);
            // The pointer is compared so that a newer room under the same identifier is not
            // removed in place of this one.
            if (it != rooms_.end() && it->second == roomPtr) {
                rooms_.erase(it);
            }
        }
        if (!binding.host) {
            joiners_.erase(binding.allocationId);
        }
        if (!orphan.empty()) {
            joiners_.erase(orphan);
        }
    }
    // A leaving joiner deletes its own record only; a leaving host also deletes its join code and
    // the record of a joiner orphaned above.
    std::vector<std::string> keys{AllocationService::Key(binding.allocationId)};
    if (!hostJoinCode.empty()) {
        keys.push_back(AllocationService::JoinCodeKey(hostJoinCode));
    }
    if (!orphan.empty()) {
        keys.push_back(AllocationService::Key(orphan));
    }
    // The job carries its own copies and does not touch the room, so it can run after the room is
    // gone.
    Background([this, keys = std::move(keys), id = binding.allocationId] {
        try {
            // The first failure ends the loop; the keys not yet erased expire with their lease.
            for (const auto& key : keys) {
                store_.Erase(key);
            }
        } catch (const std::exception& e) {
            metrics_.storeErrors.fetch_add(1, std::memory_order_relaxed);
            LogLine("relay: allocation " + id + " is left to expire (" + e.what() + ")");
        }
    });
}

void RelayHub::Background(std::function<void()> job) {
    // Without a runner the job waits on the store in the calling thread, which is why Leave calls
    // this with no lock held.
    if (background_) {
        background_(std::move(job));
    } else {
        job();
    }
}

// Copies the room pointers under the hub's lock, then locks the rooms one by one. The result is
// not a single moment for all rooms: a side may leave after its room was read.
std::vector<std::pair<std::string, std::string>> RelayHub::LiveRecords() {
    std::vector<std::shared_ptr<RelayRoom>> rooms;
    {
        std::lock_guard lock(mutex_);
        rooms.reserve(rooms_.size());
        for (auto& [id, room] : rooms_) {
            rooms.push_back(room);
        }
    }
    std::vector<std::pair<std::string, std::string>> records;
    // At most three entries come from a room: the host's record, its join code and the joiner's
    // record.
    records.reserve(rooms.size() * 3);
    for (auto& room : rooms) {
        std::lock_guard lock(room->mutex);
        // A side that is away keeps its place, and so its allocation, for the resume window.
        if (room->host.bound) {
            records.emplace_back(AllocationService::Key(room->host.allocationId), room->host.record);
            // The join code's value is the host's allocation identifier, not a record.
            if (!room->hostJoinCode.empty()) {
                records.emplace_back(AllocationService::JoinCodeKey(room->hostJoinCode),
                                     room->host.allocationId);
            }
        }
        if (room->joiner.bound) {
            records.emplace_back(AllocationService::Key(room->joiner.allocationId), room->joiner.record);
        }
    }
    return records;
}

void RelayHub::Refresh() {
    auto records = LiveRecords();
    // In slices, so that one call never holds a store connection for long.
    constexpr std::size_t kSlice = 512;
    std::size_t restored = 0;
    // With 1300 records the slices cover 0 to 511, 512 to 1023 and 1024 to 1299.
    for (std::size_t i = 0; i < records.size(); i += kSlice) {
        std::size_t last = std::min(records.size(), i + kSlice);
        std::vector<std::string> keys;
        keys.reserve(last - i);
        for (std::size_t k = i; k < last; ++k) {
            keys.push_back(records[k].first);
        }
        auto found = store_.RenewMany(keys, lease_);
        // A Redis restarted empty lost them: written back, so that a side that drops now can
        // still resume, and its match goes on.
        for (std::size_t k = 0; k < keys.size() && k < found.size(); ++k) {
            // found runs parallel to this slice's keys, while records is indexed from the start: k
            // = 3 in the second slice is records[515]. A record with no text is not written back.
            if (!found[k] && !records[i + k].second.empty() &&
                store_.Insert(keys[k], records[i + k].second, lease_)) {
                ++restored;
            }
        }
    }
    if (restored > 0) {
        LogLine("relay: " + std::to_string(restored) +
                " allocation records the store had lost were written back");
    }
}

void RelayHub::Announce() {
    // Check on another instance tests whether this key exists, so once announcements stop for
    // longer than its life, this instance's allocations are answered there as unknown.
    store_.Put(InstanceKey(instance_), self_.host + ":" + std::to_string(self_.port), kAnnounceLife);
}

// The rooms in memory stay as they are, so a Refresh or Announce that runs afterwards would put
// the records back; both must have stopped before this call.
void RelayHub::ReleaseAll() {
    auto records = LiveRecords();
    try {
        // The instance's own record goes first, so other relays stop naming this one even if a
        // later erase fails.
        store_.Erase(InstanceKey(instance_));
        for (const auto& record : records) {
            store_.Erase(record.first);
        }
    } catch (const std::exception& e) {
        LogLine("relay: allocations of this instance are left to expire (" + std::string(e.what()) + ")");
    }
}

// Counts rooms with a single side and those kept only by an away side as well.
std::size_t RelayHub::Rooms() {
    std::lock_guard lock(mutex_);
    return rooms_.size();
}

}  // namespace ds::services
