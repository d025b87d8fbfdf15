/*
 * Starts the services binary, a single Redis server and a six-node Redis Cluster as child
 * processes, and talks to them over loopback as an HTTP and WebSocket client. The process owners
 * fork and exec, wait for a sign that the child answers, and hold a pid above zero only while that
 * child still has to be reaped. The HTTP helpers open a new connection for each call, and RawHttp
 * also serves as the Redis readiness probe. A RelayClient has to finish Connect before it can
 * bind, because the nonce from the relay's Hello frame goes into the bind proof. Its failed reads
 * and writes are recorded in fields instead of being thrown.
 */
#include "ServiceHarness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Crypto.h"
#include "Tests/Support/ChildProcess.h"

namespace ds::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace ds::services;
using namespace Protocol;

namespace {

void SetTimeout(int fd, std::chrono::milliseconds timeout) {
    // timeval wants whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
    // A value of zero in both fields would mean no timeout at all.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

namespace {

// The folders TempDir made, removed when the test program ends, whatever the test did with them
// (a server that failed to start, a test that stopped at a failed assertion).
class TempDirs {
  public:
    ~TempDirs() {
        for (const std::string& dir : dirs_) {
            // The error_code overload does not throw, so one folder that cannot be removed does
            // not stop the others. A folder its owner has already removed is not an error.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
    void Add(const std::string& dir) { dirs_.push_back(dir); }

  private:
    std::vector<std::string> dirs_;
};

// Built at the first TempDir call and destroyed at normal program exit. The forked children below
// leave through _exit, which runs no static destructors, so a child whose exec failed cannot
// delete its parent's folders.
TempDirs& MadeTempDirs() {
    static TempDirs dirs;
    return dirs;
}

}  // namespace

std::string TempDir(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("ds-" + name + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place and creates the folder, so pattern holds the
    // real path afterwards and two calls with the same name get different folders.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    MadeTempDirs().Add(pattern);
    return pattern;
}

// Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return, so the
// number is not reserved and another process can take it before the caller binds it.
int FreeLoopbackPort() {
    net::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

ServerProcess::ServerProcess(std::vector<std::string> args, std::map<std::string, std::string> env) {
    std::string dir = TempDir("services");
    dir_ = dir;
    logPath_ = dir + "/stderr.log";
    // This test has to come before the next one, which fills in DS_STATE_DIR itself. A caller that
    // names only a state folder therefore gets no default secret, while a caller that names
    // neither gets both defaults.
    if (!env.count("DS_TOKEN_SECRET") && !env.count("DS_STATE_DIR")) {
        env["DS_TOKEN_SECRET"] = "test-secret-0123456789abcdef-0123456789";
    }
    if (!env.count("DS_STATE_DIR")) {
        env["DS_STATE_DIR"] = dir + "/state";
    }
    // Carries the child's stdout back to this process, which learns the port from it. The child's
    // stderr goes to a file, so it cannot fill a pipe that nobody reads.
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Port 0 lets the server choose its own port, which avoids the gap between finding a free port
    // and binding it. The caller's arguments come after these.
    std::vector<std::string> argv{DS_SERVICES_BIN, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        // Variables starting with DS_ are dropped from the inherited environment, so settings in
        // the developer's shell do not reach the server. Only those in env are passed on.
        if (kv.rfind("DS_", 0) != 0) {
            envText.push_back(kv);
        }
    }
    for (const auto& [k, v] : env) {
        envText.push_back(k + "=" + v);
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 2);
        close(out[0]);
        std::vector<char*> a;
        for (auto& s : argv) {
            a.push_back(s.data());
        }
        a.push_back(nullptr);
        std::vector<char*> e;
        for (auto& s : envText) {
            e.push_back(s.data());
        }
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        // Reached only when execve fails. The exit closes the child's end of the pipe, so the
        // parent's read returns 0 and the constructor reports the failure without waiting out its
        // deadline.
        _exit(127);
    }
    // The parent must give up its copy of the write end, or read would not see end of file when
    // the child dies.
    close(out[1]);
    stdoutFd_ = out[0];
    // The first line names the bound address; wait for it, bounded.
    std::string line;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{stdoutFd_, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at its deadline again even when the
        // server prints nothing.
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            ssize_t n = read(stdoutFd_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            line.append(buf, static_cast<std::size_t>(n));
        }
    }
    auto colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
        // A constructor that throws does not get its destructor run, so the child has to be
        // stopped and reaped here. Stopping it first also lets the log include what it wrote while
        // shutting down.
        Terminate(2s);
        throw std::runtime_error("the server did not start: " + line + Log());
    }
    port_ = std::atoi(line.c_str() + colon + 1);
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        Terminate();
    }
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Returns the exit code only when the child exits by itself within the wait. The result is -1 when
// there is no child left, when a signal ended it, or when it had to be killed after the wait. A
// test can thus tell a clean shutdown with code 0 from a forced one.
int ServerProcess::Terminate(std::chrono::milliseconds wait) {
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once waitpid has reaped the child, the system may give its pid to another process.
            // Clearing the field keeps later calls from signalling a stranger.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

// Ends the server as a crash would, since SIGKILL cannot be caught and no shutdown code runs. The
// folder with its state and log stays until the destructor.
void ServerProcess::Kill() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Checking also reaps a child that has exited, and its exit code is dropped. A Terminate after
// this has returned false therefore gives -1.
bool ServerProcess::Alive() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Finds the binary and settles the port and folder once, so a Stop followed by a Start brings
// Redis back at the same address. If both paths exist, the later one wins; if neither does, path_
// stays empty and Start returns false.
RedisServer::RedisServer() {
    for (const char* candidate : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"}) {
        if (std::filesystem::exists(candidate)) {
            path_ = candidate;
        }
    }
    if (!path_.empty()) {
        port_ = FreeLoopbackPort();
        dir_ = TempDir("redis");
    }
}

RedisServer::~RedisServer() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool RedisServer::Start() {
    if (path_.empty() || pid_ > 0) {
        return pid_ > 0;
    }
    pid_ = fork();
    if (pid_ == 0) {
        std::string port = std::to_string(port_);
        execl(path_.c_str(), path_.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
              "--appendonly", "no", "--dir", dir_.c_str(), "--logfile", (dir_ + "/redis.log").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Tries up to 400 times with 25 ms between tries, about 10 seconds plus the time the probes
    // take.
    for (int i = 0; i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        try {
            // RawHttp only sends bytes and collects the reply, so it can speak the Redis inline
            // protocol too. QUIT makes Redis close the connection, which is what ends RawHttp's
            // read loop. While nothing listens yet, the connect throws and the loop tries again.
            if (RawHttp(port_, "PING\r\nQUIT\r\n").find("+PONG") != std::string::npos) {
                return true;
            }
        } catch (const std::exception&) {
        }
    }
    return false;
}

void RedisServer::Stop() {
    if (pid_ > 0) {
        // A process stopped by Pause does not act on SIGTERM until it is continued, and the
        // waitpid below has no time limit. Waking it first lets it exit; for a running process
        // SIGCONT changes nothing.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

// Freezes Redis without closing its sockets, so clients meet a server that is silent rather than
// one that refuses them. pid_ stays set, and Resume or Stop wakes the process.
void RedisServer::Pause() {
    if (pid_ > 0) {
        kill(pid_, SIGSTOP);
    }
}

void RedisServer::Resume() {
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
    }
}

RedisCluster::RedisCluster() {
    for (const char* candidate : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"}) {
        if (std::filesystem::exists(candidate)) {
            server_ = candidate;
        }
    }
    for (const char* candidate : {"/usr/bin/redis-cli", "/usr/local/bin/redis-cli"}) {
        if (std::filesystem::exists(candidate)) {
            cli_ = candidate;
        }
    }
    if (Available()) {
        dir_ = TempDir("redis-cluster");
    }
}

// Entries of -1 belong to nodes that Kill has already reaped. The rest are killed outright, as
// their data is deleted right after.
RedisCluster::~RedisCluster() {
    for (int pid : pids_) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

using TestSupport::RunAndRead;

bool RedisCluster::Start() {
    if (!Available() || !pids_.empty()) {
        return !pids_.empty();
    }
    // Each node takes two free ports: its own and its cluster bus (by default the port plus 10000,
    // which anything else on a busy machine may hold). A port is only free when it was looked at,
    // so a node that cannot bind is started again on other ports, a few times.
    auto startNode = [this](int& port) -> pid_t {
        port = FreeLoopbackPort();
        const int bus = FreeLoopbackPort();
        const std::string nodeDir = dir_ + "/" + std::to_string(port);
        std::filesystem::create_directories(nodeDir);
        pid_t pid = fork();
        if (pid == 0) {
            const std::string p = std::to_string(port);
            const std::string b = std::to_string(bus);
            execl(server_.c_str(), server_.c_str(), "--port", p.c_str(), "--cluster-port", b.c_str(),
                  "--bind", "127.0.0.1", "--save", "", "--appendonly", "no", "--dir", nodeDir.c_str(),
                  "--logfile", (nodeDir + "/redis.log").c_str(), "--cluster-enabled", "yes",
                  "--cluster-config-file", (nodeDir + "/nodes.conf").c_str(), "--cluster-node-timeout",
                  "1000", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    auto answers = [this](int port) {
        for (int i = 0; i < 400; ++i) {
            if (Command(port, {"PING"}).find("PONG") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };
    // Six nodes with one replica for each primary make three primaries and three replicas, the
    // number the readiness check below counts.
    for (int i = 0; i < 6; ++i) {
        int port = 0;
        pid_t pid = -1;
        bool up = false;
        for (int attempt = 0; attempt < 3 && !up; ++attempt) {
            // True only from the second attempt on. The log must be read before startNode
            // overwrites port, since its path contains the old number, and the old process is
            // reaped before its pid is replaced.
            if (pid > 0) {
                std::ifstream log(dir_ + "/" + std::to_string(port) + "/redis.log");
                std::stringstream text;
                text << log.rdbuf();
                std::fprintf(stderr, "the cluster node on port %d did not answer; its log:\n%s\n", port,
                             text.str().c_str());
                kill(pid, SIGKILL);
                int status = 0;
                waitpid(pid, &status, 0);
            }
            pid = startNode(port);
            up = pid > 0 && answers(port);
        }
        // Both lists grow together, so index i means the same node in each. A node that did not
        // answer is recorded too, before the early return, so that the destructor still kills and
        // reaps it.
        ports_.push_back(port);
        pids_.push_back(pid);
        if (!up) {
            return false;
        }
    }
    std::vector<std::string> create{cli_, "--cluster", "create"};
    for (int port : ports_) {
        create.push_back("127.0.0.1:" + std::to_string(port));
    }
    create.insert(create.end(), {"--cluster-replicas", "1", "--cluster-yes"});
    // The output is kept only for the error message below. Whether the cluster works is judged by
    // asking the nodes themselves.
    const std::string created = RunAndRead(create);
    // Ready once every node says the cluster is ok and each of the three replicas has caught up
    // with its primary (a replica that has not cannot take over).
    for (int i = 0; i < 600; ++i) {
        bool ok = true;
        int replicas = 0;
        for (int port : ports_) {
            ok = ok && Command(port, {"CLUSTER", "INFO"}).find("cluster_state:ok") != std::string::npos;
            const std::string role = Command(port, {"INFO", "replication"});
            // Redis reports a replica as "role:slave", and the link status turns to "up" once its
            // first copy from the primary is done.
            if (role.find("role:slave") != std::string::npos &&
                role.find("master_link_status:up") != std::string::npos) {
                ++replicas;
            }
        }
        if (ok && replicas == 3) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr,
                 "the cluster did not become ok with three replicas caught up; cluster create said:\n%s\n",
                 created.c_str());
    return false;
}

std::string RedisCluster::Seeds() const {
    std::string seeds;
    for (int port : ports_) {
        seeds += (seeds.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(port);
    }
    return seeds;
}

std::string RedisCluster::Command(int port, const std::vector<std::string>& args) const {
    std::vector<std::string> all{cli_, "-h", "127.0.0.1", "-p", std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    return RunAndRead(all);
}

// Asks the live nodes in turn for the key's hash slot and for the slot ranges, and returns the
// primary's port from the first node whose ranges cover the slot. Returns 0, which is no usable
// port, when none does. Just after a primary dies the answer can still be the old one, which is
// why WaitForFailover asks repeatedly.
int RedisCluster::PrimaryOf(const std::string& storedKey) const {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (pids_[i] <= 0) {
            continue;
        }
        const std::string slot = Command(ports_[i], {"CLUSTER", "KEYSLOT", storedKey});
        // redis-cli prints CLUSTER SLOTS one value a line: first, last, then each node's host,
        // port and id, the primary first.
        std::istringstream lines(Command(ports_[i], {"CLUSTER", "SLOTS"}));
        std::vector<std::string> words;
        for (std::string line; std::getline(lines, line);) {
            words.push_back(line);
        }
        if (slot.empty() || words.empty()) {
            continue;
        }
        const long key = std::strtol(slot.c_str(), nullptr, 10);
        for (std::size_t w = 0; w + 3 < words.size(); ++w) {
            char* end = nullptr;
            const long first = std::strtol(words[w].c_str(), &end, 10);
            // The empty test is needed because strtol leaves end at the terminator of an empty
            // string, which would otherwise count as the number 0.
            if (words[w].empty() || *end != '\0') {
                continue;
            }
            const long last = std::strtol(words[w + 1].c_str(), &end, 10);
            if (words[w + 1].empty() || *end != '\0' || words[w + 2] != "127.0.0.1") {
                continue;
            }
            if (first <= key && key <= last) {
                return std::atoi(words[w + 3].c_str());
            }
        }
    }
    return 0;
}

// Returns false for an unknown port or a node that is already dead. The entry becomes -1 and is
// not erased, so ports_ and pids_ stay aligned.
bool RedisCluster::Kill(int port) {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (ports_[i] == port && pids_[i] > 0) {
            kill(pids_[i], SIGKILL);
            int status = 0;
            waitpid(pids_[i], &status, 0);
            pids_[i] = -1;
            return true;
        }
    }
    return false;
}

bool RedisCluster::WaitForFailover(const std::string& storedKey, int old,
                                   std::chrono::milliseconds wait) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        const int now = PrimaryOf(storedKey);
        // A result of 0 means no node could tell, which is not yet a failover. After a new primary
        // shows up, each live node must also report the cluster as ok, because the nodes learn of
        // the change at different moments. Killed nodes are left out, as they cannot answer.
        if (now != 0 && now != old) {
            bool ok = true;
            for (std::size_t i = 0; i < ports_.size(); ++i) {
                if (pids_[i] > 0) {
                    ok = ok && Command(ports_[i], {"CLUSTER", "INFO"}).find("cluster_state:ok") !=
                                   std::string::npos;
                }
            }
            if (ok) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Reads the file from its start on each call, so it also works while the server is still writing.
// A file that cannot be opened gives an empty string.
std::string ServerProcess::Log() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sends one request on its own connection. Connection and protocol failures throw, while any HTTP
// status, errors included, comes back in the result for the test to check.
HttpResult Http(int port, const std::string& method, const std::string& target, const std::string& body,
                const std::string& token, const std::map<std::string, std::string>& headers) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    SetTimeout(socket.native_handle(), 10s);
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!token.empty()) {
        req.set(http::field::authorization, "Bearer " + token);
    }
    // The caller's headers come after the defaults and set replaces a field, so a test can send
    // its own Host or Authorization.
    for (const auto& [k, v] : headers) {
        req.set(k, v);
    }
    if (!body.empty()) {
        // Without this check the JSON default would replace the type the caller has just set.
        if (!headers.count("Content-Type")) {
            req.set(http::field::content_type, "application/json");
        }
        req.body() = body;
    }
    req.keep_alive(false);
    // Works out Content-Length from the body, so it has to follow the body assignment.
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    http::read(socket, buffer, parser);
    auto res = parser.release();
    HttpResult r;
    r.status = static_cast<int>(res.result_int());
    r.text = res.body();
    for (const auto& f : res) {
        r.headers[std::string(f.name_string())] = std::string(f.value());
    }
    // With exceptions turned off, text that is not JSON gives a discarded value, which is turned
    // into null. The raw reply stays in text either way.
    r.body = json::parse(r.text, nullptr, false);
    if (r.body.is_discarded()) {
        r.body = nullptr;
    }
    return r;
}

// Sends the bytes exactly as given, so a test can send requests the HTTP library would not build.
// It reads until the peer closes or a read fails and returns what arrived, which may be nothing.
// With headOnly it stops once the blank line after the headers is in, and the text may then
// already hold the start of the body.
std::string RawHttp(int port, const std::string& bytes, bool headOnly) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    SetTimeout(socket.native_handle(), 5s);
    net::write(socket, net::buffer(bytes));
    std::string out;
    beast::error_code ec;
    char buf[4096];
    for (;;) {
        std::size_t n = socket.read_some(net::buffer(buf), ec);
        if (ec || n == 0) {
            break;
        }
        out.append(buf, n);
        if (headOnly && out.find("\r\n\r\n") != std::string::npos) {
            break;
        }
    }
    return out;
}

// Sends the calls one after another over a single connection. If a response cannot be read, the
// results so far are returned, so a list shorter than calls shows where the connection ended.
std::vector<HttpResult> KeepAliveHttp(int port, const std::vector<HttpCall>& calls) {
    std::vector<HttpResult> out;
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    SetTimeout(socket.native_handle(), 5s);
    // Shared by all the calls, because a read may take in bytes beyond the current response, and
    // those belong to the next one.
    beast::flat_buffer buffer;
    for (const auto& call : calls) {
        http::request<http::empty_body> req{http::string_to_verb(call.method), call.target, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        for (const auto& [k, v] : call.headers) {
            req.set(k, v);
        }
        beast::error_code ec;
        http::write(socket, req, ec);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        // A response to HEAD may state a Content-Length but carries no body. Without the skip, the
        // parser would wait for bytes that do not come.
        parser.skip(call.method == "HEAD");
        http::read(socket, buffer, parser, ec);
        if (ec) {
            return out;
        }
        auto res = parser.release();
        HttpResult r;
        r.status = static_cast<int>(res.result_int());
        r.text = res.body();
        for (const auto& f : res) {
            r.headers[std::string(f.name_string())] = std::string(f.value());
        }
        r.body = json::parse(r.text, nullptr, false);
        if (r.body.is_discarded()) {
            r.body = nullptr;
        }
        out.push_back(std::move(r));
    }
    return out;
}

Player SignIn(int port) {
    auto r = Http(port, "POST", "/v1/auth/anonymous");
    if (r.status != 200) {
        throw std::runtime_error("sign-in failed: " + r.text);
    }
    // The three values are placed by position, so their order must match Player. A missing or
    // non-string field makes the JSON conversion throw.
    return {r.body["playerId"], r.body["accessToken"], r.body["sessionToken"]};
}

// The version value is indexed as S1, the field that MatchQuery filters on, so that name must stay
// the same in both functions.
json MatchLobby(const std::string& version, bool isPrivate, const std::string& joinCode) {
    return {{"name", "Match"},
            {"maxPlayers", 2},
            {"isPrivate", isPrivate},
            {"data",
             {{"j", {{"value", joinCode}, {"visibility", "member"}}},
              {"v", {{"value", version}, {"visibility", "public"}, {"index", "S1"}}}}}};
}

// Asks for one unlocked lobby with the same version and exactly one open slot, which fits a lobby
// for two with one place taken. The values are strings, numbers included.
json MatchQuery(const std::string& version) {
    return {{"count", 1},
            {"filters",
             {{{"field", "availableSlots"}, {"op", "EQ"}, {"value", "1"}},
              {{"field", "isLocked"}, {"op", "EQ"}, {"value", "0"}},
              {{"field", "S1"}, {"op", "EQ"}, {"value", version}}}}};
}

// ioc is declared before ws because ws is built from it, and members are destroyed in reverse
// order, so the stream goes first.
struct RelayClient::Impl {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
};

RelayClient::RelayClient() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
RelayClient::~RelayClient() = default;

// Opens the socket, upgrades it to a WebSocket and waits for the relay's Hello, whose payload
// becomes the nonce for later binds. host must be a literal address, since make_address throws for
// a name and the result is then false. Nothing clears closed_ again, so each connection needs its
// own client.
bool RelayClient::Connect(const std::string& host, int port, const std::string& origin) {
    try {
        impl_->ws.next_layer().connect(
            tcp::endpoint(net::ip::make_address(host), static_cast<unsigned short>(port)));
        impl_->ws.next_layer().set_option(tcp::no_delay(true));
        SetTimeout(impl_->ws.next_layer().native_handle(), 10s);
        // The decorator changes the upgrade request, so it must be installed before the handshake.
        // Without an origin no such header is sent, as with a client that is not a browser.
        if (!origin.empty()) {
            impl_->ws.set_option(websocket::stream_base::decorator(
                [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
        }
        // Host with the port, as browsers send it.
        impl_->ws.handshake(host + ":" + std::to_string(port), "/relay");
        impl_->ws.binary(true);
        auto hello = Read(5s);
        if (!hello || hello->type != FrameType::Hello) {
            return false;
        }
        nonce_.assign(hello->payload.begin(), hello->payload.end());
        return true;
    } catch (const std::exception&) {
        closed_ = true;
        return false;
    }
}

// Needs a successful Connect first, because the proof covers this connection's nonce. The parts
// are passed separately, so a test can combine a wrong key or altered data with a real allocation.
void RelayClient::SendBind(const Bytes& allocationId, const Bytes& connectionData, const Bytes& key) {
    SendRaw(EncodeBind(allocationId, connectionData,
                       Protocol::BindProof(key, nonce_, allocationId, connectionData)));
}

// Takes the whole path from an allocation to a bound connection and returns the number the relay
// assigned. Any other reply gives no value, and if it was an Error frame, Read has kept it in
// lastError_.
std::optional<std::uint32_t> RelayClient::ConnectAndBind(const json& allocation) {
    const auto& relay = allocation["relayServer"];
    if (!Connect(relay["host"], relay["port"])) {
        return std::nullopt;
    }
    auto id = Base64Decode(allocation["allocationIdBytes"].get<std::string>());
    auto key = Base64Decode(allocation["key"].get<std::string>());
    auto data = Base64Decode(allocation["connectionData"].get<std::string>());
    SendBind(*id, *data, *key);
    auto frame = Read(5s);
    if (!frame || frame->type != FrameType::Bound) {
        return std::nullopt;
    }
    return frame->connection;
}

// Builds the same frame ConnectAndBind sends but leaves the sending to the caller, for example
// through SendTogether. It is valid only for this client's current connection, whose nonce it
// contains.
std::string RelayClient::BindFrameFor(const json& allocation) const {
    auto id = Base64Decode(allocation["allocationIdBytes"].get<std::string>());
    auto key = Base64Decode(allocation["key"].get<std::string>());
    auto data = Base64Decode(allocation["connectionData"].get<std::string>());
    return EncodeBind(*id, *data, Protocol::BindProof(*key, nonce_, *id, *data));
}

// Puts all the frames into one write on the TCP socket beneath the WebSocket, so a test can have
// the relay receive a bind and the data after it at once. Each frame may hold at most 65535 bytes,
// since the 64-bit length form is not written.
void RelayClient::SendTogether(const std::vector<std::string>& frames) {
    // Masked binary frames, written by hand: a WebSocket writes each message on its own.
    const unsigned char mask[4] = {0x5a, 0x17, 0xc3, 0x08};
    std::string bytes;
    for (const auto& frame : frames) {
        // 0x82 marks a final binary frame. In the next byte, 0x80 says the payload is masked and
        // the low seven bits hold the length; 126 there means two length bytes follow, high byte
        // first, so 300 is written as 0x01 0x2C.
        bytes.push_back(static_cast<char>(0x82));
        if (frame.size() < 126) {
            bytes.push_back(static_cast<char>(0x80 | frame.size()));
        } else {
            bytes.push_back(static_cast<char>(0x80 | 126));
            bytes.push_back(static_cast<char>(frame.size() >> 8));
            bytes.push_back(static_cast<char>(frame.size() & 0xff));
        }
        bytes.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // The mask position starts again at 0 for each frame, as the receiver unmasks each one
            // separately.
            bytes.push_back(static_cast<char>(frame[i] ^ static_cast<char>(mask[i % 4])));
        }
    }
    beast::error_code ec;
    net::write(impl_->ws.next_layer(), net::buffer(bytes), ec);
    if (ec) {
        failure_ = "write: " + ec.message();
        closed_ = true;
    }
}

void RelayClient::SendData(std::uint32_t to, const std::string& payload) {
    SendRaw(EncodeData(to, payload));
}

void RelayClient::SendRaw(const std::string& frame, bool binary) {
    beast::error_code ec;
    impl_->ws.binary(binary);
    impl_->ws.write(net::buffer(frame), ec);
    // The message type stays set on the stream, so it goes back to binary after a text message and
    // later sends are not affected.
    impl_->ws.binary(true);
    if (ec) {
        failure_ = "write: " + ec.message();
        closed_ = true;
    }
}

// No value means either that the connection is finished, with closed_ set, or that the message did
// not decode, with closed_ left as it was. Any failed read finishes the connection for this
// client, and later calls return at once.
std::optional<ServerFrame> RelayClient::Read(std::chrono::milliseconds timeout) {
    if (closed_) {
        return std::nullopt;
    }
    SetTimeout(impl_->ws.next_layer().native_handle(), timeout);
    beast::flat_buffer buffer;
    beast::error_code ec;
    impl_->ws.read(buffer, ec);
    if (ec) {
        // The close frame's code is kept even when the teardown after it fails.
        closeCode_ = impl_->ws.reason().code;
        failure_ = "read: " + ec.message();
        closed_ = true;
        return std::nullopt;
    }
    auto data = buffer.cdata();
    auto frame = DecodeServerFrame(static_cast<const std::uint8_t*>(data.data()), data.size());
    if (frame && frame->type == FrameType::Error) {
        lastError_ = *frame;
    }
    return frame;
}

// Drops frames of other types until the wanted one arrives, so their order relative to it is lost.
// A dropped Error frame can still be found in lastError_. The timeout covers the whole wait, with
// each Read given only what is left of it.
std::optional<ServerFrame> RelayClient::ReadUntil(FrameType type, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so 0.4 ms becomes 0, and a zero socket
        // timeout would mean no limit. Hence at least 1 ms.
        auto f = Read(std::max(left, std::chrono::milliseconds(1)));
        if (!f) {
            return std::nullopt;
        }
        if (f->type == type) {
            return f;
        }
    }
    return std::nullopt;
}

// Sends a close frame past the WebSocket object and does not wait for the reply, unlike Close.
// closed_ stays unset, and the relay's answer can be watched with ReadRawUntilCloseFrame.
void RelayClient::SendCloseFrameOnly(std::uint16_t code) {
    // A client's frames are masked; the mask is arbitrary.
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    // 0x88 is a final close frame and 0x82 a masked payload of two bytes, the code with its high
    // byte first. Code 1000 is 0x03E8, which the mask turns into 0x11 0xDC.
    unsigned char frame[8] = {0x88,
                              0x82,
                              mask[0],
                              mask[1],
                              mask[2],
                              mask[3],
                              static_cast<unsigned char>((code >> 8) ^ mask[0]),
                              static_cast<unsigned char>((code & 0xff) ^ mask[1])};
    beast::error_code ec;
    net::write(impl_->ws.next_layer(), net::buffer(frame, sizeof frame), ec);
    if (ec) {
        failure_ = "write: " + ec.message();
    }
}

// Walks the frames on the raw socket, so the WebSocket object neither answers nor hides them.
// Returns true at the first close frame, whatever its code, and false when the deadline has passed
// or a read fails.
bool RelayClient::ReadRawUntilCloseFrame(std::chrono::milliseconds timeout) {
    auto& socket = impl_->ws.next_layer();
    SetTimeout(socket.native_handle(), timeout);
    std::string bytes;
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The relay's frames are unmasked: a two-byte head, a 16- or 64-bit length, the payload.
        std::size_t at = 0;
        // at is the start of the first frame not yet stepped over. A frame that has only partly
        // arrived ends this loop, and its bytes stay for the next round.
        while (bytes.size() >= at + 2) {
            auto opcode = static_cast<unsigned char>(bytes[at]) & 0x0f;
            std::size_t length = static_cast<unsigned char>(bytes[at + 1]) & 0x7f;
            std::size_t head = 2;
            if (length >= 126) {
                std::size_t extra = length == 126 ? 2 : 8;
                if (bytes.size() < at + 2 + extra) {
                    break;
                }
                length = 0;
                for (std::size_t i = 0; i < extra; ++i) {
                    // Builds the length from its high byte down: 0x01 0x2C gives 1 * 256 + 44 =
                    // 300, behind a head of 4 bytes.
                    length = length << 8 | static_cast<unsigned char>(bytes[at + 2 + i]);
                }
                head += extra;
            }
            // Checked before the payload has to be complete, so the head of a close frame is
            // enough.
            if (opcode == 0x8) {
                return true;
            }
            if (bytes.size() < at + head + length) {
                break;
            }
            at += head + length;
        }
        bytes.erase(0, at);
        // The deadline is checked after the parsing, so a close frame that has already arrived
        // still counts.
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        char chunk[4096];
        beast::error_code ec;
        std::size_t n = socket.read_some(net::buffer(chunk), ec);
        if (ec) {
            failure_ = "read: " + ec.message();
            return false;
        }
        bytes.append(chunk, n);
    }
}

// Performs the closing handshake and ignores its error, as the peer may already be gone. Later
// reads return no value.
void RelayClient::Close() {
    beast::error_code ec;
    impl_->ws.close(websocket::close_code::normal, ec);
    closed_ = true;
}

}  // namespace ds::test
