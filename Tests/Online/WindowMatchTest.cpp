// Two game windows (under Xvfb) play a private match through a real double-six-services on
// loopback, each driven by taps through its own event queue: one hosts and prints its join code,
// the other types that code on the keypad; both play to the end and show the same winner.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Tests/Support/ChildProcess.h"

namespace {

using TestSupport::Process;
using TestSupport::WaitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The text after `key` up to the end of its line, or empty.
std::string After(const std::string& out, const std::string& key) {
    const size_t at = out.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const size_t end = out.find('\n', at);
    return end == std::string::npos ? std::string() : out.substr(at + key.size(), end - at - key.size());
}

TEST(WindowMatch, HostAndJoinerByKeypadPlayToTheSameWinner) {
    const fs::path dir = fs::temp_directory_path() / ("ds-window-match-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "state");
    Process services({DS_SERVICES_BIN, "--port", "0", "--bind", "127.0.0.1", "--state-dir",
                      (dir / "state").string(), "--no-request-log"},
                     dir, "services");
    ASSERT_TRUE(services.Started());
    ASSERT_TRUE(WaitFor([&] { return services.Out().find("listening on") != std::string::npos; }, 20s))
        << services.Err();
    const std::string out = services.Out();
    const std::string url = "http://127.0.0.1:" + std::to_string(std::stoi(out.substr(out.rfind(':') + 1)));

    // Each window keeps its settings in its own folder, as two devices would. Small windows and a
    // quick clock: software rendering under the sanitizers is the cost of this test; the match
    // needs the same taps and messages at any size and pace.
    auto window = [&](const std::string& name, const std::string& autoplay, const std::string& seed) {
        fs::create_directories(dir / name);
        return std::make_unique<Process>(
            std::vector<std::string>{DS_WINDOW_BIN, "--autoplay", autoplay, "--services", url, "--time-scale",
                                     "12", "--size", "320x180", "--lang", "en", "--seed", seed},
            dir, name,
            std::vector<std::string>{"XDG_CONFIG_HOME=" + (dir / name).string(), "DS_CONSENT_REGION=US"});
    };
    auto host = window("host", "host", "11");
    ASSERT_TRUE(host->Started());
    std::string code;
    ASSERT_TRUE(WaitFor(
        [&] {
            code = After(host->Out(), "join code: ");
            return !code.empty() || host->Wait(0ms) >= 0;
        },
        40s))
        << host->Err();
    ASSERT_EQ(code.size(), 6u) << host->Out() << host->Err();

    auto joiner = window("joiner", "join:" + code, "12");
    ASSERT_TRUE(joiner->Started());
    const int joinerStatus = joiner->Wait(150s), hostStatus = host->Wait(30s);
    EXPECT_EQ(hostStatus, 0) << host->Out() << host->Err();
    EXPECT_EQ(joinerStatus, 0) << joiner->Out() << joiner->Err();
    const std::string hostWinner = After(host->Out(), "winner "),
                      joinerWinner = After(joiner->Out(), "winner ");
    EXPECT_TRUE(hostWinner == "0" || hostWinner == "1") << host->Out();
    EXPECT_EQ(hostWinner, joinerWinner);
    services.Signal(SIGTERM);
    EXPECT_EQ(services.Wait(10s), 0);
    if (!testing::Test::HasFailure()) {
        fs::remove_all(dir);
    }
}

}  // namespace
