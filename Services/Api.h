#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "AllocationService.h"
#include "LobbyService.h"
#include "Metrics.h"
#include "RateLimiter.h"
#include "Settings.h"
#include "StaticFiles.h"
#include "TokenSigner.h"

namespace ds::services {

struct ApiRequest {
    std::string method;  // "GET", "HEAD", "POST", ...
    std::string target;  // path and optional query
    std::string authorization;
    std::string body;
    std::string contentType;
    std::string client;               // the client's address, for the limits per source
    std::string ifNoneMatch = {};     // for the web root's files
    std::string acceptEncoding = {};  // for the web root's files
};

struct ApiResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string allow;   // for 405
    int retryAfter = 0;  // seconds, for 429
    // A file of the web root: its bytes are sent instead of body, with these validators.
    std::shared_ptr<const std::string> file = nullptr;
    // Or, for a file too big to hold, the file the transport sends from disk.
    std::shared_ptr<const StaticStream> stream = nullptr;
    std::string etag = {};
    std::string cacheControl = {};  // empty: no-store
    std::string contentEncoding = {};
    std::string vary = {};
};

// The HTTP interface without the transport: routes a request to the services and turns every
// refusal into a JSON error {"status", "title", "detail"}. HEAD is answered as GET (the transport
// leaves out the body). Never throws.
class Api {
  public:
    Api(const Settings& settings, Store& store, const TokenSigner& signer, Metrics& metrics,
        LobbyService& lobbies, AllocationService& allocations, RateLimiter& limiter,
        std::function<std::int64_t()> clock);

    ApiResponse Handle(const ApiRequest& request);
    // Whether answering the target may call the store (everything under /v1, /healthz and
    // /metrics): such requests are handled off the threads that serve sockets.
    static bool NeedsStore(std::string_view target);
    // /metrics from the last values the store gave, for when it does not answer in time.
    ApiResponse StaleMetrics();

    static ApiResponse Error(int status, const std::string& title, const std::string& detail);

  private:
    std::string Authenticate(const ApiRequest& request);
    ApiResponse Route(const ApiRequest& request);
    ApiResponse SignIn(const ApiRequest& request);
    // Throws 429 when the player's or the address's bucket for kind is empty.
    void Limit(RateLimitKind kind, const std::string& player, const std::string& address,
               const RateLimit& perPlayer, const RateLimit& perAddress, double cost = 1);
    // A join by code: limited by joins, and refused while too many wrong codes were tried.
    template <typename Join>
    nlohmann::json JoinByCode(const std::string& caller, const std::string& address, Join join);

    const Settings& settings_;
    Store& store_;
    const TokenSigner& signer_;
    Metrics& metrics_;
    LobbyService& lobbies_;
    AllocationService& allocations_;
    RateLimiter& limiter_;
    std::function<std::int64_t()> clock_;
    std::unique_ptr<StaticFiles> files_;  // none without a web root
    std::atomic<std::size_t> lastOpenLobbies_{0};
};

}  // namespace ds::services
