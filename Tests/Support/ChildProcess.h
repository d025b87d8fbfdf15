// The end-to-end tests' child processes (services, sims, windows): each one's standard output and
// error go to files in the test's folder, and one still running at the end is killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program (args[0], a path) with its arguments and returns what it wrote on standard
// output; standard input and error are /dev/null. Empty when it cannot be started.
inline std::string RunAndRead(const std::vector<std::string>& args) {
    int out[2];
    if (args.empty() || pipe(out) != 0) {
        return "";
    }
    // Made before the fork: in a process with threads the child may only call what is safe there.
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    if (pid < 0) {
        close(out[0]);
        return text;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

class Process {
  public:
    // `env`: NAME=VALUE entries added to this process's environment.
    Process(const std::vector<std::string>& args, const std::filesystem::path& dir, const std::string& name,
            const std::vector<std::string>& env = {})
        : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv, envp;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        for (char** e = environ; *e; ++e) {
            envp.push_back(*e);
        }
        for (const auto& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    // Waits for the exit; its status (128 + the signal when killed), or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!exited_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    std::string Out() const { return ReadFile(out_); }
    std::string Err() const { return ReadFile(err_); }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::filesystem::path out_, err_;
};

// Waits until `cond` holds (checked every 10 ms) or `limit` passes; whether it held.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The 6-character code a hosting device prints after "join code: ", once it has; empty if it has
// not within `limit`.
inline std::string PrintedJoinCode(const Process& host, std::chrono::milliseconds limit) {
    std::string code;
    WaitFor(
        [&] {
            const std::string out = host.Out();
            const size_t at = out.find("join code: ");
            if (at == std::string::npos || out.size() < at + 17) {
                return false;
            }
            code = out.substr(at + 11, 6);
            return true;
        },
        limit);
    return code;
}

}  // namespace TestSupport
