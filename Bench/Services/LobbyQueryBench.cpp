// How long the game's lobby query takes while many lobbies are open, and while an attacker's large
// lobbies stand among them: starts double-six-services (with its embedded store, or on a Redis of
// its own), creates the lobbies, then times the game's query one after another on one keep-alive
// connection and prints the percentiles.
//
//   ds_lobby_bench [--lobbies 10000] [--large 0] [--queries 2000] [--redis-server PATH]
//                  [--server PATH] [--threads 4]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Apps/command-line/CommandLine.h"
#include "Children.h"
#include "Crypto.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace ds::bench;

namespace {

// The defaults hold for each option not given on the command line; an empty redisServer means the
// embedded store.
struct Options {
    long lobbies = 10000;
    long large = 0;
    long queries = 2000;
    int threads = 4;
    std::string server = DS_SERVICES_BIN;
    std::string redisServer;
};

// One keep-alive HTTP connection.
struct Connection {
    // Declared before the stream, which is built from it: members are initialised in this order.
    net::io_context ioc;
    beast::tcp_stream stream{ioc};
    // Kept between calls, because a read may take in bytes beyond the response it returns.
    beast::flat_buffer buffer;
    // Empty until SignIn; from then on Call sends it with each request.
    std::string token;

    bool Open(int port) {
        beast::error_code ec;
        stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                       ec);
        if (!ec) {
            // Without this, small requests could be held back to be merged, and the wait would
            // show in the timings.
            stream.socket().set_option(tcp::no_delay(true));
        }
        return !ec;
    }

    // Sends one request and blocks until its response is read, returning status and body. An HTTP
    // error status is returned as it is, while a broken connection throws, since the write and
    // read used here take no error code.
    std::pair<int, std::string> Call(http::verb verb, const std::string& target, const std::string& body) {
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (!token.empty()) {
            req.set(http::field::authorization, "Bearer " + token);
        }
        if (!body.empty()) {
            req.set(http::field::content_type, "application/json");
        }
        req.body() = body;
        req.keep_alive(true);
        // Sets the content length from the body, so it must come after the body is assigned.
        req.prepare_payload();
        http::write(stream, req);
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return {static_cast<int>(res.result_int()), std::move(res.body())};
    }

    bool SignIn() {
        auto [status, body] = Call(http::verb::post, "/v1/auth/anonymous", "");
        if (status != 200) {
            return false;
        }
        token = json::parse(body)["accessToken"];
        return true;
    }
};

// The lobby the game's host creates; a large one carries seven full data entries besides.
std::string LobbyBody(int i, bool large) {
    // The join code repeats every 100 lobbies: number 205 gets JOIN5. The version is stored under
    // index S1, the field kQuery filters on, and large lobbies carry the same value, so that
    // filter does not rule them out.
    json data = {{"j", {{"value", "JOIN" + std::to_string(i % 100)}, {"visibility", "member"}}},
                 {"v", {{"value", "1.0"}, {"visibility", "public"}, {"index", "S1"}}}};
    if (large) {
        // Seven values of 2040 characters make 14280, which with the keys and the rest of the JSON
        // gives the 14.5 KB named in the output.
        for (int k = 0; k < 7; ++k) {
            data["pad" + std::to_string(k)] = {{"value", std::string(2040, static_cast<char>('a' + k))},
                                               {"visibility", "public"}};
        }
    }
    return json{{"name", "Match"}, {"maxPlayers", 2}, {"isPrivate", false}, {"data", data}}.dump();
}

// Asks for a single unlocked lobby with one slot left and the version LobbyBody writes. It is
// built once, so that no query's time includes making it.
const std::string kQuery = json{{"count", 1},
                                {"filters",
                                 {{{"field", "availableSlots"}, {"op", "EQ"}, {"value", "1"}},
                                  {{"field", "isLocked"}, {"op", "EQ"}, {"value", "0"}},
                                  {{"field", "S1"}, {"op", "EQ"}, {"value", "1.0"}}}}}
                               .dump();

// Creates count lobbies over `threads` connections, each signed in as a player of its own.
bool Create(int port, long count, bool large, int threads) {
    // The workers share this counter, and each claims the next number from it, so no lobby is made
    // twice and a faster connection simply makes more. A refusal sets `failed`, which the others
    // see before their next lobby. Both live on this stack frame, which is why the threads are
    // joined before returning.
    std::atomic<long> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            Connection c;
            if (!c.Open(port) || !c.SignIn()) {
                failed = true;
                return;
            }
            for (long i = next++; i < count && !failed; i = next++) {
                auto [status, body] =
                    c.Call(http::verb::post, "/v1/lobbies", LobbyBody(static_cast<int>(i), large));
                if (status != 201) {
                    std::fprintf(stderr, "ds_lobby_bench: a lobby was refused (%d): %s\n", status,
                                 body.c_str());
                    failed = true;
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    return !failed;
}

// Takes a copy to sort, so the caller's samples keep their order.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    // With 2000 samples, p = 0.5 reads index 1000. p = 1.0 would give 2000, one past the end, and
    // is clamped to 1999, the maximum.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int exitCode = CommandLine::Read(
        argc, argv, "ds_lobby_bench",
        "Times the game's lobby query against double-six-services while many lobbies are open, and while\n"
        "an attacker's large lobbies (14.5 KB each, made first, so the oldest) stand among them.",
        {
            CommandLine::WholeNumber("--lobbies", "N", "ordinary open lobbies, 0 to 1000000 (default 10000)",
                                     o.lobbies, 0, 1000000),
            CommandLine::WholeNumber("--large", "N",
                                     "large lobbies made before them, 0 to 100000 (default 0)", o.large, 0,
                                     100000),
            CommandLine::WholeNumber("--queries", "Q", "queries timed, 1 to 1000000 (default 2000)",
                                     o.queries, 1, 1000000),
            CommandLine::WholeNumber("--threads", "T",
                                     "server threads and creating clients, 1 to 64 (default 4)", o.threads, 1,
                                     64),
            {"--server", "PATH", "the double-six-services binary (default: the one built with this bench)",
             "a path", [&](const std::string& v) { return !(o.server = v).empty(); }},
            {"--redis-server", "PATH",
             "run the server on a Redis of its own started from PATH (default: embedded store)", "a path",
             [&](const std::string& v) { return !(o.redisServer = v).empty(); }},
        });
    // A negative value means the run goes on; anything else is the exit code to leave with.
    if (exitCode >= 0) {
        return exitCode;
    }
    // The children inherit the environment, so this has to happen before the first Spawn. A secret
    // already set is kept; otherwise 32 random bytes are written as 64 hex digits.
    if (std::getenv("DS_TOKEN_SECRET") == nullptr) {
        setenv("DS_TOKEN_SECRET", ds::services::HexEncode(ds::services::RandomBytes(32)).c_str(), 1);
    }
    // Installed before any child exists, so that an interrupt during start-up stops them too.
    StopChildrenOnSignals();
    // The empty third entry is the port, filled in through args[2] below. Further options are only
    // added at the end, which keeps that index right.
    std::vector<std::string> args = {o.server,
                                     "--port",
                                     "",
                                     "--threads",
                                     std::to_string(o.threads),
                                     "--no-request-log",
                                     "--lobby-timeout",
                                     "3600",
                                     "--limit-sign-ins",
                                     "off",
                                     "--limit-lobbies",
                                     "off",
                                     "--limit-lobbies-per-address",
                                     "off",
                                     "--max-connections-per-address",
                                     "0"};
    // The caps and the query limit are the server's own defence; what is measured here is a query
    // with every lobby let in.
    if (o.server == DS_SERVICES_BIN) {
        // A binary named with --server at another path is started without these options and keeps
        // its own settings for them.
        args.insert(args.end(), {"--max-lobbies-per-player", "0", "--max-lobbies-per-address", "0",
                                 "--limit-queries", "off", "--limit-queries-per-address", "off"});
    }
    if (!o.redisServer.empty()) {
        const int redisPort = FreePort();
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char dir[] = "/tmp/ds-lobby-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::perror("ds_lobby_bench: mkdtemp");
            return 1;
        }
        // The empty save rule and the append-only file switched off keep Redis from persisting to
        // disk during the run.
        Spawn({o.redisServer, "--port", std::to_string(redisPort), "--bind", "127.0.0.1", "--save", "",
               "--appendonly", "no", "--dir", dir});
        if (!WaitForPort(redisPort, 5000)) {
            std::fprintf(stderr, "ds_lobby_bench: redis-server did not start\n");
            StopAll();
            return 1;
        }
        args.insert(args.end(), {"--redis", "127.0.0.1:" + std::to_string(redisPort)});
    }
    const int port = FreePort();
    args[2] = std::to_string(port);
    Spawn(args);
    // Spawn was given no port to fill in, so the server's output is dropped and a successful
    // connection is the sign that it is up.
    if (!WaitForPort(port, 5000)) {
        std::fprintf(stderr, "ds_lobby_bench: the server did not start\n");
        StopAll();
        return 1;
    }

    auto made = Clock::now();
    // The large lobbies come first so that they are the oldest, and the ordinary ones are not
    // begun if those fail. The time covers both calls, including their connections and sign-ins.
    if (!Create(port, o.large, true, o.threads) || !Create(port, o.lobbies, false, o.threads)) {
        StopAll();
        return 1;
    }
    const double createSeconds = std::chrono::duration<double>(Clock::now() - made).count();

    // The queries come from a player of their own, who made none of the lobbies.
    Connection c;
    if (!c.Open(port) || !c.SignIn()) {
        std::fprintf(stderr, "ds_lobby_bench: the querying client could not sign in\n");
        StopAll();
        return 1;
    }
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(o.queries));
    std::size_t answered = 0;
    for (long q = 0; q < o.queries; ++q) {
        auto sent = Clock::now();
        auto [status, body] = c.Call(http::verb::post, "/v1/lobbies/query", kQuery);
        // Taken before the status check and the JSON parsing, so a sample holds just the call
        // itself. The next query is sent only after this one is dealt with, so queries never
        // overlap.
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (status != 200) {
            std::fprintf(stderr, "ds_lobby_bench: a query was answered %d: %s\n", status, body.c_str());
            StopAll();
            return 1;
        }
        // The query asks for at most one lobby, so each answer adds 0 or 1 and the sum is the
        // number of queries that found one.
        answered += json::parse(body)["results"].size();
    }
    StopAll();
    std::printf("lobbies: %ld ordinary, %ld large (14.5 KB), made in %.1f s; store: %s; server threads: %d\n",
                o.lobbies, o.large, createSeconds, o.redisServer.empty() ? "embedded" : "redis", o.threads);
    std::printf("lobby query: %ld queries, %zu with a lobby found; p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                o.queries, answered, Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0));
    return 0;
}
