// The browser build as double-six-services serves it: types, validators, caching, compression and
// HEAD for the page's files; the relay's Origin rule and the relay address a browser must use.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "ServiceHarness.h"
#include "StaticFiles.h"

namespace ds::test {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Gunzip(const std::string& packed) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) {
        return "<no zlib>";
    }
    std::string out;
    char chunk[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "<not gzip>";
}

// A page like the browser build's: text and a compressible binary, a picture, a name with a content
// hash, a file with its precompressed forms and one too small to compress.
struct Page {
    std::string root = TempDir("page");
    std::string html = "<!doctype html><title>Double Six</title>" + std::string(2000, ' ') + "<p>page</p>";
    std::string wasm;
    std::string css = "body { margin: 0; }\n" + std::string(3000, '\n');
    std::string cssPrecompressed = "/* precompressed */ body { margin: 0; }\n" + std::string(3000, '\n');

    Page() {
        for (int i = 0; i < 40000; ++i) {
            wasm += static_cast<char>((i * 7) % 61);
        }
        Write(root + "/index.html", html);
        Write(root + "/page.js", "console.log('page');\n" + std::string(1000, ';'));
        Write(root + "/double-six.wasm", wasm);
        Write(root + "/double-six.data", std::string(5000, 'd'));
        Write(root + "/page.css", css);
        Write(root + "/page.css.gz", services::GzipCompress(cssPrecompressed));
        Write(root + "/page.css.br", "not really brotli");
        Write(root + "/tile.png", std::string(3000, 'p'));
        Write(root + "/page.0123abcd.js", "let hashed = 1;\n" + std::string(1000, ' '));
        Write(root + "/tiny.txt", "tiny");
        Write(root + "/strings.json", "{\"a\": 1}");
        Write(root + "/font.ttf", std::string(2000, 'f'));
        Write(root + "/icon.svg", "<svg/>");
        Write(root + "/favicon.ico", "ico");
    }
};

// Every file: its type, its caching rule, and whether the answer depends on Accept-Encoding. The
// page's own files are revalidated on every load; only a hashed name may be kept for a year.
TEST(WebRootServing, TypesValidatorsAndCachingRules) {
    Page page;
    ServerProcess server({"--web-root", page.root});
    struct Case {
        const char* path;
        const char* type;
        const char* cache;
        bool vary;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", "no-cache", true},
        {"/index.html", "text/html; charset=utf-8", "no-cache", true},
        {"/page.js", "text/javascript; charset=utf-8", "no-cache", true},
        {"/double-six.wasm", "application/wasm", "no-cache", true},
        {"/double-six.data", "application/octet-stream", "no-cache", true},
        {"/page.css", "text/css; charset=utf-8", "no-cache", true},
        {"/tile.png", "image/png", "no-cache", false},
        {"/page.0123abcd.js", "text/javascript; charset=utf-8", "public, max-age=31536000, immutable", true},
        {"/tiny.txt", "text/plain; charset=utf-8", "no-cache", true},
        {"/strings.json", "application/json", "no-cache", true},
        {"/font.ttf", "font/ttf", "no-cache", true},
        {"/icon.svg", "image/svg+xml", "no-cache", true},
        {"/favicon.ico", "image/x-icon", "no-cache", true},
    };
    for (const auto& c : cases) {
        auto r = Http(server.Port(), "GET", c.path);
        ASSERT_EQ(r.status, 200) << c.path << ": " << r.text;
        EXPECT_EQ(r.headers["Content-Type"], c.type) << c.path;
        EXPECT_EQ(r.headers["Cache-Control"], c.cache) << c.path;
        EXPECT_EQ(r.headers.count("Vary") ? r.headers["Vary"] : "", c.vary ? "Accept-Encoding" : "")
            << c.path;
        EXPECT_EQ(r.headers.count("Content-Encoding"), 0u)
            << c.path << ": nothing offered, nothing compressed";
        const std::string etag = r.headers["ETag"];
        ASSERT_GE(etag.size(), 18u) << c.path << ": a strong, quoted validator, got " << etag;
        EXPECT_EQ(etag.front(), '"');
        EXPECT_EQ(etag.back(), '"');
        EXPECT_EQ(Http(server.Port(), "GET", c.path).headers["ETag"], etag) << c.path << ": stable";
    }
    EXPECT_EQ(Http(server.Port(), "GET", "/double-six.wasm").text, page.wasm);

    // If-None-Match -> status; 304 carries the validator and the caching rule but no body.
    const std::string etag = Http(server.Port(), "GET", "/double-six.wasm").headers["ETag"];
    const std::pair<std::string, int> conditions[] = {
        {etag, 304}, {"W/" + etag, 304}, {"\"other\", " + etag, 304},
        {"*", 304},  {"\"other\"", 200}, {etag.substr(0, etag.size() - 2) + "\"", 200},
    };
    for (const auto& [ifNoneMatch, status] : conditions) {
        auto r = Http(server.Port(), "GET", "/double-six.wasm", "", "", {{"If-None-Match", ifNoneMatch}});
        EXPECT_EQ(r.status, status) << "If-None-Match: " << ifNoneMatch;
        if (status == 304) {
            EXPECT_EQ(r.text, "");
            EXPECT_EQ(r.headers["ETag"], etag);
            EXPECT_EQ(r.headers["Cache-Control"], "no-cache");
        } else {
            EXPECT_EQ(r.text, page.wasm);
        }
    }

    // A new build: the same name, the same size, other bytes and a newer time -> a new validator,
    // the new bytes, and the old validator no longer answers 304.
    std::string rebuilt = page.wasm;
    rebuilt[100] = static_cast<char>(rebuilt[100] ^ 1);
    Write(page.root + "/double-six.wasm", rebuilt);
    fs::last_write_time(page.root + "/double-six.wasm",
                        fs::file_time_type::clock::now() + std::chrono::seconds(2));
    auto r = Http(server.Port(), "GET", "/double-six.wasm", "", "", {{"If-None-Match", etag}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text, rebuilt);
    EXPECT_NE(r.headers["ETag"], etag);

    // The API's answers are never stored.
    auto health = Http(server.Port(), "GET", "/healthz");
    EXPECT_EQ(health.headers["Cache-Control"], "no-store");
    EXPECT_EQ(health.headers.count("ETag"), 0u);
}

// Accept-Encoding -> the coding sent: a precompressed file beside the original first (br, zstd,
// gzip in that order), else gzip on the fly; never a coding the client does not offer.
TEST(WebRootServing, CompressesWhenOfferedAndPrefersPrecompressedFiles) {
    Page page;
    ServerProcess server({"--web-root", page.root});
    struct Case {
        const char* path;
        const char* acceptEncoding;
        const char* coding;  // "" for none
    };
    const Case cases[] = {
        {"/double-six.wasm", "", ""},
        {"/double-six.wasm", "gzip", "gzip"},
        {"/double-six.wasm", "gzip, deflate, br, zstd", "gzip"},
        {"/double-six.wasm", "br;q=1, gzip;q=0", ""},
        {"/double-six.wasm", "GZIP;q=0.5", "gzip"},
        {"/double-six.wasm", "*", "gzip"},
        {"/double-six.wasm", "identity", ""},
        {"/double-six.data", "gzip", "gzip"},
        {"/index.html", "gzip, br", "gzip"},
        {"/tile.png", "gzip", ""},
        {"/tiny.txt", "gzip", ""},
        {"/page.css", "gzip", "gzip"},
        {"/page.css", "gzip, br", "br"},
        {"/page.css", "br;q=0, gzip", "gzip"},
    };
    for (const auto& c : cases) {
        auto r = Http(server.Port(), "GET", c.path, "", "", {{"Accept-Encoding", c.acceptEncoding}});
        ASSERT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.headers.count("Content-Encoding") ? r.headers["Content-Encoding"] : "", c.coding)
            << c.path << " with Accept-Encoding: " << c.acceptEncoding;
    }
    auto packed = Http(server.Port(), "GET", "/double-six.wasm", "", "", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(Gunzip(packed.text), page.wasm);
    EXPECT_LT(packed.text.size(), page.wasm.size());
    EXPECT_EQ(packed.headers["Vary"], "Accept-Encoding");
    EXPECT_EQ(packed.headers["Cache-Control"], "no-cache");
    // Each representation has its own validator, and 304 answers only its own.
    const std::string plainTag = Http(server.Port(), "GET", "/double-six.wasm").headers["ETag"];
    const std::string packedTag = packed.headers["ETag"];
    EXPECT_NE(packedTag, plainTag);
    EXPECT_EQ(Http(server.Port(), "GET", "/double-six.wasm", "", "",
                   {{"Accept-Encoding", "gzip"}, {"If-None-Match", packedTag}})
                  .status,
              304);
    EXPECT_EQ(Http(server.Port(), "GET", "/double-six.wasm", "", "",
                   {{"Accept-Encoding", "gzip"}, {"If-None-Match", plainTag}})
                  .status,
              200);
    // The kept compressed bytes are the same on the next request.
    EXPECT_EQ(Http(server.Port(), "GET", "/double-six.wasm", "", "", {{"Accept-Encoding", "gzip"}}).text,
              packed.text);

    // The precompressed .gz is what is sent, byte for byte.
    auto css = Http(server.Port(), "GET", "/page.css", "", "", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(Gunzip(css.text), page.cssPrecompressed);
    EXPECT_EQ(Http(server.Port(), "GET", "/page.css", "", "", {{"Accept-Encoding", "br"}}).text,
              "not really brotli");
    // A precompressed file older than its original is stale: the original is compressed instead.
    for (const char* stale : {"/page.css.gz", "/page.css.br"}) {
        fs::last_write_time(page.root + stale,
                            fs::last_write_time(page.root + "/page.css") - std::chrono::hours(1));
    }
    css = Http(server.Port(), "GET", "/page.css", "", "", {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(css.headers["Content-Encoding"], "gzip");
    EXPECT_EQ(Gunzip(css.text), page.css);
    // The precompressed files are no path of their own to hide: they are files of the page too.
    EXPECT_EQ(Http(server.Port(), "GET", "/page.css.gz").status, 200);
}

// HEAD is GET without the body, for files and the API alike; the connection serves the next
// request.
TEST(WebRootServing, HeadHasNoBodyAndTheConnectionGoesOn) {
    Page page;
    ServerProcess server({"--web-root", page.root});
    auto gz = Http(server.Port(), "GET", "/double-six.wasm", "", "", {{"Accept-Encoding", "gzip"}});
    auto answers =
        KeepAliveHttp(server.Port(), {
                                         {"HEAD", "/double-six.wasm"},
                                         {"HEAD", "/double-six.wasm", {{"Accept-Encoding", "gzip"}}},
                                         {"HEAD", "/healthz"},
                                         {"HEAD", "/v1/auth/anonymous"},
                                         {"HEAD", "/missing.js"},
                                         {"GET", "/index.html"},
                                         {"HEAD", "/"},
                                         {"GET", "/healthz"},
                                     });
    ASSERT_EQ(answers.size(), 8u) << "a HEAD answer spoiled the connection";
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].headers["Content-Length"], std::to_string(page.wasm.size()));
    EXPECT_EQ(answers[0].headers["Content-Type"], "application/wasm");
    EXPECT_FALSE(answers[0].headers["ETag"].empty());
    EXPECT_EQ(answers[1].headers["Content-Encoding"], "gzip");
    EXPECT_EQ(answers[1].headers["Content-Length"], std::to_string(gz.text.size()));
    EXPECT_EQ(answers[1].headers["ETag"], gz.headers["ETag"]);
    EXPECT_EQ(answers[2].status, 200);
    EXPECT_EQ(answers[3].status, 405);
    EXPECT_EQ(answers[3].headers["Allow"], "POST");
    EXPECT_EQ(answers[4].status, 404);
    EXPECT_EQ(answers[5].status, 200);
    EXPECT_EQ(answers[5].text, page.html);
    EXPECT_EQ(answers[6].headers["Content-Length"], std::to_string(page.html.size()));
    EXPECT_EQ(answers[7].body["status"], "ok");
    // A method the files do not take names both that they do.
    auto post = Http(server.Port(), "POST", "/index.html");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.headers["Allow"], "GET, HEAD");
}

// The upgrade to the relay with an Origin: allowed or answered 403 with the JSON error.
// A raw HTTP/1.1 GET that reads the answer's body and throws it away; the body's length, or -1.
long long Download(int port, const std::string& path, std::string* head = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n"
                                "Connection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    std::string start;
    bool inBody = false;
    long long body = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            break;
        }
        if (inBody) {
            body += n;
            continue;
        }
        start.append(buf.data(), static_cast<std::size_t>(n));
        if (auto end = start.find("\r\n\r\n"); end != std::string::npos) {
            inBody = true;
            body = static_cast<long long>(start.size() - end - 4);
            start.resize(end);
        }
    }
    close(fd);
    if (head != nullptr) {
        *head = start;
    }
    return body;
}

long ResidentKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// A file far bigger than the memory kept for files is sent from disk with its validator worked out
// once: eight clients reading it at once, HEADs, and sixteen clients that ask and read nothing all
// leave the server's memory where it was.
TEST(WebRootServing, ABigFileIsSentFromDiskAndMemoryStaysFlat) {
    const std::string root = TempDir("big");
    const std::uintmax_t size = 100u * 1024 * 1024;
    std::ofstream(root + "/level.data").close();
    fs::resize_file(root + "/level.data", size);  // zeros, without writing them
    ServerProcess server({"--web-root", root});
    const int port = server.Port();

    std::string head;
    ASSERT_EQ(Download(port, "/level.data", &head), static_cast<long long>(size));
    EXPECT_NE(head.find("Content-Length: 104857600"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << "too big to compress on the fly: " << head;
    auto etagAt = head.find("ETag: ");
    ASSERT_NE(etagAt, std::string::npos) << head;
    const std::string etag = head.substr(etagAt + 6, head.find("\r\n", etagAt) - etagAt - 6);

    const long before = ResidentKiB(server.Pid());
    ASSERT_GT(before, 0);
    std::atomic<long> most{before};
    std::atomic<bool> reading{true};
    std::thread sampler([&] {
        while (reading) {
            most = std::max(most.load(), ResidentKiB(server.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::thread> clients;
    std::atomic<int> whole{0};
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] { whole += Download(port, "/level.data") == static_cast<long long>(size); });
    }
    for (auto& c : clients) {
        c.join();
    }
    EXPECT_EQ(whole.load(), 8);
    // HEAD: the length and the validator, no body, nothing read.
    auto answers =
        KeepAliveHttp(port, {{"HEAD", "/level.data"}, {"GET", "/level.data", {{"If-None-Match", etag}}}});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].headers["Content-Length"], "104857600");
    EXPECT_EQ(answers[0].headers["ETag"], etag);
    EXPECT_EQ(answers[1].status, 304);

    // Clients that ask and read nothing hold a piece each, not the file.
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string get = "GET /level.data HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(send(fd, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    most = std::max(most.load(), ResidentKiB(server.Pid()));
    reading = false;
    sampler.join();
    EXPECT_LT(most - before, 64 * 1024) << "KiB before " << before << ", at most " << most;
    for (int fd : idle) {
        close(fd);
    }
    EXPECT_EQ(Http(port, "GET", "/healthz").status, 200);
}

std::string Upgrade(int port, const std::string& origin) {
    return RawHttp(port, "GET /relay HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " +
                             origin + "\r\n\r\n");
}

// Origin -> let in. By default a page of the server's own origin (its Host, over http or https)
// and of the public address; a program sends no Origin and is let in.
TEST(RelayOrigin, PagesOfOtherSitesAreRefused) {
    ServerProcess server({"--public-address", "192.0.2.7:9000"});
    const std::string self = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {self, true},
        {"https://127.0.0.1:" + std::to_string(server.Port()), true},
        {"HTTP://127.0.0.1:" + std::to_string(server.Port()), true},
        {"http://192.0.2.7:9000", true},
        {"http://evil.example", false},
        {"http://127.0.0.1:1", false},
        {"http://127.0.0.1", false},
        {"null", false},
        {self + "/path", false},
    };
    for (const auto& [origin, allowed] : cases) {
        RelayClient client;
        EXPECT_EQ(client.Connect("127.0.0.1", server.Port(), origin), allowed) << "Origin: " << origin;
        if (!allowed && !origin.empty()) {
            std::string answer = Upgrade(server.Port(), origin);
            EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
            EXPECT_NE(answer.find("\"title\":\"Forbidden\""), std::string::npos) << answer;
        }
    }
    EXPECT_NE(server.Log().find("relay refused 127.0.0.1"), std::string::npos) << server.Log();
    EXPECT_NE(server.Log().find("http://evil.example"), std::string::npos);
}

// Origin lines -> the upgrade's answer. A browser sends exactly one Origin: an empty one names no
// page, and of two, a check of either could be the one the other side of a proxy does not make.
TEST(RelayOrigin, AnEmptyOriginAndTwoOriginsAreRefused) {
    ServerProcess server({});
    const std::string self = "http://127.0.0.1:" + std::to_string(server.Port());
    auto upgrade = [&](const std::vector<std::string>& origins) {
        std::string request = "GET /relay HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        for (const auto& o : origins) {
            request += "Origin:" + o + "\r\n";
        }
        return RawHttp(server.Port(), request + "\r\n", true).substr(0, 12);
    };
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "HTTP/1.1 101"},
        {{" " + self}, "HTTP/1.1 101"},
        {{""}, "HTTP/1.1 403"},
        {{"  "}, "HTTP/1.1 403"},
        {{" " + self, " http://evil.example"}, "HTTP/1.1 403"},
        {{" http://evil.example", " " + self}, "HTTP/1.1 403"},
        {{" " + self, " " + self}, "HTTP/1.1 403"},
    };
    for (const auto& [origins, answer] : cases) {
        std::string shown;
        for (const auto& o : origins) {
            shown += "[" + o + "]";
        }
        EXPECT_EQ(upgrade(origins), answer) << "Origin lines: " << shown;
    }
    EXPECT_NE(server.Log().find("a request may carry one Origin"), std::string::npos) << server.Log();
}

TEST(RelayOrigin, TheSettingReplacesTheDefault) {
    ServerProcess server({"--allowed-origins", "https://game.example, http://192.168.1.5:8080"});
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"https://game.example", true},
        {"https://game.example:443", true},
        {"http://192.168.1.5:8080", true},
        {"http://game.example", false},
        {"http://127.0.0.1:" + std::to_string(server.Port()), false},
    };
    for (const auto& [origin, allowed] : cases) {
        RelayClient client;
        EXPECT_EQ(client.Connect("127.0.0.1", server.Port(), origin), allowed) << "Origin: " << origin;
    }
    ServerProcess any({"--allowed-origins", "*"});
    RelayClient client;
    EXPECT_TRUE(client.Connect("127.0.0.1", any.Port(), "http://anywhere.example"));
}

// Settings -> the relay address in both allocations: url and secure for a browser, host, port and
// path as before for programs; a page over https must be given wss.
TEST(RelayAllocations, NameTheAddressABrowserMustUse) {
    struct Case {
        std::vector<std::string> args;
        std::string url;  // "{port}" is the bound port
        bool secure;
        std::string host;
        int port;  // 0: the bound port
    };
    const Case cases[] = {
        {{}, "ws://127.0.0.1:{port}/relay", false, "127.0.0.1", 0},
        {{"--public-address", "https://play.example"}, "wss://play.example/relay", true, "play.example", 443},
        {{"--public-address", "https://play.example:8443/"},
         "wss://play.example:8443/relay",
         true,
         "play.example",
         8443},
        {{"--public-address", "192.0.2.7:9000", "--public-tls"},
         "wss://192.0.2.7:9000/relay",
         true,
         "192.0.2.7",
         9000},
        {{"--public-address", "192.0.2.7:9000"}, "ws://192.0.2.7:9000/relay", false, "192.0.2.7", 9000},
    };
    for (const auto& c : cases) {
        ServerProcess server(c.args);
        const int port = server.Port();
        Player host = SignIn(port);
        Player guest = SignIn(port);
        auto created = Http(port, "POST", "/v1/allocations", json{{"maxConnections", 2}}, host.token);
        ASSERT_EQ(created.status, 201) << created.text;
        auto code = Http(port, "GET",
                         "/v1/allocations/" + created.body["allocationId"].get<std::string>() + "/join-code",
                         "", host.token)
                        .body["joinCode"];
        auto joined = Http(port, "POST", "/v1/allocations/join", json{{"joinCode", code}}, guest.token);
        ASSERT_EQ(joined.status, 200) << joined.text;
        std::string url = c.url;
        if (auto at = url.find("{port}"); at != std::string::npos) {
            url.replace(at, 6, std::to_string(port));
        }
        for (const json& a : {created.body, joined.body}) {
            const json& relay = a["relayServer"];
            EXPECT_EQ(relay["url"], url) << relay.dump();
            EXPECT_EQ(relay["secure"], c.secure) << relay.dump();
            EXPECT_EQ(relay["host"], c.host) << relay.dump();
            EXPECT_EQ(relay["port"], c.port == 0 ? port : c.port) << relay.dump();
            EXPECT_EQ(relay["path"], "/relay") << relay.dump();
        }
    }
}

}  // namespace
}  // namespace ds::test
