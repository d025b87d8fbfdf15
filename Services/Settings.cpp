/*
 * Turns environment variables and command-line arguments into a filled Settings, and prints the
 * help text from the same source. One constant table pairs each flag with its variable, its help
 * line and a function that checks the text and writes the field, so the parser and the help cannot
 * drift apart. Parsing goes in layers, each overwriting the one before: the defaults, the
 * environment in table order, then the arguments from left to right. A rejected value travels as
 * std::invalid_argument, gains the name of its flag or variable on the way up and ends as text in
 * the result, so callers must look at the error before using the settings.
 */
#include "Settings.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "Origins.h"
#include "RateLimiter.h"

namespace ds::services {

namespace {

// One row of the table. To add an option, add a row in Options; if it takes no value on the
// command line, name it in IsSwitch too.
struct Option {
    const char* flag;
    const char* env;
    // Printed after the flag by SettingsHelp, which adds the variable's name in brackets itself.
    const char* help;
    // Checks the text and writes the field. It reports bad text only by std::invalid_argument,
    // with a message that reads on from the option's name, as in "--port expects a whole number
    // from 0 to 65535".
    std::function<void(Settings&, const std::string&)> apply;
};

// Reads the whole text as a decimal number within lo and hi, both included. from_chars skips no
// blanks and takes no plus sign, so " 80" and "+80" are refused.
std::int64_t Integer(const std::string& text, std::int64_t lo, std::int64_t hi) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Three ways to fail: ec is set for text without a number and for one too large for 64 bits,
    // end stops short for text such as "80x", and the last two tests catch what lies out of range.
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
        throw std::invalid_argument("expects a whole number from " + std::to_string(lo) + " to " +
                                    std::to_string(hi));
    }
    return v;
}

// Reads a duration in seconds, decimals allowed, and rounds it to milliseconds: "1.5" gives 1500.
// Zero is refused, so an option to which 0 means something must test for it before calling, as the
// relay resume window does.
Millis Seconds(const std::string& text) {
    std::size_t used = 0;
    double v = 0;
    try {
        // stod stops at the first character it cannot use and reports how far it came, so "5s"
        // leaves used at 1 against a size of 2 and is refused below.
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        // Catches out_of_range as well as invalid_argument: ParseSettings handles only the latter,
        // so "1e999" would otherwise escape it as an exception.
        used = 0;
    }
    // Empty text passes the first test, with used and the size both 0, and is stopped by v still
    // being 0. stod also reads "inf" and "nan", hence isfinite. The upper bound, 30 days, keeps
    // the product below far inside 64 bits.
    if (used != text.size() || !std::isfinite(v) || v <= 0 || v > 30 * 24 * 3600) {
        throw std::invalid_argument("expects a positive number of seconds");
    }
    return Millis(static_cast<std::int64_t>(std::llround(v * 1000)));
}

// Turns the empty result of ParseRateLimit into the exception that the other readers throw, so
// that a bad limit is reported in the same way.
RateLimit Limit(const std::string& text) {
    auto limit = ParseRateLimit(text);
    if (!limit) {
        throw std::invalid_argument("expects COUNT/SECONDS (e.g. 20/60), or off");
    }
    return *limit;
}

// Splits at the last colon, so an IPv6 host must stand in brackets and keeps them: "[::1]:6379"
// gives "[::1]" and 6379.
std::pair<std::string, int> HostPort(const std::string& text) {
    auto colon = text.rfind(':');
    // A colon in first place means an empty host. An empty port, as in "host:", is refused by
    // Integer.
    if (colon == std::string::npos || colon == 0) {
        throw std::invalid_argument("expects HOST:PORT");
    }
    // Port 0 is refused here, unlike for --port, because this is an address to connect to and not
    // one to listen on.
    return {text.substr(0, colon), static_cast<int>(Integer(text.substr(colon + 1), 1, 65535))};
}

// An IP address as given, or a host name resolved to its first address (IPv4 before IPv6).
// Text of digits and dots, or with a colon, is taken for an address and never looked up.
std::string BindAddress(const std::string& text) {
    const char* valid = "expects an IP address (such as 127.0.0.1, 0.0.0.0 or ::1) or a host name";
    // Large enough for either family; it only receives the parsed bytes, which are not used.
    in6_addr buffer{};
    // Empty text also takes this branch, since it holds no character outside the set, and then
    // fails both parses. A short form such as "127.1" is refused here instead of reaching the
    // resolver, which may accept it.
    if (text.find_first_not_of("0123456789.") == std::string::npos || text.find(':') != std::string::npos) {
        if (inet_pton(AF_INET, text.c_str(), &buffer) != 1 &&
            inet_pton(AF_INET6, text.c_str(), &buffer) != 1) {
            throw std::invalid_argument(valid + std::string("; '") + text + "' is no IP address");
        }
        return text;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list each address several times, once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(text.c_str(), nullptr, &hints, &found); rc != 0) {
        // A failed lookup leaves no list to free, so throwing here leaks nothing.
        throw std::invalid_argument(valid + std::string("; the host name '") + text +
                                    "' does not resolve: " + gai_strerror(rc));
    }
    std::string address;
    // Goes through the list once per family, so an IPv4 address wins wherever it stands in the
    // list. Once address is set, the inner loop's condition ends both this pass and the next one.
    for (int family : {AF_INET, AF_INET6}) {
        for (addrinfo* a = found; a != nullptr && address.empty(); a = a->ai_next) {
            char name[INET6_ADDRSTRLEN] = {};
            // Only the position of the address bytes is worked out here. They are read by
            // inet_ntop below, after the entry's family has been compared, so the cast that does
            // not fit an entry is never read through.
            const void* raw =
                family == AF_INET
                    ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                    : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
            if (a->ai_family == family && inet_ntop(family, raw, name, sizeof name) != nullptr) {
                address = name;
            }
        }
    }
    // The list is released before the throw below; address holds its own copy of the text.
    freeaddrinfo(found);
    if (address.empty()) {
        throw std::invalid_argument(valid + std::string("; the host name '") + text + "' has no IP address");
    }
    return address;
}

// Built on the first call and constant from then on, so pointers to its rows stay valid. The order
// of the rows matters: it is the order of the help, and the order in which environment variables
// are applied.
const std::vector<Option>& Options() {
    static const std::vector<Option> options = {
        {"--port", "DS_PORT",
         "TCP port for HTTP and the relay, 0 to 65535 (0 picks a free one; default 8080)",
         [](Settings& s, const std::string& v) { s.port = static_cast<int>(Integer(v, 0, 65535)); }},
        {"--bind", "DS_BIND", "IP address or host name to listen on (default 127.0.0.1)",
         [](Settings& s, const std::string& v) { s.bindAddress = BindAddress(v); }},
        {"--public-address", "DS_PUBLIC_ADDRESS",
         "HOST:PORT of this instance's relay as clients reach it, or https://HOST[:PORT] behind a TLS "
         "front (default: the bound address)",
         [](Settings& s, const std::string& v) {
             std::string text = v;
             // Stays empty when the text has no scheme; publicTls is then left as it was, and the
             // port must be given.
             std::optional<bool> tls;
             for (const auto& [scheme, secure] : {std::pair{"https://", true}, std::pair{"http://", false}}) {
                 if (text.rfind(scheme, 0) == 0) {
                     text = text.substr(std::string(scheme).size());
                     tls = secure;
                 }
             }
             if (tls) {
                 while (!text.empty() && text.back() == '/') {
                     text.pop_back();
                 }
                 // The scheme's own port when none is given.
                 auto colon = text.rfind(':');
                 // A closing bracket after the last colon means that the colon belongs to an IPv6
                 // address: "[::1]" gets a default port, while "[::1]:8443" already has its own.
                 if (colon == std::string::npos || text.find(']', colon) != std::string::npos) {
                     text += *tls ? ":443" : ":80";
                 }
                 s.publicTls = *tls;
             }
             auto [host, port] = HostPort(text);
             s.publicHost = host;
             s.publicPort = port;
         }},
        {"--public-tls", "DS_PUBLIC_TLS",
         "clients reach this instance through a TLS front: relay addresses are wss (value 1 in the "
         "environment)",
         [](Settings& s, const std::string& v) {
             // The command line passes "1" for a switch, so other text comes from the environment.
             // "0" or "false" is an error there, not a way to say no.
             if (v != "1" && v != "true") {
                 throw std::invalid_argument("expects 1 or true");
             }
             s.publicTls = true;
         }},
        {"--allowed-origins", "DS_ALLOWED_ORIGINS",
         "comma-separated origins (https://HOST[:PORT]) whose pages may open the relay, or * for any "
         "(default: the page's own origin and the public address)",
         [](Settings& s, const std::string& v) {
             // Starts afresh, so a list on the command line replaces the one from the environment
             // instead of adding to it.
             s.allowedOrigins.clear();
             std::size_t start = 0;
             // With no further comma, comma becomes the size and start ends one past it, which
             // stops the loop. For "a,b" start goes 0, 2, 4 against a size of 3. The <= lets an
             // empty last item be checked too.
             while (start <= v.size()) {
                 std::size_t comma = std::min(v.find(',', start), v.size());
                 std::string origin = v.substr(start, comma - start);
                 while (!origin.empty() && origin.front() == ' ') {
                     origin.erase(0, 1);
                 }
                 while (!origin.empty() && origin.back() == ' ') {
                     origin.pop_back();
                 }
                 // NormalOrigin serves only as a check here: what is stored is the text as given,
                 // less the spaces around it.
                 if (origin != "*" && !NormalOrigin(origin)) {
                     throw std::invalid_argument(
                         "expects origins such as https://game.example.com or "
                         "http://192.168.1.5:8080, separated by commas, or *");
                 }
                 s.allowedOrigins.push_back(origin);
                 start = comma + 1;
             }
         }},
        {"--redis", "DS_REDIS", "HOST:PORT of a Redis shared by several instances (default: embedded store)",
         [](Settings& s, const std::string& v) {
             auto [host, port] = HostPort(v);
             s.redisHost = host;
             s.redisPort = port;
         }},
        {"--redis-cluster", "DS_REDIS_CLUSTER",
         "HOST:PORT of some nodes of a Redis Cluster shared by several instances, separated by commas "
         "(default: none; not with --redis)",
         [](Settings& s, const std::string& v) {
             s.redisCluster.clear();
             std::size_t start = 0;
             while (start <= v.size()) {
                 std::size_t comma = v.find(',', start);
                 if (comma == std::string::npos) {
                     comma = v.size();
                 }
                 // Each item must be a full HOST:PORT, so an empty one, as after a trailing comma,
                 // is refused by HostPort.
                 s.redisCluster.push_back(HostPort(v.substr(start, comma - start)));
                 start = comma + 1;
             }
         }},
        {"--threads", "DS_THREADS", "I/O threads, 1 to 256 (default: one per core, at most 8)",
         [](Settings& s, const std::string& v) { s.threads = static_cast<int>(Integer(v, 1, 256)); }},
        {"--region", "DS_REGION", "the relay region this instance serves (default local)",
         [](Settings& s, const std::string& v) {
             // Reached with "--region=" or an empty argument; an empty DS_REGION counts as unset
             // and does not get here.
             if (v.empty()) {
                 throw std::invalid_argument("expects a region name, such as local or eu-west");
             }
             s.region = v;
         }},
        {"--state-dir", "DS_STATE_DIR",
         "directory of the token-signing secret file (default $XDG_STATE_HOME/double-six-services)",
         [](Settings& s, const std::string& v) { s.stateDir = v; }},
        {"--web-root", "DS_WEB_ROOT", "directory of the browser build's files, served at / (default: none)",
         [](Settings& s, const std::string& v) { s.webRoot = v; }},
        {"--token-lifetime", "DS_TOKEN_LIFETIME",
         "seconds an access token stays valid, 1 to 604800 (default 3600)",
         [](Settings& s, const std::string& v) { s.tokenLifetime = Integer(v, 1, 7 * 24 * 3600); }},
        {"--session-lifetime", "DS_SESSION_LIFETIME",
         "seconds a session token stays valid, 1 to 31536000 (default 2592000)",
         [](Settings& s, const std::string& v) { s.sessionLifetime = Integer(v, 1, 365 * 24 * 3600); }},
        {"--lobby-timeout", "DS_LOBBY_TIMEOUT",
         "seconds without a host heartbeat before a lobby is deleted, SECONDS (default 30)",
         [](Settings& s, const std::string& v) { s.lobbyTimeout = Seconds(v); }},
        {"--allocation-timeout", "DS_ALLOCATION_TIMEOUT",
         "seconds an allocation waits to be bound, SECONDS (default 60)",
         [](Settings& s, const std::string& v) { s.allocationTimeout = Seconds(v); }},
        {"--relay-idle-timeout", "DS_RELAY_IDLE_TIMEOUT",
         "seconds without a frame (heartbeats included) before a bound relay connection counts as lost, "
         "SECONDS (default 5)",
         [](Settings& s, const std::string& v) { s.relayIdleTimeout = Seconds(v); }},
        {"--relay-resume-window", "DS_RELAY_RESUME_WINDOW",
         "seconds a relay side that lost its connection keeps its place, 0 or SECONDS (default 20; 0: it "
         "leaves at once)",
         [](Settings& s, const std::string& v) { s.relayResumeWindow = v == "0" ? Millis{0} : Seconds(v); }},
        {"--relay-bind-timeout", "DS_RELAY_BIND_TIMEOUT",
         "seconds a relay connection may stay unbound, SECONDS (default 10)",
         [](Settings& s, const std::string& v) { s.relayBindTimeout = Seconds(v); }},
        {"--request-timeout", "DS_REQUEST_TIMEOUT",
         "seconds to receive a whole HTTP request, SECONDS (default 30)",
         [](Settings& s, const std::string& v) { s.requestTimeout = Seconds(v); }},
        {"--max-body", "DS_MAX_BODY",
         "largest accepted request body in bytes, 256 to 16777216 (default 16384)",
         [](Settings& s, const std::string& v) {
             s.maxBodyBytes = static_cast<std::size_t>(Integer(v, 256, 1 << 24));
         }},
        {"--max-frame", "DS_MAX_FRAME",
         "largest accepted relay frame in bytes, 128 to 16777216 (default 4096)",
         [](Settings& s, const std::string& v) {
             s.maxFrameBytes = static_cast<std::size_t>(Integer(v, 128, 1 << 24));
         }},
        {"--max-connections", "DS_MAX_CONNECTIONS", "open connections at most, 1 to 1000000 (default 20000)",
         [](Settings& s, const std::string& v) {
             s.maxConnections = static_cast<std::size_t>(Integer(v, 1, 1000000));
         }},
        {"--no-request-log", "DS_NO_REQUEST_LOG",
         "leave out the line per request (value 1 in the environment)",
         [](Settings& s, const std::string& v) {
             if (v != "1" && v != "true") {
                 throw std::invalid_argument("expects 1 or true");
             }
             s.requestLog = false;
         }},
        {"--allocation-lease", "DS_ALLOCATION_LEASE",
         "seconds a bound allocation and its join code outlive a dead instance, 1 or more SECONDS (default "
         "15)",
         [](Settings& s, const std::string& v) {
             s.allocationLease = Seconds(v);
             // Seconds accepts fractions, so "0.5" is a valid duration and has to be refused
             // separately.
             if (s.allocationLease < Millis(1000)) {
                 throw std::invalid_argument("expects at least 1 second");
             }
         }},
        {"--store-deadline", "DS_STORE_DEADLINE",
         "seconds a request waits for the state store before it is answered 503, SECONDS (default 1)",
         [](Settings& s, const std::string& v) { s.storeDeadline = Seconds(v); }},
        {"--store-queue", "DS_STORE_QUEUE",
         "calls that may wait for the state store at once, 1 to 1000000; more are answered 503 at once "
         "(default 1024)",
         [](Settings& s, const std::string& v) {
             s.storeQueue = static_cast<std::size_t>(Integer(v, 1, 1000000));
         }},
        {"--relay-send-limit", "DS_RELAY_SEND_LIMIT",
         "frames one relay connection may send, LIMIT; past it the link is closed (default 2000/10)",
         [](Settings& s, const std::string& v) { s.relaySendLimit = Limit(v); }},
        {"--relay-send-queue", "DS_RELAY_SEND_QUEUE",
         "bytes a relay connection may have waiting for the other side, 0 to 4294967296 (0: no bound); "
         "past it the sender's link is closed (default 1048576)",
         [](Settings& s, const std::string& v) {
             // 1LL makes the shift 64 bits wide; 1 << 32 would overflow an int.
             s.relaySendQueue = static_cast<std::size_t>(Integer(v, 0, 1LL << 32));
         }},
        {"--limit-sign-ins", "DS_LIMIT_SIGN_INS", "sign-ins per source address, LIMIT (default 300/60)",
         [](Settings& s, const std::string& v) { s.signInsPerAddress = Limit(v); }},
        {"--limit-lobbies", "DS_LIMIT_LOBBIES", "lobbies created per player, LIMIT (default 20/60)",
         [](Settings& s, const std::string& v) { s.lobbiesPerPlayer = Limit(v); }},
        {"--limit-lobbies-per-address", "DS_LIMIT_LOBBIES_PER_ADDRESS",
         "lobbies created per source address, LIMIT (default 600/60)",
         [](Settings& s, const std::string& v) { s.lobbiesPerAddress = Limit(v); }},
        {"--limit-joins", "DS_LIMIT_JOINS",
         "joins by lobby code or join code per player, LIMIT (default 60/60)",
         [](Settings& s, const std::string& v) { s.joinsPerPlayer = Limit(v); }},
        {"--limit-joins-per-address", "DS_LIMIT_JOINS_PER_ADDRESS",
         "joins by code per source address, LIMIT (default 1200/60)",
         [](Settings& s, const std::string& v) { s.joinsPerAddress = Limit(v); }},
        {"--limit-code-misses", "DS_LIMIT_CODE_MISSES",
         "joins by a code that does not exist, per player, LIMIT (default 10/60)",
         [](Settings& s, const std::string& v) { s.codeMissesPerPlayer = Limit(v); }},
        {"--limit-code-misses-per-address", "DS_LIMIT_CODE_MISSES_PER_ADDRESS",
         "joins by a code that does not exist, per source address, LIMIT (default 60/60)",
         [](Settings& s, const std::string& v) { s.codeMissesPerAddress = Limit(v); }},
        {"--limit-allocations", "DS_LIMIT_ALLOCATIONS", "relay allocations per player, LIMIT (default 20/60)",
         [](Settings& s, const std::string& v) { s.allocationsPerPlayer = Limit(v); }},
        {"--limit-allocations-per-address", "DS_LIMIT_ALLOCATIONS_PER_ADDRESS",
         "relay allocations per source address, LIMIT (default 600/60)",
         [](Settings& s, const std::string& v) { s.allocationsPerAddress = Limit(v); }},
        {"--limit-queries", "DS_LIMIT_QUERIES", "lobby queries per player, LIMIT (default 120/60)",
         [](Settings& s, const std::string& v) { s.queriesPerPlayer = Limit(v); }},
        {"--limit-queries-per-address", "DS_LIMIT_QUERIES_PER_ADDRESS",
         "lobby queries per source address, LIMIT (default 6000/60)",
         [](Settings& s, const std::string& v) { s.queriesPerAddress = Limit(v); }},
        {"--limit-heartbeats", "DS_LIMIT_HEARTBEATS", "lobby heartbeats per player, LIMIT (default 60/60)",
         [](Settings& s, const std::string& v) { s.heartbeatsPerPlayer = Limit(v); }},
        {"--limit-heartbeats-per-address", "DS_LIMIT_HEARTBEATS_PER_ADDRESS",
         "lobby heartbeats per source address, LIMIT (default 6000/60)",
         [](Settings& s, const std::string& v) { s.heartbeatsPerAddress = Limit(v); }},
        {"--max-lobbies-per-player", "DS_MAX_LOBBIES_PER_PLAYER",
         "lobbies one player may host at once, 0 for no cap (10)",
         [](Settings& s, const std::string& v) {
             s.lobbiesHeldPerPlayer = static_cast<std::size_t>(Integer(v, 0, 1000000));
         }},
        {"--max-lobbies-per-address", "DS_MAX_LOBBIES_PER_ADDRESS",
         "lobbies created from one source address that may exist at once, 0 for no cap (500)",
         [](Settings& s, const std::string& v) {
             s.lobbiesHeldPerAddress = static_cast<std::size_t>(Integer(v, 0, 1000000));
         }},
        {"--ipv6-prefix", "DS_IPV6_PREFIX",
         "leading bits of an IPv6 address that the limits per address count as one source, 16 to 128 "
         "(default 64)",
         [](Settings& s, const std::string& v) { s.ipv6PrefixBits = static_cast<int>(Integer(v, 16, 128)); }},
        {"--max-connections-per-address", "DS_MAX_CONNECTIONS_PER_ADDRESS",
         "open connections per source address, 0 to 1000000 (0: no limit; default 500)",
         [](Settings& s, const std::string& v) {
             s.maxConnectionsPerAddress = static_cast<std::size_t>(Integer(v, 0, 1000000));
         }},
        {"--trusted-proxy", "DS_TRUSTED_PROXY",
         "comma-separated addresses of reverse proxies whose X-Forwarded-For is believed (default: none)",
         [](Settings& s, const std::string& v) {
             // As with the origins, a list given later replaces the earlier one.
             s.trustedProxies.clear();
             std::size_t start = 0;
             while (start <= v.size()) {
                 std::size_t comma = std::min(v.find(',', start), v.size());
                 // The canonical form is stored, not the text as typed, so different spellings of
                 // one address do not count as different proxies.
                 std::string address = CanonicalAddress(v.substr(start, comma - start));
                 if (address.empty()) {
                     throw std::invalid_argument("expects IP addresses separated by commas");
                 }
                 s.trustedProxies.push_back(address);
                 start = comma + 1;
             }
         }},
    };
    return options;
}

// Tells which options stand alone on the command line. ParseSettings passes these "1" without
// taking the next argument, and SettingsHelp leaves out VALUE; in the environment they still need
// a value.
bool IsSwitch(const Option& o) {
    return std::string(o.flag) == "--no-request-log" || std::string(o.flag) == "--public-tls";
}

}  // namespace

// Fills the settings from getenv and then from args, which must not include the program's name,
// since every element is read as an option. The lookup is a parameter, so a caller can supply an
// environment of its own.
ParsedSettings ParseSettings(const std::vector<std::string>& args, const char* (*getenv)(const char*)) {
    ParsedSettings out;
    Settings& s = out.settings;
    // Works out the default before any option is applied, so that DS_STATE_DIR and --state-dir can
    // replace it. A variable that is set but empty counts as unset.
    if (const char* xdg = getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg != '\0') {
        s.stateDir = std::string(xdg) + "/double-six-services";
    } else if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') {
        s.stateDir = std::string(home) + "/.local/state/double-six-services";
    } else {
        // With neither variable set, the directory is relative to the one the process runs in.
        s.stateDir = ".double-six-services";
    }
    try {
        for (const auto& o : Options()) {
            // An empty variable is skipped like a missing one, so a start script can pass a blank
            // to keep the default. A bad variable is an error even when the command line sets the
            // same option.
            if (const char* v = getenv(o.env); v != nullptr && *v != '\0') {
                try {
                    o.apply(s, v);
                } catch (const std::invalid_argument& e) {
                    // Caught and thrown again to put the variable's name in front, so the message
                    // points at the environment and not at a flag.
                    throw std::invalid_argument(std::string(o.env) + " " + e.what());
                }
            }
        }
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--help" || a == "-h") {
                out.showHelp = true;
                // Goes on instead of returning, so the remaining arguments are still checked and
                // showHelp and an error can both be set.
                continue;
            }
            if (a == "--version") {
                out.showVersion = true;
                continue;
            }
            std::string name = a;
            std::optional<std::string> value;
            // Splits at the first equals sign only, so a value may contain more of them.
            // "--web-root=" gives an empty value, which is passed on, unlike an empty variable.
            if (auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
            }
            const Option* option = nullptr;
            for (const auto& o : Options()) {
                if (name == o.flag) {
                    option = &o;
                }
            }
            if (option == nullptr) {
                throw std::invalid_argument("unknown option " + name);
            }
            if (IsSwitch(*option)) {
                option->apply(s, "1");
                continue;
            }
            if (!value) {
                if (i + 1 >= args.size()) {
                    throw std::invalid_argument(name + " needs a value");
                }
                // The next argument is taken as it stands, even if it begins with dashes; the
                // increment keeps the loop from reading it again as an option.
                value = args[++i];
            }
            try {
                option->apply(s, *value);
            } catch (const std::invalid_argument& e) {
                throw std::invalid_argument(name + " " + e.what());
            }
        }
        // Checked after both sources are in, so DS_REDIS in the environment together with
        // --redis-cluster on the command line is refused too.
        if (s.redisHost && !s.redisCluster.empty()) {
            throw std::invalid_argument("--redis and --redis-cluster name two stores: give one of them");
        }
    } catch (const std::invalid_argument& e) {
        // What was applied before the error stays in settings, so they may be half filled when
        // error is set.
        out.error = e.what();
    }
    return out;
}

std::string SettingsHelp() {
    std::string text = "usage: double-six-services [options]\n\n";
    for (const auto& o : Options()) {
        std::string left = std::string("  ") + o.flag + (IsSwitch(o) ? "" : " VALUE");
        // Pads the left part to 30 columns, or by one space when it is longer: "  --port VALUE"
        // grows from 14 to 30 characters, and a part of 39 becomes 40, so flag and help never
        // touch.
        left.resize(std::max<std::size_t>(left.size() + 1, 30), ' ');
        text += left + o.help + "  [" + o.env + "]\n";
    }
    // These two have no row in the table, because ParseSettings handles them itself, so their
    // lines are written out here.
    text +=
        "  --help                      prints this and exits\n"
        "  --version                   prints the version and exits\n";
    text +=
        "\nSECONDS is a number of seconds above 0 and at most 2592000 (30 days), decimals allowed; LIMIT is\n"
        "COUNT/SECONDS, COUNT from 1 to 1000000 per SECONDS from 1 to 86400 (a whole number each), or off.\n"
        "An environment variable sets what its option sets; an option given on the command line wins.\n";
    text +=
        "\nThe token-signing secret comes from DS_TOKEN_SECRET (32 characters or more) or from the file\n"
        "token-secret in the state directory, created with mode 0600 at first start.\n";
    return text;
}

bool IsAnyAddress(const std::string& address) {
    in6_addr raw{};
    if (inet_pton(AF_INET, address.c_str(), &raw) == 1) {
        // For AF_INET inet_pton fills only the first four bytes, which are read back as an
        // in_addr. INADDR_ANY is zero, so byte order makes no difference.
        return reinterpret_cast<const in_addr*>(&raw)->s_addr == INADDR_ANY;
    }
    return inet_pton(AF_INET6, address.c_str(), &raw) == 1 && IN6_IS_ADDR_UNSPECIFIED(&raw);
}

std::string HostAndPort(const std::string& address, int port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace ds::services
