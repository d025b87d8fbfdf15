/*
 * Limits how often a player or address may do something, and works out which address a request
 * counts under. Take builds the bucket's key and leaves the counting to the store. The free
 * functions serve the key: ClientAddress picks the client out of the peer and the forwarded
 * header, using ForwardedAddress for single entries, and AddressBucket widens an IPv6 address to
 * its network. Addresses are compared as text, which works because they are brought into canonical
 * form first.
 */
#include "RateLimiter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <boost/asio/ip/address.hpp>

namespace ds::services {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

std::string CanonicalAddress(std::string_view text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec) {
        return {};
    }
    // An IPv4 client on an IPv6 socket shows up as ::ffff:a.b.c.d. Reduced to a.b.c.d it shares
    // one bucket with the plain form and matches a proxy listed that way.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

namespace {

std::string Canonical(std::string_view text) {
    return CanonicalAddress(text);
}

// ":PORT", 1 to 65535.
bool ValidPort(std::string_view text) {
    if (text.size() < 2 || text.size() > 6 || text[0] != ':') {
        return false;
    }
    int port = 0;
    auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), port);
    // The end check refuses trailing text such as ":80x", and the range refuses a minus sign,
    // which from_chars would accept.
    return ec == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

// The address must be canonical already; the entries are made so here, on each call. They are
// single addresses, not networks.
bool Trusted(const std::string& address, const std::vector<std::string>& trusted) {
    for (const auto& t : trusted) {
        if (Canonical(t) == address) {
            return true;
        }
    }
    return false;
}

}  // namespace

RateLimiter::RateLimiter(Store& store, Metrics& metrics) : store_(store), metrics_(metrics) {}

double RateLimiter::Take(RateLimitKind kind, const std::string& who, const RateLimit& limit, double cost) {
    if (limit.Off()) {
        return 0;
    }
    auto index = static_cast<std::size_t>(kind);
    try {
        // The limit's name in the key keeps buckets of different limits apart. With 20/60 the
        // bucket holds 20 tokens and gains a third of one per second, so 20 calls may come at once
        // and then one every 3 seconds.
        double wait = store_.TakeTokens(std::string(kRateLimitNames[index]) + ":" + who, limit.count,
                                        limit.count / limit.seconds, cost);
        if (wait > 0) {
            metrics_.rateLimited[index].fetch_add(1, std::memory_order_relaxed);
        }
        return wait;
    } catch (const std::exception& e) {
        metrics_.rateLimitsOpen.fetch_add(1, std::memory_order_relaxed);
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
        auto last = lastLog_.load();
        // When several threads fail together, the exchange succeeds for one of them and the others
        // stay silent, so the log gets at most one line in 10 seconds.
        if (now - last >= 10 && lastLog_.compare_exchange_strong(last, now)) {
            LogLine(std::string("rate limits are not applied while the store fails: ") + e.what());
        }
        return 0;
    }
}

std::optional<RateLimit> ParseRateLimit(const std::string& text) {
    if (text == "0" || text == "off") {
        return RateLimit{0, 60};
    }
    auto slash = text.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    // The whole text must be digits: "20/60s" and "20/ 60" are refused.
    auto number = [](std::string_view s, std::int64_t& out) {
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && end == s.data() + s.size();
    };
    std::int64_t count = 0, seconds = 0;
    std::string_view t(text);
    if (!number(t.substr(0, slash), count) || !number(t.substr(slash + 1), seconds) || count < 1 ||
        count > 1000000 || seconds < 1 || seconds > 24 * 3600) {
        return std::nullopt;
    }
    return RateLimit{static_cast<double>(count), static_cast<double>(seconds)};
}

std::string ForwardedAddress(std::string_view entry) {
    entry = Trim(entry);
    if (!entry.empty() && entry.front() == '[') {
        auto close = entry.find(']');
        if (close == std::string_view::npos) {
            return {};
        }
        std::string_view rest = entry.substr(close + 1);
        if (!rest.empty() && !ValidPort(rest)) {
            return {};
        }
        // Only IPv6 goes in brackets.
        std::string_view inner = entry.substr(1, close - 1);
        return inner.find(':') != std::string_view::npos ? Canonical(inner) : std::string();
    }
    // One colon: an IPv4 address and a port. More: an IPv6 address without brackets, no port.
    auto colon = entry.find(':');
    // For "a.b.c.d:4711" the part from the colon on is checked as a port and the part before it as
    // an address.
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
        if (!ValidPort(entry.substr(colon))) {
            return {};
        }
        std::string address = Canonical(entry.substr(0, colon));
        return address.find(':') == std::string::npos ? address : std::string();
    }
    return Canonical(entry);
}

std::string AddressBucket(const std::string& address, int prefixBits) {
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(address, ec);
    if (ec || !parsed.is_v6() || prefixBits >= 128) {
        return address;
    }
    auto bytes = parsed.to_v6().to_bytes();
    const int bits = std::max(0, prefixBits);
    for (int i = 0; i < 16; ++i) {
        const int keep = std::clamp(bits - 8 * i, 0, 8);
        // Shifting 0xff00 right by keep leaves keep one-bits at the top of the low byte. For a
        // prefix of 60, bytes 0 to 6 keep 8 bits (0xff), byte 7 keeps 4 (0xf0) and the rest none
        // (0x00).
        bytes[static_cast<std::size_t>(i)] &= static_cast<unsigned char>(0xff00 >> keep);
    }
    return boost::asio::ip::make_address_v6(bytes).to_string() + "/" + std::to_string(bits);
}

std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
    std::string self = Canonical(peer);
    if (self.empty()) {
        self = peer;
    }
    if (forwardedFor.empty() || !Trusted(self, trustedProxies)) {
        return self;
    }
    // Right to left: each trusted proxy appended the address it got the request from.
    while (!forwardedFor.empty()) {
        auto comma = forwardedFor.rfind(',');
        std::string_view entry =
            Trim(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
        // The entry is cut off before it is looked at, so the loop ends even when entries are
        // skipped. With "X, C, P" and P trusted, P is passed over, C is returned and X is not
        // read.
        forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        if (entry.empty()) {
            continue;  // an empty line or a stray comma says nothing
        }
        std::string address = ForwardedAddress(entry);
        if (address.empty()) {
            return self;  // not an address: believe nothing further left
        }
        if (!Trusted(address, trustedProxies)) {
            return address;
        }
    }
    // Every entry was blank or a trusted proxy, so the peer itself is the best answer.
    return self;
}

}  // namespace ds::services
