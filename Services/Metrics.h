#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>

namespace ds::services {

// The limits a request or connection may be refused by, named as in the metrics' labels.
enum class RateLimitKind {
    SignIn,
    Lobbies,
    Joins,
    CodeMisses,
    Allocations,
    Connections,
    Queries,
    Heartbeats,
    LobbiesHeld,
    Count
};
inline constexpr const char* kRateLimitNames[] = {"sign-in",     "lobbies",     "joins",
                                                  "code-misses", "allocations", "connections",
                                                  "queries",     "heartbeats",  "lobbies-held"};
static_assert(std::size(kRateLimitNames) == static_cast<std::size_t>(RateLimitKind::Count));

// Counters shared by every thread; rendered in the Prometheus text format.
struct Metrics {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> clientErrors{0};
    std::atomic<std::uint64_t> serverErrors{0};
    std::atomic<std::uint64_t> signIns{0};
    std::atomic<std::uint64_t> lobbiesCreated{0};
    std::atomic<std::uint64_t> allocationsCreated{0};
    std::atomic<std::int64_t> relayConnections{0};
    std::atomic<std::uint64_t> relayBindsRefused{0};
    std::atomic<std::uint64_t> relayFramesRefused{0};
    std::atomic<std::uint64_t> relaySendersClosed{0};  // past --relay-send-limit or --relay-send-queue
    std::atomic<std::uint64_t> relayMessages{0};
    std::atomic<std::uint64_t> relayBytes{0};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(RateLimitKind::Count)> rateLimited{};
    std::atomic<std::uint64_t> rateLimitsOpen{0};  // requests let through while the store failed
    std::atomic<std::uint64_t> storeErrors{0};     // relay operations that failed on the store
    std::atomic<std::uint64_t> storeTimeouts{0};   // calls answered busy: the store took too long
    std::atomic<std::int64_t> storeWaiting{0};     // store jobs queued, not yet running

    // storeUp: whether the store answered this time; when not, openLobbies is the last value it gave.
    std::string Render(std::size_t openLobbies, bool storeUp = true) const;
};

// One line on standard error, whole even when several threads write at once.
void LogLine(const std::string& line);

}  // namespace ds::services
