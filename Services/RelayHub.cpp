#include "RelayHub.h"

#include <nlohmann/json.hpp>

#include "AllocationService.h"
#include "ApiError.h"

namespace ds::services {

using nlohmann::json;

// What one host allocation's connections share. Each side's state is kept apart from its peer
// object, so that a side can be looked up by allocation as well as by connection.
struct RelayRoom {
    std::mutex mutex;
    std::string hostAllocationId;
    std::string hostJoinCode;
    std::weak_ptr<RelayPeer> host;
    bool hostBound = false;
    bool hostGone = false;
    std::weak_ptr<RelayPeer> joiner;
    bool joinerBound = false;
    std::uint32_t joinerId = 0;
    std::string joinerAllocationId;
    std::uint32_t nextId = 1;
};

namespace {

std::shared_ptr<const std::string> Share(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

RelayRefusal StoreRefusal(const ApiError& e) {
    return RelayRefusal{RelayError::StoreUnavailable, std::string(e.what()) + "; try again"};
}

std::string Text(const json& record, const char* field) {
    auto it = record.find(field);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

RelayHub::RelayHub(Store& store, std::string instance, Metrics& metrics, Millis lease)
    : store_(store), instance_(std::move(instance)), metrics_(metrics), lease_(lease) {}

RelayBinding RelayHub::Bind(const std::shared_ptr<RelayPeer>& peer, const BindFrame& bind,
                            const Bytes& nonce) {
    std::string allocationId = UuidText(bind.allocationId.data());
    json record;
    bool host = false;
    std::string hostAllocationId;
    std::string joinCode;
    try {
        auto value = store_.Get(AllocationService::Key(allocationId));
        record = value ? json::parse(*value, nullptr, false) : json();
        if (!record.is_object()) {
            throw RelayRefusal{RelayError::UnknownAllocation,
                               "no allocation has this identifier (it may have expired)"};
        }
        auto key = Base64Decode(Text(record, "key"));
        auto connectionData = Base64Decode(Text(record, "connectionData"));
        if (!key || !connectionData || key->empty()) {
            throw RelayRefusal{RelayError::UnknownAllocation, "the allocation record is damaged"};
        }
        Bytes expected = BindMac(*key, nonce, bind.allocationId, bind.connectionData);
        bool proof = ConstantTimeEqual(expected.data(), expected.size(), bind.mac.data(), bind.mac.size());
        bool data = ConstantTimeEqual(connectionData->data(), connectionData->size(),
                                      bind.connectionData.data(), bind.connectionData.size());
        if (!proof || !data) {
            throw RelayRefusal{RelayError::BadProof, "the bind proof does not match the allocation's key"};
        }
        if (Text(record, "instance") != instance_) {
            const auto& relay = record["relay"];
            std::string where =
                relay.is_object() && relay["host"].is_string() && relay["port"].is_number()
                    ? relay["host"].get<std::string>() + ":" + std::to_string(relay["port"].get<int>())
                    : std::string("another address");
            throw RelayRefusal{RelayError::WrongRelay, "this allocation is served by the relay at " + where};
        }
        host = record["role"] == "host";
        hostAllocationId = host ? allocationId : Text(record, "hostAllocationId");
        joinCode = host ? Text(record, "joinCode") : std::string();
        if (!host && (hostAllocationId.empty() || !store_.Get(AllocationService::Key(hostAllocationId)))) {
            throw RelayRefusal{RelayError::UnknownAllocation, "the host's allocation no longer exists"};
        }
        // From now on the allocation lives by its lease, renewed while this instance serves it.
        std::vector<std::string> keys{AllocationService::Key(allocationId)};
        if (!joinCode.empty()) {
            keys.push_back(AllocationService::JoinCodeKey(joinCode));
        }
        store_.ExpireMany(keys, lease_);
    } catch (const ApiError& e) {
        throw StoreRefusal(e);
    }

    std::shared_ptr<RelayRoom> room;
    {
        std::lock_guard lock(mutex_);
        auto& slot = rooms_[hostAllocationId];
        if (!slot) {
            slot = std::make_shared<RelayRoom>();
            slot->hostAllocationId = hostAllocationId;
        }
        room = slot;
    }
    RelayBinding binding{room, 0, allocationId, host};
    {
        std::lock_guard lock(room->mutex);
        if (room->hostGone) {
            throw RelayRefusal{RelayError::UnknownAllocation, "the host has left this allocation"};
        }
        if (host) {
            if (room->hostBound) {
                throw RelayRefusal{RelayError::AlreadyBound, "the allocation is already bound"};
            }
            room->host = peer;
            room->hostBound = true;
            room->hostJoinCode = joinCode;
            peer->Send(Share(EncodeConnection(FrameType::Bound, 0)));
            if (auto j = room->joiner.lock(); j && room->joinerBound) {
                peer->Send(Share(EncodeConnection(FrameType::PeerConnected, room->joinerId)));
                j->Send(Share(EncodeConnection(FrameType::PeerConnected, 0)));
            }
        } else {
            if (room->joinerBound && room->joinerAllocationId == allocationId) {
                throw RelayRefusal{RelayError::AlreadyBound, "the allocation is already bound"};
            }
            if (room->joinerBound) {
                throw RelayRefusal{RelayError::AllocationFull,
                                   "the host's allocation already has its joiner connected"};
            }
            binding.connection = room->nextId++;
            room->joiner = peer;
            room->joinerBound = true;
            room->joinerId = binding.connection;
            room->joinerAllocationId = allocationId;
            peer->Send(Share(EncodeConnection(FrameType::Bound, binding.connection)));
            if (auto h = room->host.lock(); h && room->hostBound) {
                h->Send(Share(EncodeConnection(FrameType::PeerConnected, binding.connection)));
                peer->Send(Share(EncodeConnection(FrameType::PeerConnected, 0)));
            }
        }
    }
    return binding;
}

bool RelayHub::Forward(const RelayBinding& from, std::uint32_t to, std::string_view payload) {
    RelayRoom& room = *from.room;
    std::lock_guard lock(room.mutex);
    std::shared_ptr<RelayPeer> target;
    if (from.host && room.joinerBound && to == room.joinerId) {
        target = room.joiner.lock();
    } else if (!from.host && to == 0 && room.hostBound && room.joinerId == from.connection) {
        target = room.host.lock();
    }
    if (!target) {
        return false;
    }
    // Sent under the room's lock, so frames and notices reach the peer in the order they happened.
    target->Send(Share(EncodeData(from.connection, payload)));
    metrics_.relayMessages.fetch_add(1, std::memory_order_relaxed);
    metrics_.relayBytes.fetch_add(payload.size(), std::memory_order_relaxed);
    return true;
}

void RelayHub::Unbind(const RelayBinding& binding) {
    RelayRoom& room = *binding.room;
    bool empty = false;
    std::string hostJoinCode;
    {
        std::lock_guard lock(room.mutex);
        if (binding.host) {
            room.hostBound = false;
            room.hostGone = true;
            room.host.reset();
            hostJoinCode = room.hostJoinCode;
            if (auto j = room.joiner.lock(); j && room.joinerBound) {
                j->Send(Share(EncodeConnection(FrameType::PeerDisconnected, 0)));
                j->Close(0, "the host has left");
            }
        } else if (room.joinerBound && room.joinerId == binding.connection) {
            room.joinerBound = false;
            room.joiner.reset();
            room.joinerAllocationId.clear();
            if (auto h = room.host.lock(); h && room.hostBound) {
                h->Send(Share(EncodeConnection(FrameType::PeerDisconnected, binding.connection)));
            }
        }
        empty = !room.hostBound && !room.joinerBound;
    }
    if (empty) {
        std::lock_guard lock(mutex_);
        auto it = rooms_.find(room.hostAllocationId);
        if (it != rooms_.end() && it->second == binding.room) {
            rooms_.erase(it);
        }
    }
    try {
        if (!hostJoinCode.empty()) {
            store_.Erase(AllocationService::JoinCodeKey(hostJoinCode));
        }
        store_.Erase(AllocationService::Key(binding.allocationId));
    } catch (const std::exception& e) {
        LogLine("relay: allocation " + binding.allocationId + " is left to expire (" + e.what() + ")");
    }
}

std::vector<std::string> RelayHub::LiveKeys() {
    std::vector<std::shared_ptr<RelayRoom>> rooms;
    {
        std::lock_guard lock(mutex_);
        rooms.reserve(rooms_.size());
        for (auto& [id, room] : rooms_) {
            rooms.push_back(room);
        }
    }
    std::vector<std::string> keys;
    keys.reserve(rooms.size() * 3);
    for (auto& room : rooms) {
        std::lock_guard lock(room->mutex);
        if (room->hostBound) {
            keys.push_back(AllocationService::Key(room->hostAllocationId));
            if (!room->hostJoinCode.empty()) {
                keys.push_back(AllocationService::JoinCodeKey(room->hostJoinCode));
            }
        }
        if (room->joinerBound) {
            keys.push_back(AllocationService::Key(room->joinerAllocationId));
        }
    }
    return keys;
}

void RelayHub::Refresh() {
    auto keys = LiveKeys();
    // In slices, so that one call never holds a store connection for long.
    constexpr std::size_t kSlice = 512;
    for (std::size_t i = 0; i < keys.size(); i += kSlice) {
        std::vector<std::string> slice(
            keys.begin() + static_cast<std::ptrdiff_t>(i),
            keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), i + kSlice)));
        store_.ExpireMany(slice, lease_);
    }
}

void RelayHub::ReleaseAll() {
    auto keys = LiveKeys();
    try {
        for (const auto& key : keys) {
            store_.Erase(key);
        }
    } catch (const std::exception& e) {
        LogLine("relay: allocations of this instance are left to expire (" + std::string(e.what()) + ")");
    }
}

std::size_t RelayHub::Rooms() {
    std::lock_guard lock(mutex_);
    return rooms_.size();
}

}  // namespace ds::services
