#pragma once

#include <memory>
#include <string>

#include "Settings.h"
#include "TokenSigner.h"

namespace ds::services {

// The whole services process: HTTP with JSON for sign-in, lobbies and allocations, and the relay's
// WebSocket endpoint at /relay, on one port, served by a pool of threads.
class Server {
  public:
    Server(Settings settings, Bytes tokenSecret);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the store and starts listening; returns the bound port. Throws when either fails.
    int Start();
    // Serves until SIGTERM or SIGINT (or Stop), then closes every connection and returns.
    void Run();
    // Begins the clean shutdown; safe from any thread.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ds::services
