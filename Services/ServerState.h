#pragma once

// What every session of the server shares, and the bookkeeping of open connections. No Asio here.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "AllocationService.h"
#include "Api.h"
#include "LobbyService.h"
#include "Metrics.h"
#include "RateLimiter.h"
#include "RelayHub.h"
#include "Settings.h"
#include "Store.h"
#include "StoreExecutor.h"
#include "TokenSigner.h"

namespace ds::services {

// Something the shutdown closes.
class Closable {
  public:
    virtual ~Closable() = default;
    virtual void Shutdown() = 0;
};

class Registry {
  public:
    std::uint64_t Add(const std::shared_ptr<Closable>& c) {
        std::lock_guard lock(mutex_);
        std::uint64_t id = next_++;
        items_[id] = c;
        return id;
    }
    void Remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        items_.erase(id);
    }
    std::size_t Size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    void ShutdownAll() {
        std::vector<std::shared_ptr<Closable>> all;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, weak] : items_) {
                if (auto c = weak.lock()) {
                    all.push_back(c);
                }
            }
        }
        for (auto& c : all) {
            c->Shutdown();
        }
    }

  private:
    std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::unordered_map<std::uint64_t, std::weak_ptr<Closable>> items_;
};

// Open connections by source address, for the cap on each.
class AddressSlots {
  public:
    bool Acquire(const std::string& address, std::size_t most) {
        std::lock_guard lock(mutex_);
        auto& n = counts_[address];
        if (most != 0 && n >= most) {
            if (n == 0) {
                counts_.erase(address);
            }
            return false;
        }
        ++n;
        return true;
    }
    void Release(const std::string& address) {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(address);
        if (it != counts_.end() && --it->second == 0) {
            counts_.erase(it);
        }
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> counts_;
};

// One connection's place in its address's count, handed on from HTTP to the relay on an upgrade.
class AddressSlot {
  public:
    // Counted under bucket: the address, or an IPv6 address's network.
    AddressSlot(AddressSlots& slots, std::string address, std::string bucket)
        : slots_(slots), address_(std::move(address)), bucket_(std::move(bucket)) {}
    ~AddressSlot() { slots_.Release(bucket_); }
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;
    const std::string& Address() const { return address_; }

  private:
    AddressSlots& slots_;
    std::string address_, bucket_;
};

struct Shared {
    Settings settings;
    std::unique_ptr<Store> store;
    std::unique_ptr<TokenSigner> signer;
    Metrics metrics;
    std::unique_ptr<LobbyService> lobbies;
    std::unique_ptr<AllocationService> allocations;
    std::unique_ptr<RelayHub> hub;
    std::unique_ptr<RateLimiter> limiter;
    std::unique_ptr<Api> api;
    Registry registry;
    AddressSlots slots;
    std::atomic<bool> stopping{false};
    // One server thread: every handler runs on it, so connections need no strands and a frame
    // for another connection is queued on it at once instead of being posted to it.
    bool oneThread = false;
    // The threads that wait on the store (Redis); none with the embedded store, whose calls are
    // memory operations made where they are needed. Last, so that it stops first.
    std::unique_ptr<StoreExecutor> storeWork;
};

}  // namespace ds::services
