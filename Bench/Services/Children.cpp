/*
 * Starts child programs with fork and exec and keeps their process ids in a fixed table of
 * atomics, where 0 marks a free slot. Spawn enters a pid, Stop and Reaped clear it once the child
 * has been waited for, and StopAll and the signal handler both walk the table to send SIGTERM. An
 * interrupt reaches the children only after StopChildrenOnSignals has been called. For programs
 * that do not report their port, FreePort picks one beforehand and WaitForPort polls Answers until
 * something listens there.
 */
#include "Children.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Tests/Support/ChildProcess.h"

namespace ds::bench {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The children still running, in slots a signal handler may read.
std::atomic<int> gChildren[64];

// A slot is claimed only if it still holds 0. `none` is set anew for each slot because a failed
// exchange overwrites it with the slot's value.
void Adopt(int pid) {
    for (auto& c : gChildren) {
        int none = 0;
        if (pid > 0 && c.compare_exchange_strong(none, pid)) {
            return;
        }
    }
}

extern "C" void StopChildrenAndLeave(int sig) {
    for (auto& c : gChildren) {
        if (int pid = c.load(); pid > 0) {
            kill(pid, SIGTERM);
        }
    }
    // With the default action back, raising the signal again ends the process by that signal, and
    // its parent sees it so.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The pointers lead into the strings of `args`, which must outlive the result.
std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

int Spawn(const std::vector<std::string>& args, int* port, const std::vector<int>& cpus) {
    int out[2] = {-1, -1};
    if (port != nullptr && pipe(out) != 0) {
        return -1;
    }
    auto argv = Argv(args);  // before the fork: the child only calls what is safe there
    int pid = fork();
    if (pid == 0) {
        PinTo(cpus);
        // The children's own lines would drown the figures.
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(port != nullptr ? out[1] : devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        if (port != nullptr) {
            close(out[0]);
        }
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    if (pid < 0) {
        return -1;
    }
    Adopt(pid);
    if (port != nullptr) {
        // While the parent held this write end, a child that died without printing would leave the
        // read below waiting forever.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        close(out[0]);
        auto colon = line.rfind(':');
        *port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    }
    return pid;
}

void Reaped(int pid) {
    for (auto& c : gChildren) {
        int p = pid;
        c.compare_exchange_strong(p, 0);
    }
}

void Stop(int pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        Reaped(pid);
    }
}

void StopAll() {
    for (auto& c : gChildren) {
        if (int pid = c.load(); pid > 0) {
            kill(pid, SIGTERM);
        }
    }
    // All were signalled above, so they shut down side by side while this loop waits for each in
    // turn.
    for (auto& c : gChildren) {
        Stop(c.load());
    }
}

void StopChildrenOnSignals() {
    signal(SIGINT, StopChildrenAndLeave);
    signal(SIGTERM, StopChildrenAndLeave);
}

std::string RunAndRead(const std::vector<std::string>& args) {
    return TestSupport::RunAndRead(args);
}

int FreePort() {
    net::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

bool Answers(int port) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    return !ec;
}

bool WaitForPort(int port, int ms) {
    for (int waited = 0;; waited += 25) {
        if (Answers(port)) {
            return true;
        }
        // Checked after the attempt, so 0 ms still tries once.
        if (waited >= ms) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

bool PinTo(const std::vector<int>& cpus) {
    if (cpus.empty()) {
        return true;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) {
        CPU_SET(c, &set);
    }
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace ds::bench
