#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ds::services {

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
    std::atomic<std::uint64_t> relayMessages{0};
    std::atomic<std::uint64_t> relayBytes{0};

    std::string Render(std::size_t openLobbies) const;
};

// One line on standard error, whole even when several threads write at once.
void LogLine(const std::string& line);

}  // namespace ds::services
