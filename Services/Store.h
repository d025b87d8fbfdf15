#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ds::services {

using Millis = std::chrono::milliseconds;

// What a read-modify-write decides for its key.
struct Mutation {
    enum class Kind { Keep, Replace, Erase } kind = Kind::Keep;
    std::string value;
    std::optional<Millis> ttl;  // for Replace: a new time to live; none keeps the current one

    static Mutation Keep() { return {}; }
    static Mutation Erase() { return {Kind::Erase, {}, std::nullopt}; }
    static Mutation Replace(std::string v, std::optional<Millis> ttl = std::nullopt) {
        return {Kind::Replace, std::move(v), ttl};
    }
};

// Keys with optional expiry, and sets of names. Implementations are safe to call from any thread.
// A time to live of zero means the key never expires.
class Store {
  public:
    virtual ~Store() = default;

    virtual std::optional<std::string> Get(const std::string& key) = 0;
    virtual std::vector<std::optional<std::string>> GetMany(const std::vector<std::string>& keys) = 0;
    // Stores the value only when the key is absent; returns whether it did.
    virtual bool Insert(const std::string& key, const std::string& value, Millis ttl) = 0;
    virtual void Put(const std::string& key, const std::string& value, Millis ttl) = 0;
    virtual void Erase(const std::string& key) = 0;
    virtual void Expire(const std::string& key, Millis ttl) = 0;
    // Expire for many keys at once (one round trip to Redis); absent keys are left absent.
    virtual void ExpireMany(const std::vector<std::string>& keys, Millis ttl) {
        for (const auto& key : keys) {
            Expire(key, ttl);
        }
    }
    // ExpireMany that says which keys were there (a lease renewal writes back what a store
    // restarted empty has lost).
    virtual std::vector<bool> RenewMany(const std::vector<std::string>& keys, Millis ttl) {
        std::vector<bool> found;
        found.reserve(keys.size());
        for (const auto& key : keys) {
            bool there = false;
            Modify(key, [&](const std::optional<std::string>& value) {
                there = value.has_value();
                return value ? Mutation::Replace(*value, ttl) : Mutation::Keep();
            });
            found.push_back(there);
        }
        return found;
    }
    // Whether calls may wait on a network (Redis): those run off the threads that serve sockets.
    // The embedded store's calls are memory operations and run where they are made.
    virtual bool WaitsOnNetwork() const { return true; }
    // Atomic read-modify-write: change sees the current value (none when absent) and may run more
    // than once when another writer got in between.
    virtual void Modify(const std::string& key,
                        const std::function<Mutation(const std::optional<std::string>&)>& change) = 0;

    virtual void SetAdd(const std::string& set, const std::string& member) = 0;
    virtual void SetRemove(const std::string& set, const std::string& member) = 0;
    virtual std::vector<std::string> SetMembers(const std::string& set) = 0;
    virtual std::size_t SetSize(const std::string& set) = 0;

    // Sorted sets: members in order of their score, members of equal score in the order of their
    // text. Adding a member that is there gives it the new score.
    virtual void SortedAdd(const std::string& set, const std::string& member, double score) = 0;
    virtual void SortedRemove(const std::string& set, const std::string& member) = 0;
    // At most count members from rank start on (0: the lowest score).
    virtual std::vector<std::string> SortedRange(const std::string& set, std::size_t start,
                                                 std::size_t count) = 0;
    // At most count members whose score is at most maxScore, lowest first.
    virtual std::vector<std::string> SortedUpTo(const std::string& set, double maxScore,
                                                std::size_t count) = 0;
    virtual std::size_t SortedSize(const std::string& set) = 0;

    // Token bucket named by key, holding at most capacity tokens and refilled at perSecond. Takes
    // cost tokens when that many are there (cost 0 only looks for one) and returns 0, or else takes
    // nothing and returns the seconds until it could. A negative cost gives tokens back (never
    // more than capacity) and returns 0. Buckets of different instances sharing Redis
    // are the same bucket.
    virtual double TakeTokens(const std::string& key, double capacity, double perSecond, double cost) = 0;

    // Drops expired keys (the embedded store, a part of them at each call; Redis does it itself).
    virtual void Purge() {}
    virtual bool Healthy() = 0;
};

std::unique_ptr<Store> MakeMemoryStore();
// Connects to Redis at host:port with a pool of connections; throws when it cannot connect.
std::unique_ptr<Store> MakeRedisStore(const std::string& host, int port, int connections, Millis timeout);
// Connects to a Redis Cluster through any of `seeds`, reading its slot map and following MOVED and
// ASK; a call that meets a lost node is tried again, the slot map read anew, for up to
// `failoverWait` (while a replica takes over), then fails as the store being unavailable. Throws
// when no seed answers with a slot map.
std::unique_ptr<Store> MakeRedisClusterStore(const std::vector<std::pair<std::string, int>>& seeds,
                                             int connections, Millis timeout, Millis failoverWait);

}  // namespace ds::services
