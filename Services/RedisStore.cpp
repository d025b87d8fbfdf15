#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <hiredis/hiredis.h>

#include "ApiError.h"
#include "Store.h"

namespace ds::services {

namespace {

struct ReplyDeleter {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

struct ContextDeleter {
    void operator()(redisContext* c) const { redisFree(c); }
};
using Context = std::unique_ptr<redisContext, ContextDeleter>;

// Keys are namespaced so that one Redis can also hold other data.
std::string K(const std::string& key) {
    return "ds:" + key;
}

class RedisStore final : public Store {
  public:
    RedisStore(std::string host, int port, int connections, Millis timeout)
        : host_(std::move(host)), port_(port), timeout_(timeout) {
        for (int i = 0; i < connections; ++i) {
            idle_.push_back(Connect());
        }
    }

    std::optional<std::string> Get(const std::string& key) override {
        Lease c(*this);
        Reply r = c.Command({"GET", K(key)});
        return StringOrNone(r.get());
    }

    std::vector<std::optional<std::string>> GetMany(const std::vector<std::string>& keys) override {
        std::vector<std::optional<std::string>> out;
        if (keys.empty()) {
            return out;
        }
        std::vector<std::string> args{"MGET"};
        for (const auto& k : keys) {
            args.push_back(K(k));
        }
        Lease c(*this);
        Reply r = c.Command(args);
        if (r->type != REDIS_REPLY_ARRAY || r->elements != keys.size()) {
            throw Unavailable("the state store gave an unexpected answer");
        }
        for (std::size_t i = 0; i < r->elements; ++i) {
            out.push_back(StringOrNone(r->element[i]));
        }
        return out;
    }

    bool Insert(const std::string& key, const std::string& value, Millis ttl) override {
        Lease c(*this);
        std::vector<std::string> args{"SET", K(key), value, "NX"};
        AddTtl(args, ttl);
        Reply r = c.Command(args);
        return r->type == REDIS_REPLY_STATUS;
    }

    void Put(const std::string& key, const std::string& value, Millis ttl) override {
        Lease c(*this);
        std::vector<std::string> args{"SET", K(key), value};
        AddTtl(args, ttl);
        c.Command(args);
    }

    void Erase(const std::string& key) override {
        Lease c(*this);
        c.Command({"DEL", K(key)});
    }

    void Expire(const std::string& key, Millis ttl) override {
        Lease c(*this);
        if (ttl.count() > 0) {
            c.Command({"PEXPIRE", K(key), std::to_string(ttl.count())});
        } else {
            c.Command({"PERSIST", K(key)});
        }
    }

    void ExpireMany(const std::vector<std::string>& keys, Millis ttl) override {
        if (keys.empty()) {
            return;
        }
        Lease c(*this);
        std::vector<std::vector<std::string>> commands;
        commands.reserve(keys.size());
        for (const auto& key : keys) {
            if (ttl.count() > 0) {
                commands.push_back({"PEXPIRE", K(key), std::to_string(ttl.count())});
            } else {
                commands.push_back({"PERSIST", K(key)});
            }
        }
        c.Pipeline(commands);
    }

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
        Lease c(*this);
        Reply r = c.Command(
            {"EVAL", script, "1", K("rate:" + key), Number(capacity), Number(perSecond), Number(cost)});
        auto text = StringOrNone(r.get());
        if (!text) {
            throw Unavailable("the state store gave an unexpected answer");
        }
        try {
            return std::stod(*text);
        } catch (const std::exception&) {
            throw Unavailable("the state store gave an unexpected answer");
        }
    }

    void Modify(const std::string& key,
                const std::function<Mutation(const std::optional<std::string>&)>& change) override {
        Lease c(*this);
        // Optimistic transaction: EXEC answers nil when the watched key changed, and we try again.
        for (int attempt = 0; attempt < 50; ++attempt) {
            c.Command({"WATCH", K(key)});
            Reply current = c.Command({"GET", K(key)});
            Mutation m;
            try {
                m = change(StringOrNone(current.get()));
            } catch (...) {
                c.Command({"UNWATCH"});
                throw;
            }
            if (m.kind == Mutation::Kind::Keep) {
                c.Command({"UNWATCH"});
                return;
            }
            c.Command({"MULTI"});
            if (m.kind == Mutation::Kind::Erase) {
                c.Command({"DEL", K(key)});
            } else {
                std::vector<std::string> args{"SET", K(key), m.value};
                if (m.ttl) {
                    AddTtl(args, *m.ttl);
                } else {
                    args.push_back("KEEPTTL");
                }
                c.Command(args);
            }
            Reply done = c.Command({"EXEC"});
            if (done->type == REDIS_REPLY_ARRAY) {
                return;
            }
        }
        throw Unavailable("the state store is too busy; try again");
    }

    void SetAdd(const std::string& set, const std::string& member) override {
        Lease c(*this);
        c.Command({"SADD", K(set), member});
    }

    void SetRemove(const std::string& set, const std::string& member) override {
        Lease c(*this);
        c.Command({"SREM", K(set), member});
    }

    std::vector<std::string> SetMembers(const std::string& set) override {
        Lease c(*this);
        Reply r = c.Command({"SMEMBERS", K(set)});
        std::vector<std::string> out;
        if (r->type == REDIS_REPLY_ARRAY) {
            for (std::size_t i = 0; i < r->elements; ++i) {
                if (auto s = StringOrNone(r->element[i])) {
                    out.push_back(*s);
                }
            }
        }
        return out;
    }

    std::size_t SetSize(const std::string& set) override {
        Lease c(*this);
        Reply r = c.Command({"SCARD", K(set)});
        return r->type == REDIS_REPLY_INTEGER ? static_cast<std::size_t>(r->integer) : 0;
    }

    bool Healthy() override {
        try {
            Lease c(*this);
            Reply r = c.Command({"PING"});
            return r->type == REDIS_REPLY_STATUS;
        } catch (const std::exception&) {
            return false;
        }
    }

  private:
    Context Connect() {
        timeval tv{static_cast<time_t>(timeout_.count() / 1000),
                   static_cast<suseconds_t>(timeout_.count() % 1000 * 1000)};
        Context c(redisConnectWithTimeout(host_.c_str(), port_, tv));
        if (!c || c->err) {
            throw std::runtime_error("cannot connect to Redis at " + host_ + ":" + std::to_string(port_) +
                                     ": " + (c ? c->errstr : "out of memory"));
        }
        redisSetTimeout(c.get(), tv);
        return c;
    }

    static std::string Number(double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", v);
        return text;
    }

    static void AddTtl(std::vector<std::string>& args, Millis ttl) {
        if (ttl.count() > 0) {
            args.push_back("PX");
            args.push_back(std::to_string(ttl.count()));
        }
    }

    static std::optional<std::string> StringOrNone(const redisReply* r) {
        if (r == nullptr || r->type != REDIS_REPLY_STRING) {
            return std::nullopt;
        }
        return std::string(r->str, r->len);
    }

    // One pooled connection for the length of a call; a broken one is replaced on return.
    class Lease {
      public:
        explicit Lease(RedisStore& store) : store_(store) {
            std::unique_lock lock(store_.mutex_);
            store_.available_.wait(lock, [&] { return !store_.idle_.empty() || store_.broken_ > 0; });
            if (store_.idle_.empty()) {
                --store_.broken_;  // Command() reconnects
                return;
            }
            context_ = std::move(store_.idle_.back());
            store_.idle_.pop_back();
        }
        ~Lease() {
            if (!context_ || context_->err) {
                try {
                    context_ = store_.Connect();
                } catch (const std::exception&) {
                    context_.reset();
                }
            }
            std::lock_guard lock(store_.mutex_);
            if (context_) {
                store_.idle_.push_back(std::move(context_));
            } else {
                ++store_.broken_;
            }
            store_.available_.notify_one();
        }

        Reply Command(const std::vector<std::string>& args) {
            if (!context_) {
                try {
                    context_ = store_.Connect();
                } catch (const std::runtime_error&) {
                    throw Unavailable("the state store is unreachable");
                }
            }
            std::vector<const char*> argv;
            std::vector<size_t> lengths;
            for (const auto& a : args) {
                argv.push_back(a.data());
                lengths.push_back(a.size());
            }
            Reply r(static_cast<redisReply*>(redisCommandArgv(context_.get(), static_cast<int>(argv.size()),
                                                              argv.data(), lengths.data())));
            // After any failure the connection may be mid-transaction: it is dropped, never reused.
            if (!r) {
                context_.reset();
                throw Unavailable("the state store is unreachable");
            }
            if (r->type == REDIS_REPLY_ERROR) {
                context_.reset();
                throw Unavailable("the state store refused a command");
            }
            return r;
        }

        // Sends every command before reading the first answer; throws when any fails.
        void Pipeline(const std::vector<std::vector<std::string>>& commands) {
            if (!context_) {
                try {
                    context_ = store_.Connect();
                } catch (const std::runtime_error&) {
                    throw Unavailable("the state store is unreachable");
                }
            }
            for (const auto& args : commands) {
                std::vector<const char*> argv;
                std::vector<size_t> lengths;
                for (const auto& a : args) {
                    argv.push_back(a.data());
                    lengths.push_back(a.size());
                }
                if (redisAppendCommandArgv(context_.get(), static_cast<int>(argv.size()), argv.data(),
                                           lengths.data()) != REDIS_OK) {
                    context_.reset();
                    throw Unavailable("the state store is unreachable");
                }
            }
            bool refused = false;
            for (std::size_t i = 0; i < commands.size(); ++i) {
                void* raw = nullptr;
                if (redisGetReply(context_.get(), &raw) != REDIS_OK || raw == nullptr) {
                    context_.reset();
                    throw Unavailable("the state store is unreachable");
                }
                Reply r(static_cast<redisReply*>(raw));
                refused = refused || r->type == REDIS_REPLY_ERROR;
            }
            if (refused) {
                context_.reset();
                throw Unavailable("the state store refused a command");
            }
        }

      private:
        RedisStore& store_;
        Context context_;
    };

    std::string host_;
    int port_;
    Millis timeout_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<Context> idle_;
    int broken_ = 0;
};

}  // namespace

std::unique_ptr<Store> MakeRedisStore(const std::string& host, int port, int connections, Millis timeout) {
    return std::make_unique<RedisStore>(host, port, connections, timeout);
}

}  // namespace ds::services
