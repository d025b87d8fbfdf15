#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Protocol/RelayFrames.h"
#include "Store.h"

namespace ds::services {

// A token bucket's size: count requests at once, refilled at count per seconds. A count of 0 is no
// limit.
struct RateLimit {
    double count = 0;
    double seconds = 60;
    bool Off() const { return count <= 0; }
};

// Everything an operator can set, from flags and environment variables (flags win).
struct Settings {
    std::string bindAddress = "127.0.0.1";
    int port = 8080;
    std::string publicHost;  // the relay address sent to clients; empty: the bind address
    int publicPort = 0;      // 0: the bound port
    bool publicTls = false;  // clients reach the relay through a TLS front: wss
    // Origins whose pages may open the relay ("*": any); empty: the page's own origin and the public
    // address. A client that sends no Origin (not a browser) is always let in.
    std::vector<std::string> allowedOrigins;
    std::optional<std::string> redisHost;
    int redisPort = 6379;
    // Seed nodes of a Redis Cluster holding the shared state (instead of one Redis).
    std::vector<std::pair<std::string, int>> redisCluster;
    int threads = 0;  // 0: one per core, at most 8
    std::string region = "local";
    std::string stateDir;
    std::string webRoot;  // the browser build's files, served to GET requests outside /v1; empty: none
    std::int64_t tokenLifetime = 3600;              // seconds
    std::int64_t sessionLifetime = 30 * 24 * 3600;  // seconds
    Millis lobbyTimeout{30000};
    Millis allocationTimeout{60000};
    // A bound relay connection that brings no frame (its client's heartbeat Pings included) for this
    // long was lost: its side keeps its place for the resume window.
    Millis relayIdleTimeout{5000};
    Millis relayBindTimeout{10000};
    Millis relayResumeWindow{20000};
    Millis requestTimeout{30000};
    std::size_t maxBodyBytes = 16 * 1024;
    std::size_t maxFrameBytes = Protocol::kDefaultMaxFrame;
    std::size_t maxConnections = 20000;
    bool requestLog = true;
    // How long a bound allocation and its join code outlive their instance (renewed at a third).
    Millis allocationLease{15000};
    // A call that needs the store and has not been answered after this long is answered 503 (a
    // relay bind, Error 11); at most storeQueue calls wait for a thread of the store.
    Millis storeDeadline{1000};
    std::size_t storeQueue = 1024;
    // What one relay connection may send: frames (Pings included) at this rate with this burst, and
    // bytes queued for the other side at most; past either, the sender's link is closed as leaving.
    RateLimit relaySendLimit{2000, 10};
    std::size_t relaySendQueue = 1024 * 1024;  // 0: no bound
    // Limits on one player, and on one source address (generous: many players may share one).
    RateLimit signInsPerAddress{300, 60};
    RateLimit lobbiesPerPlayer{20, 60};
    RateLimit lobbiesPerAddress{600, 60};
    RateLimit joinsPerPlayer{60, 60};
    RateLimit joinsPerAddress{1200, 60};
    RateLimit codeMissesPerPlayer{10, 60};
    RateLimit codeMissesPerAddress{60, 60};
    RateLimit allocationsPerPlayer{20, 60};
    RateLimit allocationsPerAddress{600, 60};
    RateLimit queriesPerPlayer{120, 60};
    RateLimit queriesPerAddress{6000, 60};
    RateLimit heartbeatsPerPlayer{60, 60};
    RateLimit heartbeatsPerAddress{6000, 60};
    // Lobbies that may exist at once by one host and created from one source address (0: no cap).
    std::size_t lobbiesHeldPerPlayer = 10;
    std::size_t lobbiesHeldPerAddress = 500;
    std::size_t maxConnectionsPerAddress = 500;  // 0: no limit
    // The limits per address count an IPv6 address's network of this many leading bits as one.
    int ipv6PrefixBits = 64;
    // Peers whose X-Forwarded-For names the client; nobody else's is believed.
    std::vector<std::string> trustedProxies;
};

struct ParsedSettings {
    Settings settings;
    bool showHelp = false;
    bool showVersion = false;
    std::string error;  // non-empty when the command line or environment was wrong
};

// Reads DS_* environment variables through getenv, then the flags.
ParsedSettings ParseSettings(const std::vector<std::string>& args, const char* (*getenv)(const char*));
std::string SettingsHelp();

// True for 0.0.0.0 and ::, which listen on every address of the machine.
bool IsAnyAddress(const std::string& address);
// "127.0.0.1:8080", or "[::1]:8080" for an IPv6 address.
std::string HostAndPort(const std::string& address, int port);

}  // namespace ds::services
