#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Metrics.h"
#include "Settings.h"
#include "Store.h"

namespace ds::services {

// Token buckets per player and per source address, kept in the store so that instances sharing
// Redis share them. While the store cannot be reached every request is let through (fail open),
// with a log line now and then and a count in the metrics.
class RateLimiter {
  public:
    RateLimiter(Store& store, Metrics& metrics);

    // Takes cost tokens (0 only checks that one is left) from the bucket of who for the limit
    // named by kind; returns 0 when let through, else the seconds to wait. Never throws.
    double Take(RateLimitKind kind, const std::string& who, const RateLimit& limit, double cost = 1);

  private:
    Store& store_;
    Metrics& metrics_;
    std::atomic<std::int64_t> lastLog_{0};
};

// "COUNT/SECONDS" (e.g. "20/60"), or "0" or "off" for no limit; none when malformed.
std::optional<RateLimit> ParseRateLimit(const std::string& text);

// An IPv4 or IPv6 address in its canonical text form (IPv4 for a v4-mapped one), or empty.
std::string CanonicalAddress(std::string_view text);

// The address of one X-Forwarded-For entry, canonical: a bare address, a bracketed IPv6 address,
// either with a port ("192.0.2.7:4711", "[2001:db8::7]:4711"); empty for anything else.
std::string ForwardedAddress(std::string_view entry);

// The client's address: the peer's, or when the peer is a trusted proxy, the nearest address in
// X-Forwarded-For that is not one (entries a client wrote itself lie further left and are ignored).
// forwardedFor is every X-Forwarded-For line of the request joined with commas, in their order: a
// proxy may add its own line rather than append to the client's.
std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

// What the limits per source address count under: the address itself, or for IPv6 the network of
// its first prefixBits bits ("2001:db8:7:1::/64"), since one subscriber is given a whole /64 and may
// take any address in it. A text that is no address is its own key.
std::string AddressBucket(const std::string& address, int prefixBits);

}  // namespace ds::services
