/*
 * Turns one HTTP request into one response: Handle wraps Route, which matches the path, checks
 * method, body type and token in that order where they apply, and calls the lobby or allocation
 * service. Refusals travel as exceptions until Handle makes them JSON errors and counts them. Rate
 * limits are token buckets keyed by player and by address; a join by code also holds a token that
 * comes back unless the code was wrong. The last lobby count read from the store is kept, so that
 * metrics can still be rendered when the store fails.
 */
#include "Api.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "ApiError.h"
#include "Crypto.h"
#include "StaticFiles.h"

namespace ds::services {

using nlohmann::json;

namespace {

// Not derived from std::exception, so it needs its own catch in Handle, which also turns allow
// into the response's Allow value.
struct MethodNotAllowed {
    std::string allow;
};

// Splits the path without its query: "/v1/lobbies/?a=1" gives "v1", "lobbies" and an empty last
// part, which is dropped. "/" therefore gives an empty list, as does a target that does not start
// with a slash. Empty parts in the middle stay, so "/v1//lobbies" has three parts and matches no
// endpoint.
std::vector<std::string> Segments(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    std::vector<std::string> out;
    std::size_t start = 1;
    if (path.empty() || path[0] != '/') {
        return out;
    }
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!out.empty() && out.back().empty()) {
        out.pop_back();
    }
    return out;
}

// Identifiers in paths are ours (UUIDs): anything else cannot name a lobby, player or allocation.
bool IsIdentifier(const std::string& s) {
    if (s.empty() || s.size() > 64) {
        return false;
    }
    // Looser than a UUID: plain words such as "query" pass too, so Route has to tell fixed names
    // from identifiers itself.
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

ApiResponse Json(int status, const json& body) {
    return {status, "application/json", body.dump(), {}};
}
ApiResponse NoContent() {
    return {204, "application/json", {}, {}};
}

void Expect(const ApiRequest& r, const char* method) {
    if (r.method != method) {
        throw MethodNotAllowed{method};
    }
}

// A body must say that it is JSON: a page of another origin may post text/plain (or a form) without
// asking first, but not application/json. An empty body needs no type.
void RequireJson(const ApiRequest& r) {
    if (r.body.find_first_not_of(" \t\r\n") == std::string::npos) {
        return;
    }
    // Parameters are cut off and case is ignored: "Application/JSON ; charset=utf-8" is compared
    // as "application/json".
    std::string type = r.contentType.substr(0, r.contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.pop_back();
    }
    for (auto& c : type) {
        // The cast to unsigned char matters: std::tolower is undefined for negative values, which
        // a plain char above 127 may be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (type != "application/json") {
        throw ApiError(415, "Unsupported Media Type", "the request body must be sent as application/json");
    }
}

// Gives the opening of the 429 detail; Limit appends the waiting time. A kind without its own case
// gets the general text.
const char* LimitText(RateLimitKind kind) {
    switch (kind) {
        case RateLimitKind::SignIn:
            return "too many sign-ins from this address";
        case RateLimitKind::Lobbies:
            return "too many lobbies created";
        case RateLimitKind::Joins:
            return "too many joins by code";
        case RateLimitKind::CodeMisses:
            return "too many wrong codes were tried";
        case RateLimitKind::Allocations:
            return "too many relay allocations";
        case RateLimitKind::Queries:
            return "too many lobby queries";
        case RateLimitKind::Heartbeats:
            return "too many heartbeats";
        default:
            return "too many requests";
    }
}

}  // namespace

// Apart from the clock, the arguments are kept as references and must outlive this object. Without
// a web root files_ stays null, and Route then skips serving files.
Api::Api(const Settings& settings, Store& store, const TokenSigner& signer, Metrics& metrics,
         LobbyService& lobbies, AllocationService& allocations, RateLimiter& limiter,
         std::function<std::int64_t()> clock)
    : settings_(settings),
      store_(store),
      signer_(signer),
      metrics_(metrics),
      lobbies_(lobbies),
      allocations_(allocations),
      limiter_(limiter),
      clock_(std::move(clock)) {
    if (!settings_.webRoot.empty()) {
        files_ = std::make_unique<StaticFiles>(settings_.webRoot);
    }
}

ApiResponse Api::Error(int status, const std::string& title, const std::string& detail) {
    return Json(status, {{"status", status}, {"title", title}, {"detail", detail}});
}

bool Api::NeedsStore(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    // The prefix is compared with its closing slash, so "/v1x" does not count as part of "/v1".
    return path == "/healthz" || path == "/metrics" || path == "/v1" || path.substr(0, 4) == "/v1/";
}

ApiResponse Api::StaleMetrics() {
    // The false tells Render that the store is down. The count is 0 until a first read of the
    // store has succeeded.
    return {200, "text/plain; version=0.0.4", metrics_.Render(lastOpenLobbies_, false), {}};
}

ApiResponse Api::Handle(const ApiRequest& request) {
    ApiResponse response;
    try {
        // Route knows only GET, so a HEAD request is routed as a copy with the method replaced;
        // the caller's request stays as it was.
        if (request.method == "HEAD") {
            ApiRequest get = request;
            get.method = "GET";
            response = Route(get);
        } else {
            response = Route(request);
        }
    } catch (const ApiError& e) {
        response = Error(e.status, e.title, e.what());
        response.retryAfter = e.retryAfter;
    } catch (const MethodNotAllowed& e) {
        // Wherever GET is taken, HEAD is too.
        std::string allow = e.allow;
        // "GET, PATCH, DELETE" becomes "GET, HEAD, PATCH, DELETE", while "POST" is left alone.
        if (auto at = allow.find("GET"); at != std::string::npos) {
            allow.insert(at + 3, ", HEAD");
        }
        response = Error(405, "Method Not Allowed", "this endpoint takes " + allow);
        response.allow = allow;
    } catch (const std::exception& e) {
        // The exception's own text goes to the log only; the client gets a fixed sentence. This
        // handler must stay below the one for ApiError, which is a std::exception too and would
        // lose its status here.
        LogLine(std::string("internal error: ") + e.what());
        response = Error(500, "Internal Server Error", "the server failed to answer; try again");
    }
    // Reached after success and refusal alike, so each request counts once. Relaxed order is
    // enough, since no other data is published through these counters.
    metrics_.requests.fetch_add(1, std::memory_order_relaxed);
    if (response.status >= 500) {
        metrics_.serverErrors.fetch_add(1, std::memory_order_relaxed);
    } else if (response.status >= 400) {
        metrics_.clientErrors.fetch_add(1, std::memory_order_relaxed);
    }
    return response;
}

void Api::Limit(RateLimitKind kind, const std::string& player, const std::string& address,
                const RateLimit& perPlayer, const RateLimit& perAddress, double cost) {
    // Take returns the seconds to wait, 0 or less when the tokens were granted. An empty player,
    // as at sign-in, skips this bucket.
    double wait = player.empty() ? 0 : limiter_.Take(kind, "p:" + player, perPlayer, cost);
    // The address pays only once the player's bucket has agreed, so a player who is already
    // refused does not drain the bucket shared with others at that address.
    if (wait <= 0 && !address.empty()) {
        wait = limiter_.Take(kind, "a:" + AddressBucket(address, settings_.ipv6PrefixBits), perAddress, cost);
        if (wait > 0 && !player.empty() && cost > 0) {
            limiter_.Take(kind, "p:" + player, perPlayer, -cost);  // refused: the player's tokens go back
        }
    }
    if (wait > 0) {
        // Rounded up, so that a client that waits as told does not come back early: 0.2 s is
        // reported as 1 and 3.4 s as 4.
        int seconds = std::max(1, static_cast<int>(std::ceil(wait)));
        throw TooManyRequests(
            std::string(LimitText(kind)) + "; try again in " + std::to_string(seconds) + " s", seconds);
    }
}

// Runs join, a callable that looks up the code and returns the answer, between taking and
// returning the wrong-code token. The token for the join itself is spent whatever the outcome.
template <typename Join>
json Api::JoinByCode(const std::string& caller, const std::string& address, Join join) {
    const Settings& s = settings_;
    Limit(RateLimitKind::Joins, caller, address, s.joinsPerPlayer, s.joinsPerAddress);
    // The wrong code's token is taken before the code is looked up and given back when the code
    // existed: guesses sent at once each hold a token while they are tried, so together they
    // cannot pass a bucket that has fewer.
    Limit(RateLimitKind::CodeMisses, caller, address, s.codeMissesPerPlayer, s.codeMissesPerAddress);
    // A cost of -1 puts one token back. The keys must be built exactly as in Limit, or the refund
    // would land in another bucket than the charge.
    auto giveBack = [&] {
        limiter_.Take(RateLimitKind::CodeMisses, "p:" + caller, s.codeMissesPerPlayer, -1);
        limiter_.Take(RateLimitKind::CodeMisses, "a:" + AddressBucket(address, s.ipv6PrefixBits),
                      s.codeMissesPerAddress, -1);
    };
    try {
        json answer = join();
        giveBack();
        return answer;
    } catch (const ApiError& e) {
        // Status 404 is the sole sign of a wrong code here, so a service that reported one with
        // another status would make guessing free.
        if (e.status != 404) {
            giveBack();  // a full or locked lobby, or a store that failed: the code was no guess
        }
        throw;
    }
}

std::string Api::Authenticate(const ApiRequest& request) {
    const std::string prefix = "bearer ";
    if (request.authorization.empty()) {
        throw Unauthorized("no access token was given");
    }
    // A header shorter than the prefix gives a shorter scheme and fails the comparison below, so
    // the later substr(prefix.size()) cannot start past the end. The prefix includes the space,
    // and "BEARER " is accepted as well.
    std::string scheme = request.authorization.substr(0, prefix.size());
    for (auto& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme != prefix) {
        throw Unauthorized("the Authorization header must be \"Bearer <access token>\"");
    }
    std::string reason;
    auto claims = signer_.Verify(std::string_view(request.authorization).substr(prefix.size()),
                                 TokenKind::Access, clock_(), &reason);
    if (!claims) {
        throw Unauthorized(reason);
    }
    return claims->playerId;
}

ApiResponse Api::SignIn(const ApiRequest& request) {
    // No player is known yet, so only the address is charged; the empty limit in the player's
    // place goes unused.
    Limit(RateLimitKind::SignIn, "", request.client, {}, settings_.signInsPerAddress);
    SignInRequest r = ParseSignIn(ParseBody(request.body));
    std::string playerId;
    std::int64_t now = clock_();
    // A session token that verifies keeps its player's identity, and none at all makes a new
    // player. One that is refused ends in 401 rather than quietly giving the client a new
    // identity.
    if (r.sessionToken) {
        std::string reason;
        auto claims = signer_.Verify(*r.sessionToken, TokenKind::Session, now, &reason);
        if (!claims) {
            throw Unauthorized("the session token is refused: " + reason);
        }
        playerId = claims->playerId;
    } else {
        playerId = NewUuid();
    }
    metrics_.signIns.fetch_add(1, std::memory_order_relaxed);
    // Both tokens are issued afresh from the same now, so signing in with a session token also
    // extends the session. With now at 1000 and a token lifetime of 3600, the access token is
    // issued with 4600, while expiresIn tells the client 3600.
    return Json(
        200,
        {{"playerId", playerId},
         {"accessToken", signer_.Issue({playerId, TokenKind::Access, now + settings_.tokenLifetime})},
         {"tokenType", "Bearer"},
         {"expiresIn", settings_.tokenLifetime},
         {"sessionToken", signer_.Issue({playerId, TokenKind::Session, now + settings_.sessionLifetime})}});
}

// The order of the checks decides which error a client sees: unknown path 404, wrong method 405,
// wrong body type 415, bad token 401, and only then the limits and services.
ApiResponse Api::Route(const ApiRequest& r) {
    auto s = Segments(r.target);
    auto is = [&](std::initializer_list<const char*> parts) {
        // Equal lengths are required first, which keeps s[i] in range below.
        if (s.size() != parts.size()) {
            return false;
        }
        std::size_t i = 0;
        for (const char* p : parts) {
            // "*" stands for one identifier and anything else must match exactly. {"v1",
            // "lobbies", "*"} thus also matches "/v1/lobbies/query", which is why fixed names need
            // separate handling.
            if (*p != '*' && s[i] != p) {
                return false;
            }
            if (*p == '*' && !IsIdentifier(s[i])) {
                return false;
            }
            ++i;
        }
        return true;
    };

    if (is({"healthz"})) {
        Expect(r, "GET");
        if (!store_.Healthy()) {
            throw Unavailable("the state store is unreachable");
        }
        return Json(200, {{"status", "ok"}, {"store", "ok"}});
    }
    if (is({"metrics"})) {
        Expect(r, "GET");
        // The outage's own counters matter most while the store is away: the gauge read from the
        // store keeps its last value, and ds_store_up says so.
        try {
            std::size_t open = lobbies_.OpenLobbies();
            // Kept for StaleMetrics; atomic because another thread may read it meanwhile.
            lastOpenLobbies_ = open;
            return {200, "text/plain; version=0.0.4", metrics_.Render(open), {}};
        } catch (const std::exception&) {
            return StaleMetrics();
        }
    }
    // With a web root, what lies outside "v1" is a file, including "/" with its empty list. The
    // health and metrics paths are matched above and so win over files of those names.
    if (files_ && (s.empty() || s[0] != "v1")) {
        Expect(r, "GET");
        if (auto file = files_->Serve(r.target, r.ifNoneMatch, r.acceptEncoding)) {
            ApiResponse out{file->status, file->contentType, {}, {}};
            out.file = std::move(file->body);
            out.stream = std::move(file->stream);
            out.etag = std::move(file->etag);
            out.cacheControl = std::move(file->cacheControl);
            out.contentEncoding = std::move(file->contentEncoding);
            if (file->varyEncoding) {
                out.vary = "Accept-Encoding";
            }
            return out;
        }
        throw NotFound("no file has this path");
    }
    // Handled before Authenticate, since a client signing in has no access token yet.
    if (is({"v1", "auth", "anonymous"})) {
        Expect(r, "POST");
        RequireJson(r);
        return SignIn(r);
    }

    // A new endpoint must be listed here as well as handled below, or it is answered with 404.
    bool known = is({"v1", "lobbies"}) || is({"v1", "lobbies", "query"}) ||
                 is({"v1", "lobbies", "join-by-code"}) || is({"v1", "lobbies", "*"}) ||
                 is({"v1", "lobbies", "*", "join"}) || is({"v1", "lobbies", "*", "heartbeat"}) ||
                 is({"v1", "lobbies", "*", "players", "*"}) || is({"v1", "allocations"}) ||
                 is({"v1", "allocations", "join"}) || is({"v1", "allocations", "*", "join-code"});
    if (!known) {
        throw NotFound("no endpoint has this path");
    }
    // The method is checked before the token, so that a wrong method is reported as such.
    if (is({"v1", "lobbies"}) || is({"v1", "lobbies", "query"}) || is({"v1", "lobbies", "join-by-code"}) ||
        is({"v1", "allocations"}) || is({"v1", "allocations", "join"})) {
        Expect(r, "POST");
    }
    // "query", "join-by-code" and "join" are matched above; a lobby's own path never takes these names.
    bool lobbyPath = is({"v1", "lobbies", "*"}) && s[2] != "query" && s[2] != "join-by-code";
    bool allocationPath = false;
    if (is({"v1", "allocations", "*", "join-code"})) {
        Expect(r, "GET");
        allocationPath = true;
    }
    if (is({"v1", "lobbies", "*", "join"}) || is({"v1", "lobbies", "*", "heartbeat"})) {
        Expect(r, "POST");
    }
    if (is({"v1", "lobbies", "*", "players", "*"})) {
        Expect(r, "DELETE");
    }
    // Expect takes a single method, so the three a lobby's path allows are checked by hand.
    if (lobbyPath && r.method != "GET" && r.method != "PATCH" && r.method != "DELETE") {
        throw MethodNotAllowed{"GET, PATCH, DELETE"};
    }

    RequireJson(r);
    std::string caller = Authenticate(r);
    const Settings& limits = settings_;

    if (is({"v1", "lobbies"})) {
        auto body = ParseCreateLobby(ParseBody(r.body));
        Limit(RateLimitKind::Lobbies, caller, r.client, limits.lobbiesPerPlayer, limits.lobbiesPerAddress);
        json created;
        try {
            created = lobbies_.Create(caller, body, AddressBucket(r.client, settings_.ipv6PrefixBits));
        } catch (const ApiError& e) {
            // A 429 from Create itself is counted under LobbiesHeld, apart from the creation rate
            // charged just above.
            if (e.status == 429) {
                metrics_.rateLimited[static_cast<std::size_t>(RateLimitKind::LobbiesHeld)].fetch_add(1);
            }
            throw;
        }
        metrics_.lobbiesCreated.fetch_add(1, std::memory_order_relaxed);
        return Json(201, created);
    }
    if (is({"v1", "lobbies", "query"})) {
        // Parsing comes before the limit, so a body that is refused costs no token.
        auto body = ParseQuery(ParseBody(r.body));
        Limit(RateLimitKind::Queries, caller, r.client, limits.queriesPerPlayer, limits.queriesPerAddress);
        return Json(200, lobbies_.Query(caller, body));
    }
    if (is({"v1", "lobbies", "join-by-code"})) {
        auto body = ParseJoinByCode(ParseBody(r.body));
        // The lambda captures by reference, which holds because JoinByCode runs it before
        // returning.
        return Json(200, JoinByCode(caller, r.client, [&] { return lobbies_.JoinByCode(caller, body); }));
    }
    if (is({"v1", "lobbies", "*", "join"})) {
        return Json(200, lobbies_.JoinById(caller, s[2], ParseJoinById(ParseBody(r.body))));
    }
    if (is({"v1", "lobbies", "*", "heartbeat"})) {
        Limit(RateLimitKind::Heartbeats, caller, r.client, limits.heartbeatsPerPlayer,
              limits.heartbeatsPerAddress);
        lobbies_.Heartbeat(caller, s[2]);
        return NoContent();
    }
    if (is({"v1", "lobbies", "*", "players", "*"})) {
        // s[2] is the lobby and s[4] the player to remove, who need not be the caller.
        lobbies_.RemovePlayer(caller, s[2], s[4]);
        return NoContent();
    }
    if (lobbyPath) {
        if (r.method == "GET") {
            // GetText already gives the JSON as text, so it is passed on without going through
            // Json.
            return {200, "application/json", lobbies_.GetText(caller, s[2]), {}};
        }
        if (r.method == "PATCH") {
            return Json(200, lobbies_.Update(caller, s[2], ParseUpdateLobby(ParseBody(r.body))));
        }
        // Only DELETE is left here, as other methods were refused before authentication.
        lobbies_.Delete(caller, s[2]);
        return NoContent();
    }
    if (is({"v1", "allocations"})) {
        auto body = ParseCreateAllocation(ParseBody(r.body));
        Limit(RateLimitKind::Allocations, caller, r.client, limits.allocationsPerPlayer,
              limits.allocationsPerAddress);
        metrics_.allocationsCreated.fetch_add(1, std::memory_order_relaxed);
        return Json(201, allocations_.Create(caller, body));
    }
    if (is({"v1", "allocations", "join"})) {
        auto body = ParseJoinAllocation(ParseBody(r.body));
        return Json(200, JoinByCode(caller, r.client, [&] { return allocations_.Join(caller, body); }));
    }
    if (allocationPath) {
        return Json(200, allocations_.JoinCode(caller, s[2]));
    }
    // Reached only if a path is listed as known but no branch above answers it.
    throw NotFound("no endpoint has this path");
}

}  // namespace ds::services
