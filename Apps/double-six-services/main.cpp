// double-six-services: sign-in, lobbies, relay allocations and the relay, in one process.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "Metrics.h"
#include "Server.h"
#include "Settings.h"
#include "TokenSigner.h"

using namespace ds::services;

// Help and version are answered before a settings error is looked at, so they win when both are
// set. The exit code tells a caller what happened: 0 for help, version or an ended run, 2 for
// settings that did not parse, 1 for an exception while starting or serving.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ParsedSettings parsed =
        ParseSettings(args, [](const char* name) -> const char* { return std::getenv(name); });
    if (parsed.showHelp) {
        std::fputs(SettingsHelp().c_str(), stdout);
        return 0;
    }
    if (parsed.showVersion) {
        std::printf("double-six-services %s\n", DS_VERSION);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "double-six-services: %s\n(see --help)\n", parsed.error.c_str());
        return 2;
    }
    // Every relay connection and HTTP client holds a descriptor: allow as many as the system does.
    rlimit limit{};
    // Raises the soft limit to the hard one, before the server opens its sockets. A failure here
    // is passed over and the process goes on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    try {
        std::optional<std::string> envSecret;
        // A variable that is set but empty counts as not set, so envSecret stays without a value.
        if (const char* v = std::getenv("DS_TOKEN_SECRET"); v != nullptr && *v != '\0') {
            envSecret = v;
        }
        Bytes secret = LoadTokenSecret(envSecret, parsed.settings.stateDir);
        Settings settings = parsed.settings;
        if (IsAnyAddress(settings.bindAddress) && settings.publicHost.empty()) {
            std::fprintf(stderr,
                         "double-six-services: warning: listening on every address, but relay allocations "
                         "name 127.0.0.1, which only this machine reaches; give --public-address HOST:PORT "
                         "as other devices reach this one\n");
        }
        Server server(settings, std::move(secret));
        // Start's return value, not the settings, gives the port for both lines below.
        int port = server.Start();
        // Tests and scripts read the bound port from this line.
        std::printf("double-six-services listening on %s\n", HostAndPort(settings.bindAddress, port).c_str());
        // Stdout into a pipe is buffered, so without the flush a waiting script would not see the
        // port while Run is busy.
        std::fflush(stdout);
        std::string store = "the embedded store";
        // A single Redis host is named ahead of a cluster, and a cluster by its first node only.
        if (settings.redisHost) {
            store = "Redis at " + *settings.redisHost + ":" + std::to_string(settings.redisPort);
        } else if (!settings.redisCluster.empty()) {
            store = "the Redis Cluster of " + settings.redisCluster.front().first + ":" +
                    std::to_string(settings.redisCluster.front().second);
        }
        LogLine("listening on " + HostAndPort(settings.bindAddress, port) + " with " + store);
        server.Run();
        LogLine("stopped");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "double-six-services: %s\n", e.what());
        return 1;
    }
}
