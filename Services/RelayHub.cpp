#include "RelayHub.h"

#include <nlohmann/json.hpp>

#include "AllocationService.h"

namespace ds::services {

using nlohmann::json;

struct RelayRoom {
    std::mutex mutex;
    std::string hostAllocationId;
    std::weak_ptr<RelayPeer> host;
    bool hostBound = false;
    bool hostGone = false;
    std::weak_ptr<RelayPeer> joiner;
    bool joinerBound = false;
    std::uint32_t joinerId = 0;
    std::uint32_t nextId = 1;
};

namespace {
// Once bound, an allocation lives as long as its connection; this only bounds a leak if the
// serving instance dies without cleaning up.
constexpr Millis kBoundLifetime{24 * 3600 * 1000};

std::shared_ptr<const std::string> Share(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}
}  // namespace

RelayHub::RelayHub(Store& store, std::string instance, Metrics& metrics)
    : store_(store), instance_(std::move(instance)), metrics_(metrics) {}

RelayBinding RelayHub::Bind(const std::shared_ptr<RelayPeer>& peer, const BindFrame& bind,
                            const Bytes& nonce) {
    std::string allocationId = UuidText(bind.allocationId.data());
    auto value = store_.Get(AllocationService::Key(allocationId));
    json record = value ? json::parse(*value, nullptr, false) : json();
    if (!record.is_object()) {
        throw RelayRefusal{RelayError::UnknownAllocation,
                           "no allocation has this identifier (it may have expired)"};
    }
    auto key = Base64Decode(record["key"].get<std::string>());
    auto connectionData = Base64Decode(record["connectionData"].get<std::string>());
    if (!key || !connectionData) {
        throw RelayRefusal{RelayError::UnknownAllocation, "the allocation record is damaged"};
    }
    Bytes expected = BindMac(*key, nonce, bind.allocationId, bind.connectionData);
    bool proof = ConstantTimeEqual(expected.data(), expected.size(), bind.mac.data(), bind.mac.size());
    bool data = ConstantTimeEqual(connectionData->data(), connectionData->size(), bind.connectionData.data(),
                                  bind.connectionData.size());
    if (!proof || !data) {
        throw RelayRefusal{RelayError::BadProof, "the bind proof does not match the allocation's key"};
    }
    if (record["instance"] != instance_) {
        const auto& relay = record["relay"];
        throw RelayRefusal{RelayError::WrongRelay, "this allocation is served by the relay at " +
                                                       relay["host"].get<std::string>() + ":" +
                                                       std::to_string(relay["port"].get<int>())};
    }
    bool host = record["role"] == "host";
    std::string hostAllocationId = host ? allocationId : record["hostAllocationId"].get<std::string>();
    if (!host && !store_.Get(AllocationService::Key(hostAllocationId))) {
        throw RelayRefusal{RelayError::UnknownAllocation, "the host's allocation no longer exists"};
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
            peer->Send(Share(EncodeConnection(FrameType::Bound, 0)));
            if (auto j = room->joiner.lock(); j && room->joinerBound) {
                peer->Send(Share(EncodeConnection(FrameType::PeerConnected, room->joinerId)));
                j->Send(Share(EncodeConnection(FrameType::PeerConnected, 0)));
            }
        } else {
            if (room->joinerBound) {
                throw RelayRefusal{RelayError::AllocationFull,
                                   "the allocation already holds its 2 connections"};
            }
            binding.connection = room->nextId++;
            room->joiner = peer;
            room->joinerBound = true;
            room->joinerId = binding.connection;
            peer->Send(Share(EncodeConnection(FrameType::Bound, binding.connection)));
            if (auto h = room->host.lock(); h && room->hostBound) {
                h->Send(Share(EncodeConnection(FrameType::PeerConnected, binding.connection)));
                peer->Send(Share(EncodeConnection(FrameType::PeerConnected, 0)));
            }
        }
    }
    store_.Expire(AllocationService::Key(allocationId), kBoundLifetime);
    if (host && record.contains("joinCode")) {
        store_.Expire(AllocationService::JoinCodeKey(record["joinCode"].get<std::string>()), kBoundLifetime);
    }
    return binding;
}

bool RelayHub::Forward(const RelayBinding& from, std::uint32_t to, std::string_view payload) {
    RelayRoom& room = *from.room;
    std::lock_guard lock(room.mutex);
    std::shared_ptr<RelayPeer> target;
    if (from.host && room.joinerBound && to == room.joinerId) {
        target = room.joiner.lock();
    } else if (!from.host && to == 0 && room.hostBound) {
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
            if (auto j = room.joiner.lock(); j && room.joinerBound) {
                j->Send(Share(EncodeConnection(FrameType::PeerDisconnected, 0)));
                j->Close(0, "the host has left");
            }
        } else if (room.joinerBound && room.joinerId == binding.connection) {
            room.joinerBound = false;
            room.joiner.reset();
            if (auto h = room.host.lock(); h && room.hostBound) {
                h->Send(Share(EncodeConnection(FrameType::PeerDisconnected, binding.connection)));
            }
        }
        empty = !room.hostBound && !room.joinerBound;
    }
    if (binding.host) {
        auto value = store_.Get(AllocationService::Key(binding.allocationId));
        json record = value ? json::parse(*value, nullptr, false) : json();
        if (record.is_object() && record.contains("joinCode")) {
            store_.Erase(AllocationService::JoinCodeKey(record["joinCode"].get<std::string>()));
        }
    }
    store_.Erase(AllocationService::Key(binding.allocationId));
    if (empty) {
        std::lock_guard lock(mutex_);
        auto it = rooms_.find(room.hostAllocationId);
        if (it != rooms_.end() && it->second == binding.room) {
            rooms_.erase(it);
        }
    }
}

std::size_t RelayHub::Rooms() {
    std::lock_guard lock(mutex_);
    return rooms_.size();
}

}  // namespace ds::services
