#pragma once

// Starts real double-six-services processes on loopback and talks to them like a client would.
// Only ServiceHarness.cpp includes Beast.

#include <chrono>
#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Crypto.h"
#include "Protocol/RelayFrames.h"

namespace ds::test {

using nlohmann::json;
using namespace std::chrono_literals;

// A new folder under the temporary folder; it is removed when the test program ends.
std::string TempDir(const std::string& name);
int FreeLoopbackPort();

// A server process; SIGTERM and wait on destruction.
class ServerProcess {
  public:
    explicit ServerProcess(std::vector<std::string> args, std::map<std::string, std::string> env = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return port_; }
    int Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }
    // Sends SIGTERM and waits; returns the exit status (-1 when it had to be killed).
    int Terminate(std::chrono::milliseconds wait = 10s);
    // Sends SIGKILL and waits: the instance dies without cleaning up.
    void Kill();
    // Whether the process is still alive, without waiting.
    bool Alive();
    std::string Log() const;  // what the server wrote to standard error

  private:
    int pid_ = -1;
    int port_ = 0;
    int stdoutFd_ = -1;
    std::string dir_;
    std::string logPath_;
};

// A redis-server of our own on a loopback port, restartable on the same port (empty, as after a
// restart without persistence).
class RedisServer {
  public:
    RedisServer();
    ~RedisServer();
    bool Available() const { return !path_.empty(); }
    // Starts it and waits until it answers a PING; false when it does not.
    bool Start();
    void Stop();
    // SIGSTOP and SIGCONT: a Redis that stops answering without closing its connections.
    void Pause();
    void Resume();
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    std::string path_;
    std::string dir_;
    int port_ = 0;
    int pid_ = -1;
};

// A Redis Cluster of our own: three primaries and three replicas on loopback ports, made with
// redis-cli's cluster create, removed at the end.
class RedisCluster {
  public:
    RedisCluster();
    ~RedisCluster();
    bool Available() const { return !server_.empty() && !cli_.empty(); }
    // Starts the six nodes, makes the cluster and waits until every node says it is ok.
    bool Start();
    // "127.0.0.1:P1,127.0.0.1:P2,..." for --redis-cluster.
    std::string Seeds() const;
    // Sends a command to one node with redis-cli and returns what it printed.
    std::string Command(int port, const std::vector<std::string>& args) const;
    // The port of the primary that serves the key's slot now (the key as stored, with "ds:").
    int PrimaryOf(const std::string& storedKey) const;
    // SIGKILL to the node on the port; false when no node of ours is there.
    bool Kill(int port);
    // Waits until the slot of the key has a live primary other than `old` and the cluster is ok.
    bool WaitForFailover(const std::string& storedKey, int old, std::chrono::milliseconds wait = 20s) const;
    const std::vector<int>& Ports() const { return ports_; }

  private:
    std::string server_;
    std::string cli_;
    std::string dir_;
    std::vector<int> ports_;
    std::vector<int> pids_;
};

struct HttpResult {
    int status = 0;
    json body;  // null when the body is empty or not JSON
    std::string text;
    std::map<std::string, std::string> headers;
};

HttpResult Http(int port, const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& token = "", const std::map<std::string, std::string>& headers = {});
template <typename J>
requires std::same_as<J, json>
inline HttpResult Http(int port, const std::string& method, const std::string& target, const J& body,
                       const std::string& token) {
    return Http(port, method, target, body.dump(), token);
}
// Sends raw bytes and returns the raw answer (for malformed HTTP), read until the server closes,
// or with headOnly until the end of the answer's head (for an upgrade that stays open).
std::string RawHttp(int port, const std::string& bytes, bool headOnly = false);

struct HttpCall {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers = {};
};
// The calls one after another on one keep-alive connection, as a browser makes them. An answer
// to HEAD is read without a body, so a body sent with it spoils the next answer. Stops at the
// first that fails (the results then are fewer).
std::vector<HttpResult> KeepAliveHttp(int port, const std::vector<HttpCall>& calls);

struct Player {
    std::string id;
    std::string token;
    std::string sessionToken;
};
Player SignIn(int port);

// The lobby that the game's host creates: "j" for members, "v" indexed in S1.
json MatchLobby(const std::string& version, bool isPrivate, const std::string& joinCode);
// The game's query: one result, one free slot, unlocked, same version.
json MatchQuery(const std::string& version);

// A relay client speaking the binary framing over a synchronous WebSocket.
class RelayClient {
  public:
    RelayClient();
    ~RelayClient();
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // Opens the WebSocket and reads the Hello; false when either fails. A browser's upgrade
    // carries the page's origin, given here (none when empty).
    bool Connect(const std::string& host, int port, const std::string& origin = "");
    // Connects to the allocation's relay and binds with its key; returns the connection id of
    // the Bound frame, or none (the error frame, if any, is in LastError()).
    std::optional<std::uint32_t> ConnectAndBind(const json& allocation);
    // Sends a Bind with the given parts (for refusals).
    void SendBind(const Protocol::Bytes& allocationId, const Protocol::Bytes& connectionData,
                  const Protocol::Bytes& key);
    void SendData(std::uint32_t to, const std::string& payload);
    void SendRaw(const std::string& frame, bool binary = true);
    // Sends binary messages (under 64 KiB each) in one write to the socket, so that they arrive
    // together.
    void SendTogether(const std::vector<std::string>& frames);
    // The Bind of an allocation as ConnectAndBind sends it, for SendTogether.
    std::string BindFrameFor(const json& allocation) const;
    // Sends a WebSocket close frame with the code and leaves the TCP connection open.
    void SendCloseFrameOnly(std::uint16_t code);
    // Reads the socket's bytes past the WebSocket layer, frame by frame, until the relay's close
    // frame arrives (true) or the timeout; answers nothing, so the TCP connection stays open.
    bool ReadRawUntilCloseFrame(std::chrono::milliseconds timeout = 5s);
    // The next frame, or none on timeout or close (then Closed() tells which).
    std::optional<Protocol::ServerFrame> Read(std::chrono::milliseconds timeout = 5s);
    // Reads until a frame of the type arrives (skipping others), or none.
    std::optional<Protocol::ServerFrame> ReadUntil(Protocol::FrameType type,
                                                   std::chrono::milliseconds timeout = 5s);
    bool Closed() const { return closed_; }
    int CloseCode() const { return closeCode_; }
    const std::string& Failure() const { return failure_; }  // why the connection ended
    const Protocol::ServerFrame& LastError() const { return lastError_; }
    const Protocol::Bytes& Nonce() const { return nonce_; }
    void Close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Protocol::Bytes nonce_;
    bool closed_ = false;
    int closeCode_ = 0;
    std::string failure_;
    Protocol::ServerFrame lastError_;
};

}  // namespace ds::test
