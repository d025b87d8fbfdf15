// The store on Redis: one server, or a Redis Cluster whose slot map is read from the cluster and
// followed through MOVED and ASK answers and through a primary's failover to its replica.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include <hiredis/hiredis.h>

#include "ApiError.h"
#include "Store.h"

namespace ds::services {

namespace {

// Frees a reply together with its nested elements, so a pointer taken from element[i] is good
// while the Reply that owns the root lives. The store's methods copy strings out before they
// return.
struct ReplyDeleter {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// Frees the context and closes its socket. Resetting a Context is thus how a connection in an
// unknown state is got rid of.
struct ContextDeleter {
    void operator()(redisContext* c) const { redisFree(c); }
};
using Context = std::unique_ptr<redisContext, ContextDeleter>;

// Keys are namespaced so that one Redis can also hold other data.
std::string K(const std::string& key) {
    return "ds:" + key;
}

// Fixed by Redis Cluster, not a setting. It sizes slots_ and bounds the slot numbers read from
// answers.
constexpr int kSlots = 16384;

// Works bit by bit, without a table: a byte is xored into the high half, then eight shifts apply
// the polynomial 0x1021 whenever a 1 falls out at the top. The text "123456789" gives 0x31C3,
// which is 12739. The result must agree with the servers' own hash, or calls would start at the
// wrong node.
uint16_t Crc16(const char* data, std::size_t length) {
    // CRC-16/XMODEM, as Redis Cluster hashes keys.
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<unsigned char>(data[i]) << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// The cluster slot of a stored key: the part between the first '{' and the next '}' when there is
// one and it is not empty (a hash tag), or else the whole key.
int SlotOf(const std::string& key) {
    // Callers pass the key as stored, with the prefix of K, which holds no brace and so leaves the
    // tag alone. "ds:a{42}" and "ds:b{42}" both hash "42" and share a slot; in "ds:a{}b" the tag
    // is empty and the whole key counts.
    const std::size_t open = key.find('{');
    if (open != std::string::npos) {
        const std::size_t close = key.find('}', open + 1);
        if (close != std::string::npos && close > open + 1) {
            return Crc16(key.data() + open + 1, close - open - 1) % kSlots;
        }
    }
    return Crc16(key.data(), key.size()) % kSlots;
}

// The timeout is split into seconds and microseconds: 1500 ms gives 1 and 500000. It bounds the
// connecting and, through redisSetTimeout, the later reads and writes too, so a silent server does
// not hold a caller for good.
Context Connect(const std::string& host, int port, Millis timeout) {
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    Context c(redisConnectWithTimeout(host.c_str(), port, tv));
    // hiredis hands back a context with err set when connecting fails, and null when it could not
    // allocate one, so errstr may be read in the first case alone.
    if (!c || c->err) {
        throw std::runtime_error("cannot connect to Redis at " + host + ":" + std::to_string(port) + ": " +
                                 (c ? c->errstr : "out of memory"));
    }
    redisSetTimeout(c.get(), tv);
    return c;
}

// Arguments travel with their lengths, so values may hold spaces, line breaks or zero bytes
// without quoting. argv points into args, which must stay unchanged until the call returns. The
// result is null when the connection failed or timed out; an error the server answers is a reply
// of type REDIS_REPLY_ERROR.
Reply Send(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    return Reply(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data())));
}

// In a cluster: the key's slot is served elsewhere (MOVED: from now on; ASK: for this one call,
// during a slot's migration).
struct Redirect {
    bool ask = false;
    int slot = 0;
    std::string host;
    int port = 0;
};
// In a cluster: the call may go through when tried again (a node lost, a failover under way).
struct TryAgain {};

std::optional<Redirect> ParseRedirect(const std::string& error) {
    // "MOVED 3999 127.0.0.1:6381" or "ASK 3999 127.0.0.1:6381"
    const bool moved = error.rfind("MOVED ", 0) == 0;
    if (!moved && error.rfind("ASK ", 0) != 0) {
        return std::nullopt;
    }
    // In the MOVED example slotAt is 6, addressAt 10 and colon 20: the slot is 3999, the host the
    // nine characters from 11 on, the port 6381. The colon is sought from the right because an
    // IPv6 host has colons of its own.
    const std::size_t slotAt = error.find(' ') + 1;
    const std::size_t addressAt = error.find(' ', slotAt);
    const std::size_t colon = error.rfind(':');
    if (addressAt == std::string::npos || colon == std::string::npos || colon < addressAt) {
        return std::nullopt;
    }
    Redirect r;
    r.ask = !moved;
    try {
        r.slot = std::stoi(error.substr(slotAt, addressAt - slotAt));
        r.port = std::stoi(error.substr(colon + 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    r.host = error.substr(addressAt + 1, colon - addressAt - 1);
    // The slot will index slots_, and the host and port will be dialled, so values out of range
    // make this no redirection; Refused then reports the command as refused.
    if (r.slot < 0 || r.slot >= kSlots || r.port <= 0 || r.port > 65535 || r.host.empty()) {
        return std::nullopt;
    }
    return r;
}

// The connections to one Redis server, opened as calls need them, at most `size` at once.
class NodePool {
  public:
    NodePool(std::string host, int port, int size, Millis timeout)
        : host_(std::move(host)), port_(port), size_(size), timeout_(timeout) {}

    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // A connection, or none when it cannot be opened.
    Context Take() {
        {
            std::unique_lock lock(mutex_);
            // This wait has no time limit: the caller stays until a connection or a place is given
            // back. A thread that holds a connection and asks the same pool for a second one can
            // therefore block itself when the pool is used up.
            available_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
            if (!idle_.empty()) {
                Context c = std::move(idle_.back());
                idle_.pop_back();
                return c;
            }
            // The place is counted while the lock is held, so other callers see it taken; the
            // connecting itself runs unlocked, because it can last as long as timeout_ and would
            // hold up callers who just want an idle connection.
            ++open_;
        }
        try {
            return Connect(host_, port_, timeout_);
        } catch (const std::runtime_error&) {
            Give(nullptr);
            return nullptr;
        }
    }

    // Gives a connection back; a broken one (or none) is closed and its place freed.
    void Give(Context c) {
        std::lock_guard lock(mutex_);
        // hiredis leaves err set once a connection has failed, and such a context cannot be used
        // again.
        if (c && c->err == 0) {
            idle_.push_back(std::move(c));
        } else {
            --open_;
        }
        // Either branch can end a wait in Take, by an idle connection or by a free place.
        available_.notify_one();
    }

  private:
    std::string host_;
    int port_;
    int size_;
    Millis timeout_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<Context> idle_;
    int open_ = 0;
};

// Maps the Store operations to Redis commands. A call on one key goes through OnKey, which picks
// the node, lends the command a Lease on one of its pooled connections and, in a cluster, repeats
// it after a redirection or a lost node. Calls on many keys go through OnPrimaries, which
// pipelines to each node and falls back to OnKey for keys that failed. Redirect and TryAgain are
// thrown by Lease to steer these loops; they do not derive from std::exception, so a new use of
// Lease in a cluster must catch them itself.
class RedisStore final : public Store {
  public:
    // One Redis server; throws when it cannot connect.
    RedisStore(const std::string& host, int port, int connections, Millis timeout)
        : connections_(connections), timeout_(timeout) {
        // The connection is closed again at once; what counts is that a failure throws. The pool
        // opens its own when the first call needs one.
        Connect(host, port, timeout);  // the server must answer now
        // Without a cluster this is the sole pool, and the other methods reach it as nodes_[0].
        nodes_.push_back(std::make_unique<NodePool>(host, port, connections, timeout));
    }

    // A Redis Cluster reached through any of `seeds`; throws when none of them gives a slot map.
    RedisStore(const std::vector<std::pair<std::string, int>>& seeds, int connections, Millis timeout,
               Millis failoverWait)
        : cluster_(true), connections_(connections), timeout_(timeout), failoverWait_(failoverWait) {
        // -1 stands for a slot without a known node. The zeros the array starts with would all
        // point at the first pool.
        slots_.fill(-1);
        for (const auto& [host, port] : seeds) {
            // Only registers a pool and opens nothing, so an unreachable seed does no harm yet.
            // Refresh takes its candidates from nodes_, which is why the seeds must be in before
            // it runs.
            NodeAt(host, port);
        }
        if (!Refresh(true)) {
            throw std::runtime_error("no Redis Cluster node among the seeds answered with its slot map");
        }
    }

    std::optional<std::string> Get(const std::string& key) override {
        // A missing key is answered with nil, which StringOrNone turns into none.
        return OnKey(key, [&](Lease& c) { return StringOrNone(c.Command({"GET", K(key)}).get()); });
    }

    std::vector<std::optional<std::string>> GetMany(const std::vector<std::string>& keys) override {
        std::vector<std::optional<std::string>> out;
        if (keys.empty()) {
            return out;
        }
        // One MGET does for a single server. In a cluster the keys may lie in different slots, and
        // MGET across slots is refused, so there each key gets a GET of its own.
        if (!cluster_) {
            std::vector<std::string> args{"MGET"};
            for (const auto& k : keys) {
                args.push_back(K(k));
            }
            Lease c(*this, *nodes_[0]);
            Reply r = c.Command(args);
            // Values are matched to keys by position alone, so an answer of another length cannot
            // be used.
            if (r->type != REDIS_REPLY_ARRAY || r->elements != keys.size()) {
                throw Unavailable("the state store gave an unexpected answer");
            }
            for (std::size_t i = 0; i < r->elements; ++i) {
                out.push_back(StringOrNone(r->element[i]));
            }
            return out;
        }
        // Sized beforehand because answers arrive node by node, not in the order of the keys; both
        // callbacks write to their key's own position.
        out.resize(keys.size());
        OnPrimaries(
            keys,
            [](const std::string& key) {
                return std::vector<std::string>{"GET", K(key)};
            },
            [&](std::size_t i, const redisReply* r) { out[i] = StringOrNone(r); },
            [&](std::size_t i) { out[i] = Get(keys[i]); });
        return out;
    }

    // NX makes the test and the write one step on the server, so of several callers inserting the
    // same key one wins. SET then answers with a status, or with nil when the key was there, and
    // that difference is the result.
    bool Insert(const std::string& key, const std::string& value, Millis ttl) override {
        std::vector<std::string> args{"SET", K(key), value, "NX"};
        AddTtl(args, ttl);
        return OnKey(key, [&](Lease& c) { return c.Command(args)->type == REDIS_REPLY_STATUS; });
    }

    void Put(const std::string& key, const std::string& value, Millis ttl) override {
        // A plain SET also clears the expiry the key had, so a ttl of 0 leaves it without one.
        std::vector<std::string> args{"SET", K(key), value};
        AddTtl(args, ttl);
        OnKey(key, [&](Lease& c) { return c.Command(args) != nullptr; });
    }

    void Erase(const std::string& key) override {
        OnKey(key, [&](Lease& c) { return c.Command({"DEL", K(key)}) != nullptr; });
    }

    // A ttl of 0 or less removes the expiry instead of setting one, see ExpireCommand.
    void Expire(const std::string& key, Millis ttl) override {
        OnKey(key, [&](Lease& c) { return c.Command(ExpireCommand(key, ttl)) != nullptr; });
    }

    void ExpireMany(const std::vector<std::string>& keys, Millis ttl) override { RenewMany(keys, ttl); }

    // PEXPIRE answers 1 for a key that is there. (With a time to live of 0, PERSIST answers 1 only
    // for a key that had an expiry; nothing renews so.)
    std::vector<bool> RenewMany(const std::vector<std::string>& keys, Millis ttl) override {
        // An entry stays false until an answer says its key is there, and keeps the position of
        // its key in the input.
        std::vector<bool> found(keys.size(), false);
        if (keys.empty()) {
            return found;
        }
        auto there = [](const redisReply* r) {
            return r != nullptr && r->type == REDIS_REPLY_INTEGER && r->integer == 1;
        };
        if (!cluster_) {
            std::vector<std::vector<std::string>> commands;
            commands.reserve(keys.size());
            for (const auto& key : keys) {
                commands.push_back(ExpireCommand(key, ttl));
            }
            Lease c(*this, *nodes_[0]);
            // Strict, so that an error throws instead of reading as a key that is gone.
            auto replies = c.Pipeline(commands, true);
            for (std::size_t i = 0; i < keys.size() && i < replies.size(); ++i) {
                found[i] = there(replies[i].get());
            }
            return found;
        }
        OnPrimaries(
            keys, [&](const std::string& key) { return ExpireCommand(key, ttl); },
            [&](std::size_t i, const redisReply* r) { found[i] = there(r); },
            [&](std::size_t i) {
                // Asked again through OnKey, which follows the redirection. Renewing a key twice
                // does no harm: it just sets the same time to live again.
                found[i] = OnKey(
                    keys[i], [&](Lease& c) { return there(c.Command(ExpireCommand(keys[i], ttl)).get()); });
            });
        return found;
    }

    // The script runs as one step on the server, so callers on several instances cannot spend the
    // same token. With capacity 20, a third of a token per second and half a token left, a cost of
    // 1 answers (1 - 0.5) * 3 = 1.5 seconds and writes nothing. A negative cost gives tokens back,
    // up to capacity. A cost above capacity is refused even by a full bucket.
    double TakeTokens(const std::string& key, double capacity, double perSecond, double cost) override {
        // The bucket lives in a hash (t: updated, Redis's clock; n: tokens) that expires once it
        // would be full again, so idle buckets cost nothing.
        static const char* script = R"(
local capacity = tonumber(ARGV[1])
local rate = tonumber(ARGV[2])
local cost = tonumber(ARGV[3])
local clock = redis.call('TIME')
local now = tonumber(clock[1]) + tonumber(clock[2]) / 1000000
local b = redis.call('HMGET', KEYS[1], 't', 'n')
local tokens = tonumber(b[2]) or capacity
local last = tonumber(b[1]) or now
tokens = math.min(capacity, tokens + math.max(0, now - last) * rate)
if cost < 0 then
  tokens = math.min(capacity, tokens - cost)
  redis.call('HSET', KEYS[1], 't', tostring(now), 'n', tostring(tokens))
  redis.call('PEXPIRE', KEYS[1], math.ceil((capacity - tokens) / rate * 1000) + 1000)
  return '0'
end
local need = math.max(cost, 1)
if tokens < need then
  return tostring((need - tokens) / rate)
end
if cost > 0 then
  tokens = tokens - cost
  redis.call('HSET', KEYS[1], 't', tostring(now), 'n', tostring(tokens))
  redis.call('PEXPIRE', KEYS[1], math.ceil((capacity - tokens) / rate * 1000) + 1000)
end
return '0'
)";
        // The bucket's name is the one key passed to the script, so OnKey can find its slot.
        // Numbers go as text with six decimals, and the script answers with text too, because
        // Redis cuts a Lua number in a reply down to an integer.
        const std::string bucket = "rate:" + key;
        auto text = OnKey(bucket, [&](Lease& c) {
            return StringOrNone(
                c.Command({"EVAL", script, "1", K(bucket), Number(capacity), Number(perSecond), Number(cost)})
                    .get());
        });
        if (!text) {
            throw Unavailable("the state store gave an unexpected answer");
        }
        try {
            return std::stod(*text);
        } catch (const std::exception&) {
            throw Unavailable("the state store gave an unexpected answer");
        }
    }

    // Reads, lets change decide and writes back if nobody wrote in between. change may run several
    // times, once for each attempt, so it must work from the value it is given and have no effects
    // that add up. It runs while a connection is held: a store call from inside it needs a second
    // one from the pool and may wait for it.
    void Modify(const std::string& key,
                const std::function<Mutation(const std::optional<std::string>&)>& change) override {
        OnKey(key, [&](Lease& c) {
            // Optimistic transaction: EXEC answers nil when the watched key changed, and we try again.
            for (int attempt = 0; attempt < 50; ++attempt) {
                // WATCH has to come before GET. The other way round, a write between the two would
                // go unnoticed and be overwritten.
                c.Command({"WATCH", K(key)});
                Reply current = c.Command({"GET", K(key)});
                Mutation m;
                try {
                    m = change(StringOrNone(current.get()));
                } catch (...) {
                    // The connection goes back to the pool, so the watch must go first; left in
                    // place, it could make the next transaction on this connection fail over a key
                    // it has nothing to do with.
                    c.Command({"UNWATCH"});
                    throw;
                }
                if (m.kind == Mutation::Kind::Keep) {
                    c.Command({"UNWATCH"});
                    return true;
                }
                // From here to EXEC the server queues the commands and answers that they are
                // queued; the change itself happens at EXEC, or not at all.
                c.Command({"MULTI"});
                if (m.kind == Mutation::Kind::Erase) {
                    c.Command({"DEL", K(key)});
                } else {
                    std::vector<std::string> args{"SET", K(key), m.value};
                    // A ttl that is present but 0 leaves out PX, and SET then drops the expiry. No
                    // ttl at all means that the key keeps the one it has, which SET does only with
                    // KEEPTTL.
                    if (m.ttl) {
                        AddTtl(args, *m.ttl);
                    } else {
                        args.push_back("KEEPTTL");
                    }
                    c.Command(args);
                }
                Reply done = c.Command({"EXEC"});
                // An array holds the results of the queued commands, so the change is made. Nil
                // means another writer was faster; EXEC has ended the watch, and the loop starts
                // again from a fresh read.
                if (done->type == REDIS_REPLY_ARRAY) {
                    return true;
                }
            }
            throw Unavailable("the state store is too busy; try again");
        });
    }

    void SetAdd(const std::string& set, const std::string& member) override {
        OnKey(set, [&](Lease& c) { return c.Command({"SADD", K(set), member}) != nullptr; });
    }

    void SetRemove(const std::string& set, const std::string& member) override {
        OnKey(set, [&](Lease& c) { return c.Command({"SREM", K(set), member}) != nullptr; });
    }

    std::vector<std::string> SetMembers(const std::string& set) override {
        return OnKey(set, [&](Lease& c) {
            Reply r = c.Command({"SMEMBERS", K(set)});
            std::vector<std::string> out;
            // A set that does not exist is answered with an empty array. Redis promises no order
            // of the members.
            if (r->type == REDIS_REPLY_ARRAY) {
                for (std::size_t i = 0; i < r->elements; ++i) {
                    if (auto s = StringOrNone(r->element[i])) {
                        out.push_back(*s);
                    }
                }
            }
            return out;
        });
    }

    std::size_t SetSize(const std::string& set) override {
        return OnKey(set, [&](Lease& c) {
            Reply r = c.Command({"SCARD", K(set)});
            return r->type == REDIS_REPLY_INTEGER ? static_cast<std::size_t>(r->integer) : std::size_t{0};
        });
    }

    void SortedAdd(const std::string& set, const std::string& member, double score) override {
        OnKey(set, [&](Lease& c) { return c.Command({"ZADD", K(set), Number(score), member}) != nullptr; });
    }

    void SortedRemove(const std::string& set, const std::string& member) override {
        OnKey(set, [&](Lease& c) { return c.Command({"ZREM", K(set), member}) != nullptr; });
    }

    std::vector<std::string> SortedRange(const std::string& set, std::size_t start,
                                         std::size_t count) override {
        // Needed for the range below: with start 0 and count 0, start + count - 1 would wrap
        // around to the largest size_t. ZRANGE includes both ends, so start 10 and count 5 ask for
        // 10 to 14.
        if (count == 0) {
            return {};
        }
        return OnKey(set, [&](Lease& c) {
            return Strings(
                c.Command({"ZRANGE", K(set), std::to_string(start), std::to_string(start + count - 1)}));
        });
    }

    std::vector<std::string> SortedUpTo(const std::string& set, double maxScore, std::size_t count) override {
        if (count == 0) {
            return {};
        }
        return OnKey(set, [&](Lease& c) {
            // Gives the lowest scores first, up to count of them, and maxScore itself is included.
            // The bound is rounded to six decimals by Number.
            return Strings(c.Command(
                {"ZRANGEBYSCORE", K(set), "-inf", Number(maxScore), "LIMIT", "0", std::to_string(count)}));
        });
    }

    std::size_t SortedSize(const std::string& set) override {
        return OnKey(set, [&](Lease& c) {
            Reply r = c.Command({"ZCARD", K(set)});
            return r->type == REDIS_REPLY_INTEGER ? static_cast<std::size_t>(r->integer) : std::size_t{0};
        });
    }

    // Turns failures into false rather than throwing. In a cluster the first primary that answers
    // decides for all; one that is lost or refuses is passed over, and if none answers the loop
    // ends in false.
    bool Healthy() override {
        try {
            if (!cluster_) {
                Lease c(*this, *nodes_[0]);
                return c.Command({"PING"})->type == REDIS_REPLY_STATUS;
            }
            // A cluster is healthy while it serves every slot, as any of its primaries tells.
            for (NodePool* node : Primaries()) {
                try {
                    Lease c(*this, *node);
                    Reply r = c.Command({"CLUSTER", "INFO"});
                    if (r->type == REDIS_REPLY_STRING) {
                        return std::string(r->str, r->len).find("cluster_state:ok") != std::string::npos;
                    }
                } catch (const TryAgain&) {
                } catch (const ApiError&) {
                }
            }
            return false;
        } catch (const std::exception&) {
            return false;
        }
    }

  private:
    // PEXPIRE with 0 or less would delete the key, so such a ttl is sent as PERSIST, in keeping
    // with the other methods, where 0 means no expiry.
    static std::vector<std::string> ExpireCommand(const std::string& key, Millis ttl) {
        if (ttl.count() > 0) {
            return {"PEXPIRE", K(key), std::to_string(ttl.count())};
        }
        return {"PERSIST", K(key)};
    }

    // Plain decimal notation with six places: a third becomes 0.333333, and finer differences are
    // lost.
    static std::string Number(double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", v);
        return text;
    }

    // Appends nothing for a ttl of 0 or less, which leaves SET without an expiry.
    static void AddTtl(std::vector<std::string>& args, Millis ttl) {
        if (ttl.count() > 0) {
            args.push_back("PX");
            args.push_back(std::to_string(ttl.count()));
        }
    }

    // The strings of an array reply (none for another reply).
    static std::vector<std::string> Strings(const Reply& r) {
        std::vector<std::string> out;
        if (r && r->type == REDIS_REPLY_ARRAY) {
            for (std::size_t i = 0; i < r->elements; ++i) {
                if (auto s = StringOrNone(r->element[i])) {
                    out.push_back(*s);
                }
            }
        }
        return out;
    }

    // Copies by length, so zero bytes in a value survive. Other reply types, not just nil, come
    // out as none, so a caller that must tell them apart has to look at the type itself.
    static std::optional<std::string> StringOrNone(const redisReply* r) {
        if (r == nullptr || r->type != REDIS_REPLY_STRING) {
            return std::nullopt;
        }
        return std::string(r->str, r->len);
    }

    // One pooled connection of one node for the length of a call. After any failure the
    // connection may be mid-transaction: it is dropped, never reused.
    class Lease {
      public:
        // Takes no connection yet; the first command does that through Open. Both references must
        // outlive the lease.
        Lease(RedisStore& store, NodePool& node) : store_(store), node_(node) {}
        ~Lease() {
            if (taken_) {
                node_.Give(std::move(context_));
            }
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // The next command is for a slot being migrated to this node (after an ASK answer).
        void Asking() { Command({"ASKING"}); }

        // Returns a reply that is neither null nor an error; those two cases end in an exception.
        // That is why callers may read the type at once, and why comparing the result with nullptr
        // yields true.
        Reply Command(const std::vector<std::string>& args) {
            Open();
            Reply r = Send(context_.get(), args);
            if (!r) {
                // Reset before throwing, so that the destructor hands back no connection on which
                // a late answer could still arrive and be taken for that of the next command.
                context_.reset();
                Lost();
            }
            if (r->type == REDIS_REPLY_ERROR) {
                const std::string error(r->str, r->len);
                // An error reply leaves err at 0, so Give would keep this connection. It may be
                // inside a MULTI or hold a watch, hence it is dropped here. The error text was
                // copied before, as Refused still needs it.
                context_.reset();
                Refused(error);
            }
            return r;
        }

        // Sends every command before reading the first answer. With `strict`, throws when any
        // fails; else hands back every answer, errors among them.
        std::vector<Reply> Pipeline(const std::vector<std::vector<std::string>>& commands, bool strict) {
            Open();
            for (const auto& args : commands) {
                std::vector<const char*> argv;
                std::vector<size_t> lengths;
                for (const auto& a : args) {
                    argv.push_back(a.data());
                    lengths.push_back(a.size());
                }
                // This just fills hiredis's output buffer; the commands leave with the first
                // redisGetReply. A whole batch thus costs about one round trip instead of one for
                // each command.
                if (redisAppendCommandArgv(context_.get(), static_cast<int>(argv.size()), argv.data(),
                                           lengths.data()) != REDIS_OK) {
                    context_.reset();
                    Lost();
                }
            }
            std::vector<Reply> replies;
            bool refused = false;
            // Answers come in the order of the commands, so replies[i] belongs to commands[i].
            // Reading goes on after an error reply, because an answer left unread would be taken
            // for that of a later call. If the connection fails midway, the answers read so far
            // are lost with the exception.
            for (std::size_t i = 0; i < commands.size(); ++i) {
                void* raw = nullptr;
                if (redisGetReply(context_.get(), &raw) != REDIS_OK || raw == nullptr) {
                    context_.reset();
                    Lost();
                }
                replies.emplace_back(static_cast<redisReply*>(raw));
                refused = refused || replies.back()->type == REDIS_REPLY_ERROR;
            }
            if (refused && strict) {
                context_.reset();
                throw Unavailable("the state store refused a command");
            }
            return replies;
        }

      private:
        // Asks the pool once in a lease's life, so the commands of one lease share a connection,
        // as WATCH to EXEC requires. After a failure has reset the context, a further command ends
        // in Lost instead of going on over a new connection that knows nothing of the transaction.
        void Open() {
            if (!taken_) {
                taken_ = true;
                context_ = node_.Take();
            }
            if (!context_) {
                Lost();
            }
        }

        [[noreturn]] void Lost() {
            if (store_.cluster_) {
                throw TryAgain{};
            }
            throw Unavailable("the state store is unreachable");
        }

        [[noreturn]] void Refused(const std::string& error) {
            if (store_.cluster_) {
                if (auto redirect = ParseRedirect(error)) {
                    throw *redirect;
                }
                // States that pass by themselves: keys split between two nodes during a migration,
                // a cluster without full cover, a node still loading its data, a former primary
                // that is now a replica, a replica cut off from its primary. Other errors would
                // come back on a second try and are reported as refused.
                if (error.rfind("TRYAGAIN", 0) == 0 || error.rfind("CLUSTERDOWN", 0) == 0 ||
                    error.rfind("LOADING", 0) == 0 || error.rfind("READONLY", 0) == 0 ||
                    error.rfind("MASTERDOWN", 0) == 0) {
                    throw TryAgain{};
                }
            }
            throw Unavailable("the state store refused a command");
        }

        RedisStore& store_;
        NodePool& node_;
        Context context_;
        bool taken_ = false;  // a place in the node's pool is held (Give frees it)
    };

    // Runs `call` on a connection to the node that serves `key`, following the cluster's
    // redirections and waiting out a failover for at most failoverWait_. `call` may run more
    // than once.
    template <class Call>
    auto OnKey(const std::string& key, Call&& call) -> decltype(call(std::declval<Lease&>())) {
        if (!cluster_) {
            Lease c(*this, *nodes_[0]);
            return call(c);
        }
        // Hashed with the prefix, as the server sees the key; the bare key would give another slot
        // unless it has a hash tag.
        const int slot = SlotOf(K(key));
        const auto deadline = std::chrono::steady_clock::now() + failoverWait_;
        std::optional<Redirect> ask;
        for (int attempt = 0;; ++attempt) {
            // An ASK holds for one call and leaves the slot map as it is, so its node takes
            // precedence here without being stored in slots_. The pool stays valid without a lock,
            // since pools are not removed while the store lives.
            NodePool* node = ask ? &NodeAt(ask->host, ask->port) : NodeForSlot(slot);
            try {
                // The slot has no known node: treated like a lost one, so that the map is read
                // again.
                if (node == nullptr) {
                    throw TryAgain{};
                }
                // Declared inside the try block, so it has given its connection back before a
                // handler runs. Sleeping and refreshing below hold no place in the pool.
                Lease c(*this, *node);
                if (ask) {
                    c.Asking();
                }
                return call(c);
            } catch (const Redirect& r) {
                if (r.ask) {
                    ask = r;
                } else {
                    // A MOVED ends a detour by ASK; the next attempt goes by the corrected map.
                    ask.reset();
                    Moved(r);
                }
            } catch (const TryAgain&) {
                ask.reset();
                // Looked at after a failed attempt, so one try is made even with a wait of 0. The
                // pauses grow with the attempts: 50, 100, 150, 200, then 250 ms. The call may end
                // somewhat after the deadline, as an attempt that has begun runs to its own
                // timeout.
                if (std::chrono::steady_clock::now() >= deadline) {
                    throw Unavailable("the state store is unreachable");
                }
                // A node is lost or a failover is under way: ask the others for the new map.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50 * (attempt + 1), 250)));
                Refresh(false);
            }
            // Redirections do not look at the deadline, so this stops two nodes that keep pointing
            // at each other. Failed attempts of both sorts count, 33 at most.
            if (attempt >= 32) {
                throw Unavailable("the state store keeps redirecting");
            }
        }
    }

    // Finds the pool for an address or adds one, without connecting. The reference outlasts the
    // lock: when nodes_ grows, the vector moves the unique_ptrs and not the pools. The address is
    // compared as text, so one server under two names gets two pools.
    NodePool& NodeAt(const std::string& host, int port) {
        std::lock_guard lock(nodesMutex_);
        const std::string name = host + ":" + std::to_string(port);
        auto it = byName_.find(name);
        if (it != byName_.end()) {
            return *nodes_[it->second];
        }
        nodes_.push_back(std::make_unique<NodePool>(host, port, connections_, timeout_));
        byName_[name] = nodes_.size() - 1;
        return *nodes_.back();
    }

    // Needs a slot from 0 to kSlots - 1. This is the one place that holds both mutexes,
    // slotsMutex_ first; code that took them in the other order could deadlock with it.
    NodePool* NodeForSlot(int slot) {
        std::shared_lock lock(slotsMutex_);
        const int index = slots_[slot];
        if (index < 0) {
            return nullptr;
        }
        std::lock_guard nodesLock(nodesMutex_);
        return nodes_[index].get();
    }

    // Lists each node that serves a slot once, in the order of the slots. Replicas do not appear,
    // as the map names primaries alone. The first lock is released before the second is taken.
    std::vector<NodePool*> Primaries() {
        std::vector<int> seen;
        {
            std::shared_lock lock(slotsMutex_);
            for (int index : slots_) {
                if (index >= 0 && std::find(seen.begin(), seen.end(), index) == seen.end()) {
                    seen.push_back(index);
                }
            }
        }
        std::vector<NodePool*> out;
        std::lock_guard lock(nodesMutex_);
        for (int index : seen) {
            out.push_back(nodes_[index].get());
        }
        return out;
    }

    // Found by address of the pool. For a pool that came from NodeAt the answer is not -1, because
    // pools stay in nodes_.
    int IndexOf(NodePool& node) {
        std::lock_guard lock(nodesMutex_);
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].get() == &node) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void Moved(const Redirect& r) {
        // Worked out before slotsMutex_ is taken, since both calls lock nodesMutex_ themselves.
        const int index = IndexOf(NodeAt(r.host, r.port));
        {
            std::unique_lock lock(slotsMutex_);
            // Written directly because the Refresh below may do nothing, if the last one was under
            // 100 ms ago or another call is at it. The next attempt then still finds the right
            // node.
            slots_[r.slot] = index;
        }
        // One slot moved: others of the same node may have too.
        Refresh(false);
    }

    // Keys of many slots: one pipeline of command(key) to each primary; take(i, reply) for each
    // answer, alone(i) for a key whose answer is an error (its slot moved meanwhile: tried by
    // itself, following the redirection) or that the pipeline did not get to.
    template <class Command, class Take, class Alone>
    void OnPrimaries(const std::vector<std::string>& keys, Command command, Take take, Alone alone) {
        // Nodes are served one after another. Keys 0, 2 and 4 on one node and 1 and 3 on another
        // make two pipelines; indexes[j] leads from the j-th answer back to the key's place in the
        // input.
        for (auto& [node, indexes] : ByNode(keys)) {
            std::vector<std::vector<std::string>> commands;
            commands.reserve(indexes.size());
            for (std::size_t i : indexes) {
                commands.push_back(command(keys[i]));
            }
            std::vector<Reply> replies;
            // Not strict, so an error for one key comes back as a reply and does not spoil the
            // others. A lost connection gives TryAgain, and then the node's keys all go to alone,
            // which waits out the failover. What alone throws ends the whole call, though keys
            // handled before keep their effect.
            try {
                Lease c(*this, *node);
                replies = c.Pipeline(commands, false);
            } catch (const TryAgain&) {
                replies.clear();
            }
            for (std::size_t j = 0; j < indexes.size(); ++j) {
                const redisReply* r = j < replies.size() ? replies[j].get() : nullptr;
                if (r != nullptr && r->type != REDIS_REPLY_ERROR) {
                    take(indexes[j], r);
                } else {
                    alone(indexes[j]);
                }
            }
        }
    }

    // Groups key indexes by the node their slot is on now.
    std::map<NodePool*, std::vector<std::size_t>> ByNode(const std::vector<std::string>& keys) {
        std::map<NodePool*, std::vector<std::size_t>> out;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            NodePool* node = NodeForSlot(SlotOf(K(keys[i])));
            // nodes_ is not empty here: the constructor throws unless a node answered.
            if (node == nullptr) {
                std::lock_guard lock(nodesMutex_);
                node = nodes_.front().get();  // the call finds its way by redirection or retry
            }
            out[node].push_back(i);
        }
        return out;
    }

    // Reads the slot map from the first node that gives one; at most every 100 ms unless forced.
    // Returns whether a map was read.
    bool Refresh(bool force) {
        // One thread reads the map at a time. With force the caller waits for its turn; without
        // it, a caller returns at once and tries again with whatever map is there by then.
        std::unique_lock refreshing(refreshMutex_, std::defer_lock);
        if (!refreshing.try_lock()) {
            if (!force) {
                return false;  // another call is reading it now
            }
            refreshing.lock();
        }
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - lastRefresh_ < std::chrono::milliseconds(100)) {
            return false;
        }
        // Set before reading, so a failed attempt counts as well and many failing calls do not
        // flood the nodes that are left.
        lastRefresh_ = now;
        // The addresses are copied so that no lock is held during the network calls, and because
        // NodeAt below locks nodesMutex_ and may add to nodes_.
        std::vector<std::pair<std::string, int>> candidates;
        {
            std::lock_guard lock(nodesMutex_);
            for (const auto& n : nodes_) {
                candidates.emplace_back(n->host(), n->port());
            }
        }
        for (const auto& [host, port] : candidates) {
            Context c;
            try {
                // Uses a connection of its own, not one from a pool, where it might have to wait
                // behind the very calls that need the new map. At most 500 ms are spent on
                // connecting to a node, so dead ones do not eat up the failover wait.
                c = Connect(host, port, std::min(timeout_, Millis(500)));
            } catch (const std::runtime_error&) {
                continue;
            }
            Reply r = Send(c.get(), {"CLUSTER", "SLOTS"});
            if (!r || r->type != REDIS_REPLY_ARRAY || r->elements == 0) {
                continue;
            }
            // Built aside and swapped in whole under the lock, so readers see the old map or the
            // new one and no mixture. Slots that no range covers stay at -1, and OnKey treats them
            // as not served for now.
            std::array<int, kSlots> next;
            next.fill(-1);
            for (std::size_t i = 0; i < r->elements; ++i) {
                const redisReply* range = r->element[i];
                // A range is an array of first slot, last slot, primary and then replicas, the
                // primary being an array that starts with host and port. An entry of another shape
                // is skipped and the others still count.
                if (range->type != REDIS_REPLY_ARRAY || range->elements < 3 ||
                    range->element[0]->type != REDIS_REPLY_INTEGER ||
                    range->element[1]->type != REDIS_REPLY_INTEGER ||
                    range->element[2]->type != REDIS_REPLY_ARRAY || range->element[2]->elements < 2) {
                    continue;
                }
                const redisReply* primary = range->element[2];
                if (primary->element[0]->type != REDIS_REPLY_STRING ||
                    primary->element[1]->type != REDIS_REPLY_INTEGER) {
                    continue;
                }
                std::string nodeHost(primary->element[0]->str, primary->element[0]->len);
                if (nodeHost.empty()) {
                    nodeHost = host;  // a node that does not know its own address is the one asked
                }
                const long long first = range->element[0]->integer;
                const long long last = range->element[1]->integer;
                const long long nodePort = primary->element[1]->integer;
                // first and last become indexes into next, so they must lie within it. Both ends
                // are included: 0 to 5460 fills 5461 entries.
                if (first < 0 || last >= kSlots || first > last || nodePort <= 0 || nodePort > 65535) {
                    continue;
                }
                const int index = IndexOf(NodeAt(nodeHost, static_cast<int>(nodePort)));
                for (long long s = first; s <= last; ++s) {
                    next[static_cast<std::size_t>(s)] = index;
                }
            }
            std::unique_lock lock(slotsMutex_);
            slots_ = next;
            // The first node with a usable answer settles it; the remaining ones are not asked.
            return true;
        }
        return false;
    }

    // The four settings are const, set by the constructor, so threads read them without a lock.
    // The constructor for a single server leaves cluster_ false and the failover wait at 0.
    const bool cluster_ = false;
    // For each node, not for the cluster as a whole.
    const int connections_;
    const Millis timeout_;
    const Millis failoverWait_{0};

    // Guards nodes_ and byName_, which change together in NodeAt.
    mutable std::mutex nodesMutex_;
    std::vector<std::unique_ptr<NodePool>> nodes_;  // never shrinks: slots_ holds indexes into it
    // From "host:port" to the index in nodes_.
    std::map<std::string, std::size_t> byName_;

    // Guards slots_. Calls take it shared, so they do not hold each other up; Moved and Refresh
    // take it alone for the short time of writing.
    std::shared_mutex slotsMutex_;
    std::array<int, kSlots> slots_{};

    // Held by Refresh from start to end, network calls included, and it guards lastRefresh_. It is
    // taken before the two other mutexes, so no caller of Refresh may hold one of them.
    std::mutex refreshMutex_;
    std::chrono::steady_clock::time_point lastRefresh_{};
};

}  // namespace

// Throws when the server does not answer, so the result is not null.
std::unique_ptr<Store> MakeRedisStore(const std::string& host, int port, int connections, Millis timeout) {
    return std::make_unique<RedisStore>(host, port, connections, timeout);
}

// Reads the slot map before it returns and throws if no seed gives one. It is enough that one seed
// is up, since the map names the other primaries.
std::unique_ptr<Store> MakeRedisClusterStore(const std::vector<std::pair<std::string, int>>& seeds,
                                             int connections, Millis timeout, Millis failoverWait) {
    return std::make_unique<RedisStore>(seeds, connections, timeout, failoverWait);
}

}  // namespace ds::services
