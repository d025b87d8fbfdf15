/*
 * Turns the counters of a Metrics object into the text a Prometheus scraper reads, and writes
 * time-stamped log lines to standard error. Other threads go on counting while Render runs: it
 * loads the atomics one after another, so the values of one answer are close in time but are no
 * common snapshot. The number of open lobbies and the state of the store are handed in by the
 * caller, because no counter here holds them. LogLine shares nothing with Render and guards its
 * output with a mutex of its own.
 */
#include "Metrics.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include <sys/time.h>

namespace ds::services {

std::string Metrics::Render(std::size_t openLobbies, bool storeUp) const {
    std::string out;
    // Appends one metric without labels: a HELP line, a TYPE line and the sample. Names and help
    // texts go in unescaped, so they must hold no line break or backslash.
    auto add = [&](const char* name, const char* type, const char* help, const std::string& value) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name +
               " " + value + "\n";
    };
    auto u = [](std::uint64_t v) { return std::to_string(v); };
    add("ds_http_requests_total", "counter", "HTTP requests answered.", u(requests.load()));
    // Written by hand because two labelled samples share one name, and the format wants HELP and
    // TYPE once for a name, ahead of its samples. The limits further down are built the same way.
    out +=
        "# HELP ds_http_errors_total HTTP requests answered with an error status.\n"
        "# TYPE ds_http_errors_total counter\n"
        "ds_http_errors_total{class=\"4xx\"} " +
        u(clientErrors.load()) + "\nds_http_errors_total{class=\"5xx\"} " + u(serverErrors.load()) + "\n";
    add("ds_sign_ins_total", "counter", "Anonymous sign-ins and session renewals.", u(signIns.load()));
    add("ds_lobbies_created_total", "counter", "Lobbies created by this instance.", u(lobbiesCreated.load()));
    add("ds_lobbies_open", "gauge", "Lobbies that exist now, across all instances sharing the store.",
        std::to_string(openLobbies));
    add("ds_allocations_created_total", "counter", "Relay allocations created by this instance.",
        u(allocationsCreated.load()));
    add("ds_relay_connections", "gauge", "Open relay WebSocket connections on this instance.",
        std::to_string(relayConnections.load()));
    add("ds_relay_binds_refused_total", "counter", "Relay bind attempts refused.",
        u(relayBindsRefused.load()));
    add("ds_relay_frames_refused_total", "counter",
        "Relay frames refused (malformed, too big, misaddressed).", u(relayFramesRefused.load()));
    add("ds_relay_senders_closed_total", "counter",
        "Relay connections closed for sending more than --relay-send-limit or --relay-send-queue allow.",
        u(relaySendersClosed.load()));
    add("ds_relay_messages_forwarded_total", "counter", "Data frames forwarded between relay peers.",
        u(relayMessages.load()));
    add("ds_relay_bytes_forwarded_total", "counter", "Payload bytes forwarded between relay peers.",
        u(relayBytes.load()));
    out +=
        "# HELP ds_rate_limited_total Requests and connections refused by a rate limit or quota.\n"
        "# TYPE ds_rate_limited_total counter\n";
    // The position in the array is the RateLimitKind, and the names stand in the same order, so a
    // new kind needs its name at the same place.
    for (std::size_t i = 0; i < rateLimited.size(); ++i) {
        out += std::string("ds_rate_limited_total{limit=\"") + kRateLimitNames[i] + "\"} " +
               u(rateLimited[i].load()) + "\n";
    }
    add("ds_rate_limits_open_total", "counter",
        "Requests let through unlimited because the state store could not be reached.",
        u(rateLimitsOpen.load()));
    add("ds_relay_store_errors_total", "counter",
        "Relay binds, releases and lease renewals that failed on the state store.", u(storeErrors.load()));
    add("ds_store_up", "gauge",
        "1 when the state store answered for these metrics; 0 when it did not, and the gauges read from "
        "the store (ds_lobbies_open) show the last values it gave.",
        storeUp ? "1" : "0");
    add("ds_store_timeouts_total", "counter",
        "Requests and relay binds answered as too busy because the state store did not answer in time "
        "or its queue was full.",
        u(storeTimeouts.load()));
    add("ds_store_queue", "gauge", "Calls waiting for a thread of the state store.",
        std::to_string(storeWaiting.load()));
    return out;
}

void LogLine(const std::string& line) {
    static std::mutex mutex;
    timeval tv{};
    // The stamp is taken before the lock, so two threads may print in the other order than their
    // stamps tell.
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    // gmtime_r fills the caller's struct; gmtime would share one static buffer between threads.
    gmtime_r(&tv.tv_sec, &tm);
    char stamp[64];
    // tm counts years from 1900 and months from 0, hence the additions. Microseconds are cut to
    // milliseconds: 45678 becomes .045.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
    std::fflush(stderr);
}

}  // namespace ds::services
