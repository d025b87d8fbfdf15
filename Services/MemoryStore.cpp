/*
 * Keeps a Store's data in process memory: values with an optional deadline, plain sets, sets
 * ordered by score, and token buckets for rate limits. A single mutex guards all of it and is held
 * for the whole of each data call, so every such call is atomic to the others. Expired values go
 * in two ways: a lookup that meets one drops it, and Purge, called regularly, clears those nobody
 * reads. Sets and sorted sets carry no deadline and change only through their add and remove
 * calls.
 */
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "Store.h"

namespace ds::services {

namespace {

using Clock = std::chrono::steady_clock;

// Public methods that touch data lock mutex_, which is not recursive, so none of them may call
// another. Shared steps live in the private helpers, which expect the mutex to be held already.
class MemoryStore final : public Store {
  public:
    bool WaitsOnNetwork() const override { return false; }

    std::optional<std::string> Get(const std::string& key) override {
        std::lock_guard lock(mutex_);
        Entry* e = Find(key);
        if (e == nullptr) {
            return std::nullopt;
        }
        return e->value;
    }

    // Answers by position, with nullopt for a missing or expired key, so callers can match results
    // to keys by index. One lock covers all the lookups, so the values belong to the same moment.
    std::vector<std::optional<std::string>> GetMany(const std::vector<std::string>& keys) override {
        std::lock_guard lock(mutex_);
        std::vector<std::optional<std::string>> out;
        out.reserve(keys.size());
        for (const auto& key : keys) {
            Entry* e = Find(key);
            out.push_back(e ? std::optional<std::string>(e->value) : std::nullopt);
        }
        return out;
    }

    bool Insert(const std::string& key, const std::string& value, Millis ttl) override {
        std::lock_guard lock(mutex_);
        // Find drops an expired entry first, so a key whose time has passed can be claimed again.
        if (Find(key) != nullptr) {
            return false;
        }
        entries_[key] = Entry{value, Deadline(ttl)};
        return true;
    }

    void Put(const std::string& key, const std::string& value, Millis ttl) override {
        std::lock_guard lock(mutex_);
        entries_[key] = Entry{value, Deadline(ttl)};
    }

    void Erase(const std::string& key) override {
        std::lock_guard lock(mutex_);
        entries_.erase(key);
    }

    void Expire(const std::string& key, Millis ttl) override {
        std::lock_guard lock(mutex_);
        // Looks only among the values: a set of the same name is left alone, and a missing or
        // expired key is not brought back.
        if (Entry* e = Find(key)) {
            e->deadline = Deadline(ttl);
        }
    }

    // Runs change with the mutex held, which makes the read and the write one step. The callback
    // must not call this store, or it would block on its own lock. It may take other locks, as
    // Heartbeat does with its cache mutex, so code holding such a lock must not call the store. If
    // change throws, the entry stays as it was.
    void Modify(const std::string& key,
                const std::function<Mutation(const std::optional<std::string>&)>& change) override {
        std::lock_guard lock(mutex_);
        Entry* e = Find(key);
        std::optional<std::string> current = e ? std::optional<std::string>(e->value) : std::nullopt;
        Mutation m = change(current);
        switch (m.kind) {
            case Mutation::Kind::Keep:
                break;
            case Mutation::Kind::Erase:
                entries_.erase(key);
                break;
            case Mutation::Kind::Replace: {
                // Without a new ttl the old deadline is carried over: a join or an update does not
                // prolong a lobby, while a heartbeat, which passes a ttl, does.
                auto deadline =
                    m.ttl ? Deadline(*m.ttl) : (e ? e->deadline : std::optional<Clock::time_point>());
                entries_[key] = Entry{std::move(m.value), deadline};
                break;
            }
        }
    }

    void SetAdd(const std::string& set, const std::string& member) override {
        std::lock_guard lock(mutex_);
        sets_[set].insert(member);
    }

    void SetRemove(const std::string& set, const std::string& member) override {
        std::lock_guard lock(mutex_);
        auto it = sets_.find(set);
        if (it != sets_.end()) {
            it->second.erase(member);
        }
    }

    std::vector<std::string> SetMembers(const std::string& set) override {
        std::lock_guard lock(mutex_);
        auto it = sets_.find(set);
        if (it == sets_.end()) {
            return {};
        }
        // A copy, so the caller can remove members while walking it.
        return {it->second.begin(), it->second.end()};
    }

    std::size_t SetSize(const std::string& set) override {
        std::lock_guard lock(mutex_);
        auto it = sets_.find(set);
        return it == sets_.end() ? 0 : it->second.size();
    }

    void SortedAdd(const std::string& set, const std::string& member, double score) override {
        std::lock_guard lock(mutex_);
        Sorted& s = sorted_[set];
        auto [it, added] = s.scores.try_emplace(member, score);
        if (!added) {
            if (it->second == score) {
                return;
            }
            // The old pair must go while its score is still known. Moving a member from 5 to 9
            // erases {5, member} and then adds {9, member}; otherwise it would be listed twice.
            s.order.erase({it->second, member});
            it->second = score;
        }
        s.order.emplace(score, member);
    }

    void SortedRemove(const std::string& set, const std::string& member) override {
        std::lock_guard lock(mutex_);
        auto it = sorted_.find(set);
        if (it == sorted_.end()) {
            return;
        }
        auto at = it->second.scores.find(member);
        if (at != it->second.scores.end()) {
            it->second.order.erase({at->second, member});
            it->second.scores.erase(at);
        }
        if (it->second.scores.empty()) {
            sorted_.erase(it);
        }
    }

    std::vector<std::string> SortedRange(const std::string& set, std::size_t start,
                                         std::size_t count) override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        auto it = sorted_.find(set);
        if (it == sorted_.end() || start >= it->second.order.size()) {
            return out;
        }
        // Walks start steps from the lowest score, so later pages cost more. Equal scores are
        // ordered by member.
        auto at = std::next(it->second.order.begin(), static_cast<long>(start));
        for (; at != it->second.order.end() && out.size() < count; ++at) {
            out.push_back(at->second);
        }
        return out;
    }

    // Lists members from the lowest score up to and including maxScore without removing them. A
    // caller working in rounds has to remove or rescore them, or it gets the same ones again.
    std::vector<std::string> SortedUpTo(const std::string& set, double maxScore, std::size_t count) override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        auto it = sorted_.find(set);
        if (it == sorted_.end()) {
            return out;
        }
        for (auto at = it->second.order.begin();
             at != it->second.order.end() && at->first <= maxScore && out.size() < count; ++at) {
            out.push_back(at->second);
        }
        return out;
    }

    std::size_t SortedSize(const std::string& set) override {
        std::lock_guard lock(mutex_);
        auto it = sorted_.find(set);
        return it == sorted_.end() ? 0 : it->second.scores.size();
    }

    // Returns 0 when the cost was taken, otherwise the seconds to wait until enough tokens have
    // come in. A new bucket starts full.
    double TakeTokens(const std::string& key, double capacity, double perSecond, double cost) override {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        auto [it, added] = buckets_.try_emplace(key, Bucket{capacity, now, capacity, perSecond});
        Bucket& b = it->second;
        b.capacity = capacity;
        b.perSecond = perSecond;
        if (!added) {
            double elapsed = std::chrono::duration<double>(now - b.updated).count();
            // Refill is worked out on use: 4 tokens, 1.5 s later at 2 per second, make 7, and
            // never more than capacity.
            b.tokens = std::min(capacity, b.tokens + std::max(0.0, elapsed) * perSecond);
            b.updated = now;
        }
        // A negative cost gives tokens back, up to capacity.
        if (cost < 0) {
            b.tokens = std::min(capacity, b.tokens - cost);
            return 0;
        }
        // At least one whole token must be present, though only cost is taken: a cost of 0 checks
        // the bucket without draining it.
        double need = std::max(cost, 1.0);
        if (b.tokens < need) {
            return (need - b.tokens) / perSecond;
        }
        b.tokens -= cost;
        return 0;
    }

    // Called every second: each call looks at a fifth of the entries and buckets, so that no call
    // walks all of them (a stall of milliseconds at tens of thousands); an expired entry that is
    // read meanwhile is dropped by that read.
    void Purge() override {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        // A bucket that has filled up again is the same as none.
        PurgeSome(buckets_, bucketCursor_, [&](const Bucket& b) {
            double elapsed = std::chrono::duration<double>(now - b.updated).count();
            return b.tokens + elapsed * b.perSecond >= b.capacity;
        });
        PurgeSome(entries_, entryCursor_, [&](const Entry& e) { return e.deadline && *e.deadline <= now; });
    }

    bool Healthy() override { return true; }

  private:
    struct Entry {
        std::string value;
        std::optional<Clock::time_point> deadline;
    };

    // A ttl of zero or less means no deadline. The steady clock keeps changes of the wall time
    // from moving deadlines.
    static std::optional<Clock::time_point> Deadline(Millis ttl) {
        if (ttl.count() <= 0) {
            return std::nullopt;
        }
        return Clock::now() + ttl;
    }

    // Call with the mutex held; the pointer is good only until the entry is erased or the mutex
    // released.
    Entry* Find(const std::string& key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            return nullptr;
        }
        if (it->second.deadline && *it->second.deadline <= Clock::now()) {
            entries_.erase(it);
            return nullptr;
        }
        return &it->second;
    }

    struct Bucket {
        double tokens;
        Clock::time_point updated;
        double capacity;
        double perSecond;
    };

    static constexpr std::size_t kPurgeParts = 5;

    // Erases the values `gone` picks in the next part of the map's buckets.
    template <typename Map, typename Gone>
    static void PurgeSome(Map& map, std::size_t& cursor, Gone gone) {
        const std::size_t buckets = map.bucket_count();
        // With 13 hash buckets a call looks at 3, so five calls cover them all; the added 1 keeps
        // the part above zero.
        const std::size_t part = buckets / kPurgeParts + 1;
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < part; ++i, ++cursor) {
            // Also catches a map whose bucket count shrank between calls.
            if (cursor >= buckets) {
                cursor = 0;
            }
            for (auto it = map.begin(cursor); it != map.end(cursor); ++it) {
                if (gone(it->second)) {
                    // Erasing here would invalidate the iterator, so keys are collected first.
                    keys.push_back(it->first);
                }
            }
        }
        for (const auto& key : keys) {
            map.erase(key);
        }
    }

    std::mutex mutex_;
    std::size_t entryCursor_ = 0, bucketCursor_ = 0;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::unordered_map<std::string, std::set<std::string>> sets_;
    // Both members hold the same pairs: scores finds a member's score, order lists by it. Every
    // change must touch both.
    struct Sorted {
        std::unordered_map<std::string, double> scores;
        std::set<std::pair<double, std::string>> order;
    };
    std::unordered_map<std::string, Sorted> sorted_;
};

}  // namespace

std::unique_ptr<Store> MakeMemoryStore() {
    return std::make_unique<MemoryStore>();
}

}  // namespace ds::services
