// Bad input, refused tokens, expiry of tokens and of stale lobbies, and the operations endpoints.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ServiceHarness.h"

namespace ds::test {
namespace {

// Looks for a line that starts with the name followed by a space, so "# TYPE" lines and longer
// names with the same beginning don't match. For "\nds_lobbies_open 1\n" the name has 15
// characters, the number starts 17 past the newline, and stod stops at the line's end. A missing
// metric gives -1, which no real count can equal.
double MetricValue(const std::string& text, const std::string& name) {
    auto at = text.find("\n" + name + " ");
    if (at == std::string::npos) {
        return -1;
    }
    return std::stod(text.substr(at + name.size() + 2));
}

// Both words must be in the detail, in lower case, as well as the 401 status. A 401 with some
// other wording doesn't count as a token refusal here.
bool IsTokenRefusal(const HttpResult& r) {
    std::string detail = r.body.value("detail", "");
    return r.status == 401 && detail.find("unauthorized") != std::string::npos &&
           detail.find("authentication") != std::string::npos;
}

TEST(ServicesInput, BadRequestsAreRefusedAndChangeNothing) {
    // The limit is far above the ordinary bodies in the table and below the 2000-character name,
    // so only the "oversized body" row reaches it.
    ServerProcess server({"--max-body", "1024"});
    int port = server.Port();
    Player p = SignIn(port);
    std::string bigName(2000, 'x');

    // Table: endpoint and body -> status (always 4xx, with a detail that names the problem).
    struct Case {
        const char* name;
        const char* method;
        const char* target;
        std::string body;
        int status;
        // A piece of text that the reply's detail must contain. It ties the refusal to the
        // intended fault, since many rows share status 400.
        const char* text;
    };
    // Each row breaks one thing and leaves the rest valid, so a row can't pass because of some
    // other fault. "lock as text" names a lobby that doesn't exist, yet expects 400 and not 404:
    // the body has to be judged before the lobby is looked up.
    const Case cases[] = {
        {"malformed JSON", "POST", "/v1/lobbies", "{\"name\": \"Match\",", 400, "not valid JSON"},
        {"not an object", "POST", "/v1/lobbies", "[1,2]", 400, "JSON object"},
        {"name of the wrong type", "POST", "/v1/lobbies", R"({"name": 5, "maxPlayers": 2})", 400, "'name'"},
        {"maxPlayers as text", "POST", "/v1/lobbies", R"({"name": "M", "maxPlayers": "2"})", 400,
         "'maxPlayers'"},
        {"maxPlayers zero", "POST", "/v1/lobbies", R"({"name": "M", "maxPlayers": 0})", 400, "'maxPlayers'"},
        {"missing name", "POST", "/v1/lobbies", R"({"maxPlayers": 2})", 400, "required"},
        {"empty name", "POST", "/v1/lobbies", R"({"name": "", "maxPlayers": 2})", 400, "empty"},
        {"isPrivate as text", "POST", "/v1/lobbies", R"({"name": "M", "maxPlayers": 2, "isPrivate": "yes"})",
         400, "'isPrivate'"},
        {"unknown field", "POST", "/v1/lobbies", R"({"name": "M", "maxPlayers": 2, "colour": 1})", 400,
         "colour"},
        {"data entry without value", "POST", "/v1/lobbies",
         R"({"name": "M", "maxPlayers": 2, "data": {"v": {}}})", 400, "no value"},
        {"bad visibility", "POST", "/v1/lobbies",
         R"({"name": "M", "maxPlayers": 2, "data": {"v": {"value": "1", "visibility": "secret"}}})", 400,
         "visibility"},
        {"bad index", "POST", "/v1/lobbies",
         R"({"name": "M", "maxPlayers": 2, "data": {"v": {"value": "1", "index": "S9"}}})", 400, "index"},
        {"indexed member data", "POST", "/v1/lobbies",
         R"({"name": "M", "maxPlayers": 2, "data": {"v": {"value": "1", "visibility": "member", "index": "S1"}}})",
         400, "public"},
        {"index used twice", "POST", "/v1/lobbies",
         R"({"name": "M", "maxPlayers": 2, "data": {"a": {"value": "1", "index": "S1"}, "b": {"value": "2", "index": "S1"}}})",
         400, "more than one"},
        {"oversized body", "POST", "/v1/lobbies", R"({"name": ")" + bigName + R"(", "maxPlayers": 2})", 413,
         "larger than 1024"},
        {"query count too big", "POST", "/v1/lobbies/query", R"({"count": 1000})", 400, "'count'"},
        {"query with an unknown op", "POST", "/v1/lobbies/query",
         R"({"filters": [{"field": "S1", "op": "LIKE", "value": "1"}]})", 400, "op"},
        {"query on an unknown field", "POST", "/v1/lobbies/query",
         R"({"filters": [{"field": "hostId", "op": "EQ", "value": "1"}]})", 400, "field"},
        {"query with an object value", "POST", "/v1/lobbies/query",
         R"({"filters": [{"field": "S1", "op": "EQ", "value": {}}]})", 400, "value"},
        {"query slots as words", "POST", "/v1/lobbies/query",
         R"({"filters": [{"field": "availableSlots", "op": "EQ", "value": "one"}]})", 400, "whole number"},
        {"filters not a list", "POST", "/v1/lobbies/query", R"({"filters": {"field": "S1"}})", 400,
         "filters"},
        {"lock as text", "PATCH", "/v1/lobbies/00000000-0000-4000-8000-000000000000", R"({"isLocked": "1"})",
         400, "isLocked"},
        {"unknown endpoint", "GET", "/v1/nothing", "", 404, "endpoint"},
        {"wrong method", "GET", "/v1/lobbies", "", 405, "POST"},
        {"allocation with text connections", "POST", "/v1/allocations", R"({"maxConnections": "2"})", 400,
         "maxConnections"},
        {"join allocation without code", "POST", "/v1/allocations/join", "{}", 400, "joinCode"},
    };
    // Asks the server again on each call, so the values before and after the table are two
    // separate readings.
    auto lobbiesOpen = [&] { return MetricValue(Http(port, "GET", "/metrics").text, "ds_lobbies_open"); };
    double before = lobbiesOpen();
    for (const auto& c : cases) {
        auto r = Http(port, c.method, c.target, c.body, p.token);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << c.body.substr(0, 120) << " -> " << r.text;
        EXPECT_NE(r.body.value("detail", "").find(c.text), std::string::npos)
            << c.name << ": expected \"" << c.text << "\" in " << r.text;
    }
    // Compared once after the whole table: a create that answered 4xx but still stored its lobby
    // would raise the count.
    EXPECT_EQ(lobbiesOpen(), before) << "a refused create made a lobby";

    // Broken HTTP gets a 400 and the server carries on.
    std::string raw = RawHttp(port, "GARBAGE\r\n\r\n");
    EXPECT_NE(raw.find(" 400 "), std::string::npos) << raw;
    // A new request after the garbage shows that the bad connection did not take the process down.
    EXPECT_EQ(Http(port, "GET", "/healthz").status, 200);
}

TEST(ServicesAuth, RefusedTokensSayUnauthorizedAndAuthentication) {
    ServerProcess server({});
    // Same program with a different secret, so its tokens are well formed but signed with a key
    // that the first server doesn't hold.
    ServerProcess otherKey({}, {{"DS_TOKEN_SECRET", "another-secret-0123456789abcdef-012345"}});
    int port = server.Port();
    Player p = SignIn(port);
    Player foreign = SignIn(otherKey.Port());
    std::string tampered = p.token;
    // Choosing 'B' when the character is already 'A' guarantees a real change. Writing a fixed
    // letter would now and then leave the token intact, and the row would then fail at random.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    auto dot = p.token.find('.');
    // Joins p's token up to and including its first dot with what follows the first dot in the
    // foreign token. Both halves are genuine but don't belong together.
    std::string swappedPayload =
        p.token.substr(0, dot + 1) + foreign.token.substr(foreign.token.find('.') + 1);

    // Table: Authorization header -> always 401 with both words the client looks for.
    struct Case {
        const char* name;
        std::string header;
    };
    const Case cases[] = {
        {"no header", ""},
        {"not a bearer", "Basic abc"},
        {"garbage", "Bearer abc"},
        {"tampered signature", "Bearer " + tampered},
        {"signed by another key", "Bearer " + foreign.token},
        {"payload of another token", "Bearer " + swappedPayload},
        {"session token as access token", "Bearer " + p.sessionToken},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers;
        // An empty header in the table means that no Authorization header is sent at all, which is
        // a different case from sending one with an empty value.
        if (!c.header.empty()) {
            headers["Authorization"] = c.header;
        }
        auto r = Http(port, "POST", "/v1/lobbies/query", "{}", "", headers);
        EXPECT_TRUE(IsTokenRefusal(r)) << c.name << ": got " << r.status << " " << r.text;
    }
    // The same request with the untouched token succeeds, so the refusals above came from the
    // tokens and not from the request.
    EXPECT_EQ(Http(port, "POST", "/v1/lobbies/query", "{}", p.token).status, 200);
    // No token and no secret ever reach the log.
    std::string log = server.Log();
    EXPECT_EQ(log.find(p.token), std::string::npos);
    EXPECT_EQ(log.find(p.sessionToken), std::string::npos);
    EXPECT_EQ(log.find("test-secret-0123456789abcdef"), std::string::npos);
    // Shows that the log was really captured. Without it, the checks for absent tokens would also
    // pass on an empty log.
    EXPECT_NE(log.find("POST /v1/lobbies/query 401"), std::string::npos) << log;
}

TEST(ServicesAuth, AccessTokensExpireAndTheSessionTokenRenewsThePlayer) {
    // Expiry is in whole seconds: a 2-second token is good for at least 1 second and at most 2.
    ServerProcess server({"--token-lifetime", "2"});
    int port = server.Port();
    auto signIn = Http(port, "POST", "/v1/auth/anonymous");
    ASSERT_EQ(signIn.status, 200);
    EXPECT_EQ(signIn.body["expiresIn"], 2);
    std::string token = signIn.body["accessToken"];
    EXPECT_EQ(Http(port, "POST", "/v1/lobbies/query", "{}", token).status, 200);
    // Outlasts the longest possible lifetime. A token issued at 10.9 s counts from 10 and ends at
    // 12, only 1.1 s later, while one issued at 10.0 s lasts the full 2 s; 2.1 s is past both.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto expired = Http(port, "POST", "/v1/lobbies/query", "{}", token);
    EXPECT_TRUE(IsTokenRefusal(expired)) << expired.text;
    // The refusal must also say that the token expired, which sets it apart from one for a bad
    // signature.
    EXPECT_NE(expired.text.find("expired"), std::string::npos) << expired.text;

    auto renewed =
        Http(port, "POST", "/v1/auth/anonymous", json{{"sessionToken", signIn.body["sessionToken"]}}.dump());
    ASSERT_EQ(renewed.status, 200) << renewed.text;
    // Renewal has to return the same player. A fresh sign-in would also answer 200, but with a new
    // identity.
    EXPECT_EQ(renewed.body["playerId"], signIn.body["playerId"]);
    EXPECT_EQ(
        Http(port, "POST", "/v1/lobbies/query", "{}", renewed.body["accessToken"].get<std::string>()).status,
        200);
    // token is the first access token, by now expired as well. Passing it as a session token must
    // be refused rather than quietly creating a new player.
    auto forgedSession = Http(port, "POST", "/v1/auth/anonymous", json{{"sessionToken", token}}.dump());
    EXPECT_TRUE(IsTokenRefusal(forgedSession)) << forgedSession.text;
}

TEST(ServicesAuth, SecretFileIsCreatedOwnerOnlyAndSurvivesRestarts) {
    std::string dir = TempDir("state");
    std::string token;
    {
        // The inner scope ends this server before the second one starts, so the only thing the two
        // share is what was left in dir.
        ServerProcess first({}, {{"DS_STATE_DIR", dir}});
        token = SignIn(first.Port()).token;
    }
    struct stat st {};
    ASSERT_EQ(stat((dir + "/token-secret").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. 0600 means read and write for
    // the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ServerProcess second({}, {{"DS_STATE_DIR", dir}});
    // A token from the first server is accepted by the second, which is possible only if the
    // second read the stored secret instead of making a new one.
    EXPECT_EQ(Http(second.Port(), "POST", "/v1/lobbies/query", "{}", token).status, 200);
    std::ifstream in(dir + "/token-secret");
    std::string secret;
    in >> secret;
    EXPECT_EQ(second.Log().find(secret), std::string::npos);
}

TEST(ServicesAuth, ASecretFileOthersCanReadIsRefused) {
    std::string dir = TempDir("state");
    {
        // The block closes the stream, so the text is on disk before the mode changes and the
        // server starts.
        std::ofstream out(dir + "/token-secret");
        out << "0123456789abcdef0123456789abcdef0123456789";
    }
    // Set explicitly because the mode of a newly created file depends on the umask of whoever runs
    // the tests. 0644 lets group and others read it.
    chmod((dir + "/token-secret").c_str(), 0644);
    // The refusal shows up as a failed start: the constructor throws instead of returning a
    // running server.
    EXPECT_THROW(ServerProcess({}, {{"DS_STATE_DIR", dir}}), std::runtime_error);
}

TEST(ServicesLobbyExpiry, ALobbyWithoutHeartbeatsDisappears) {
    ServerProcess server({"--lobby-timeout", "1.5"});
    int port = server.Port();
    Player kept = SignIn(port);
    Player quiet = SignIn(port);
    Player searcher = SignIn(port);
    // Both lobbies are created with "exp-1", the value the query uses later, so each would be
    // found if it were still open.
    auto a = Http(port, "POST", "/v1/lobbies", MatchLobby("exp-1", false, "AAAAAA"), kept.token).body;
    auto b = Http(port, "POST", "/v1/lobbies", MatchLobby("exp-1", false, "BBBBBB"), quiet.token).body;
    std::string aPath = "/v1/lobbies/" + a["id"].get<std::string>();
    std::string bPath = "/v1/lobbies/" + b["id"].get<std::string>();
    // Ten rounds of 200 ms take at least 2 s, longer than the 1.5 s timeout. The first lobby is
    // refreshed about every 0.2 s and stays, while the second gets no heartbeat and runs out.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Http(port, "POST", aPath + "/heartbeat", "", kept.token).status, 204);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(Http(port, "GET", aPath, "", searcher.token).status, 200);
    // From here the stale lobby is tried by every route: its id, its code, a heartbeat, a query
    // and the open count. An expiry that cleaned up only some of them would fail one of these
    // checks.
    EXPECT_EQ(Http(port, "GET", bPath, "", searcher.token).status, 404);
    EXPECT_EQ(
        Http(port, "POST", "/v1/lobbies/join-by-code", json{{"lobbyCode", b["lobbyCode"]}}, searcher.token)
            .status,
        404);
    // A late heartbeat from the lobby's own creator must not bring it back.
    EXPECT_EQ(Http(port, "POST", bPath + "/heartbeat", "", quiet.token).status, 404);
    json q = MatchQuery("exp-1");
    // Leaves room for more than one result, so a stale lobby would appear next to the live one
    // instead of being cut off by a smaller count.
    q["count"] = 10;
    auto found = Http(port, "POST", "/v1/lobbies/query", q, searcher.token);
    // ASSERT rather than EXPECT, because the next line reads element 0 and needs it to exist.
    ASSERT_EQ(found.body["results"].size(), 1u) << found.text;
    EXPECT_EQ(found.body["results"][0]["id"], a["id"]);
    EXPECT_EQ(MetricValue(Http(port, "GET", "/metrics").text, "ds_lobbies_open"), 1);
}

TEST(ServicesOperations, HealthMetricsAndCleanShutdown) {
    ServerProcess server({});
    int port = server.Port();
    auto health = Http(port, "GET", "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body["status"], "ok");
    SignIn(port);
    auto metrics = Http(port, "GET", "/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.headers["Content-Type"].find("text/plain"), std::string::npos);
    for (const char* name :
         {"ds_http_requests_total", "ds_http_errors_total", "ds_lobbies_open", "ds_relay_connections",
          "ds_relay_bytes_forwarded_total", "ds_relay_messages_forwarded_total"}) {
        EXPECT_NE(metrics.text.find("# TYPE " + std::string(name)), std::string::npos) << name;
    }
    // The health check and the sign-in came before this reading, so the counter is at least 2. It
    // is a lower bound because other requests may be counted as well.
    EXPECT_GE(MetricValue(metrics.text, "ds_http_requests_total"), 2);
    // Exit code 0 together with "stopped" in the log means that the server ended through its own
    // shutdown path and was not killed.
    EXPECT_EQ(server.Terminate(), 0) << server.Log();
    EXPECT_NE(server.Log().find("stopped"), std::string::npos);
}

// The browser build's files: served from the web root, and nothing outside it.
TEST(ServicesWebRoot, ServesFilesInsideTheRootOnly) {
    std::string dir = TempDir("web");
    std::filesystem::create_directories(dir + "/root/sub");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything can read it.
    auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    write(dir + "/root/index.html", "<p>game</p>");
    write(dir + "/root/privacypolicy.html", "<p>policy</p>");
    write(dir + "/root/sub/a.js", "let a = 1;");
    // Every file that must not be served contains the word "outside", so a single search of the
    // reply detects a leak from any of them.
    write(dir + "/secret.txt", "outside");
    std::filesystem::create_symlink(dir + "/secret.txt", dir + "/root/link.txt");
    std::filesystem::create_directories(dir + "/root/.git");
    write(dir + "/root/.env", "outside");
    write(dir + "/root/.git/config", "outside");
    // Links inside the root that lead to its dotfiles and dot-folders.
    std::filesystem::create_symlink(dir + "/root/.env", dir + "/root/env.txt");
    // A relative link target is resolved from the folder that holds the link, so this one leads to
    // root/.git/config.
    std::filesystem::create_symlink(".git/config", dir + "/root/config.txt");
    // With this link the request path /git/config has no part that begins with a dot. Only a check
    // on the resolved path can refuse it.
    std::filesystem::create_directory_symlink(dir + "/root/.git", dir + "/root/git");
    ServerProcess server({"--web-root", dir + "/root"});

    // Table: method and path -> status, and the body and type when served.
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;
        const char* type;
    };
    // The served rows cover the index for "/", a plain file, and a query string that plays no part
    // in finding the file. "%2e%2e" is ".." in percent-encoding, so decoding must not open a way
    // out. "/sub/" is a real folder without an index page, and the POST names a file that exists,
    // hence 405 and not 404.
    const Case cases[] = {
        {"GET", "/", 200, "<p>game</p>", "text/html"},
        {"GET", "/privacypolicy.html", 200, "<p>policy</p>", "text/html"},
        {"GET", "/sub/a.js?v=3", 200, "let a = 1;", "text/javascript"},
        {"GET", "/../secret.txt", 404, nullptr, nullptr},
        {"GET", "/sub/../../secret.txt", 404, nullptr, nullptr},
        {"GET", "/%2e%2e/secret.txt", 404, nullptr, nullptr},
        {"GET", "/link.txt", 404, nullptr, nullptr},
        {"GET", "/.env", 404, nullptr, nullptr},
        {"GET", "/.git/config", 404, nullptr, nullptr},
        {"GET", "/env.txt", 404, nullptr, nullptr},
        {"GET", "/config.txt", 404, nullptr, nullptr},
        {"GET", "/git/config", 404, nullptr, nullptr},
        {"GET", "/sub/", 404, nullptr, nullptr},
        {"GET", "/missing.html", 404, nullptr, nullptr},
        {"POST", "/index.html", 405, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto r = Http(server.Port(), c.method, c.path);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.text;
        // A null body marks a row that must be refused; its type is null too and isn't read.
        if (c.body != nullptr) {
            EXPECT_EQ(r.text, c.body) << c.path;
            // Searches for the type instead of comparing, since the header may carry a charset
            // after it.
            EXPECT_NE(r.headers["Content-Type"].find(c.type), std::string::npos) << c.path;
        } else {
            EXPECT_EQ(r.text.find("outside"), std::string::npos) << c.path;
        }
    }
    // With a web root set, the API and the health check must still answer and not be taken for
    // missing files.
    EXPECT_EQ(Http(server.Port(), "POST", "/v1/auth/anonymous").status, 200);
    EXPECT_EQ(Http(server.Port(), "GET", "/healthz").status, 200);

    // A web root that is not there is refused at start, not found out by the first player.
    EXPECT_THROW(ServerProcess({"--web-root", dir + "/missing"}), std::runtime_error);
}

}  // namespace
}  // namespace ds::test
