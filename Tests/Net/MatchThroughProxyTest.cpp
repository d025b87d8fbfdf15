// Whole online matches between two double-six-sim processes whose every connection, the relay's
// included (the services' --public-address names the proxy), passes through the fault proxy.
// Drops of either side at chosen moments (during the start messages, around an emoji, mid-game)
// change nothing: both traces show the same choices and winner as the same seeds played without
// faults beside them. A drop longer than the relay's window ends the match with the leaving text
// on the device that stayed and the no-connection text on the device that dropped.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FaultProxy.h"
#include "Tests/Support/ChildProcess.h"

namespace {

using TestSupport::Process;
using TestSupport::WaitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Trace {
    std::vector<std::string> choices;  // "player phase tile"
    int winner = -1;
    int emojis = 0;
};

Trace ReadTrace(const fs::path& p) {
    Trace t;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_discarded()) {
            continue;
        }
        if (e["ev"] == "select") {
            t.choices.push_back(e["player"].dump() + " " + e["phase"].dump() + " " + e["tile"].dump());
        } else if (e["ev"] == "finished") {
            t.winner = e["winner"];
        } else if (e["ev"] == "emoji") {
            ++t.emojis;
        }
    }
    return t;
}

class MatchThroughProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ds-net-e2e-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        sims_.clear();
        for (std::unique_ptr<Process>* p : {&services_, &calmServices_}) {
            if (*p) {
                (*p)->Signal(SIGTERM);
                (*p)->Wait(10s);
            }
            p->reset();
        }
        if (!HasFailure()) {
            fs::remove_all(dir_);
        }
    }
    // The services the faulted devices use: their relay allocations name the proxy.
    void StartServices(const std::string& window) {
        services_ = StartOne(window, "services", true);
        ASSERT_TRUE(services_);
        direct_ = PortOf(*services_);
        proxy_.SetTarget(static_cast<std::uint16_t>(direct_));
    }
    // A second instance for the run without faults, so that none of its links (the relay's
    // included) passes through the proxy, and the proxy sees only the faulted match's links.
    void StartCalmServices() {
        calmServices_ = StartOne("20", "calm-services", false);
        ASSERT_TRUE(calmServices_);
        calm_ = PortOf(*calmServices_);
    }
    std::unique_ptr<Process> StartOne(const std::string& window, const std::string& name, bool viaProxy) {
        const fs::path state = dir_ / (name + "-state");
        fs::create_directories(state);
        std::vector<std::string> args{DS_SERVICES_BIN,
                                      "--port",
                                      "0",
                                      "--bind",
                                      "127.0.0.1",
                                      "--state-dir",
                                      state.string(),
                                      "--relay-resume-window",
                                      window,
                                      "--no-request-log"};
        if (viaProxy) {
            args.insert(args.end(), {"--public-address", "127.0.0.1:" + std::to_string(proxy_.Port())});
        }
        auto p = std::make_unique<Process>(args, dir_, name);
        if (!p->Started() ||
            !WaitFor([&] { return p->Out().find("listening on") != std::string::npos; }, 10s)) {
            return nullptr;
        }
        return p;
    }
    static int PortOf(const Process& p) {
        const std::string out = p.Out();
        return std::stoi(out.substr(out.rfind(':') + 1));
    }
    // A device of a match; through the proxy, or straight to the services for the run without faults.
    Process& Sim(const std::string& name, bool throughProxy, std::vector<std::string> extra) {
        std::string url = "http://127.0.0.1:" + std::to_string(throughProxy ? proxy_.Port() : calm_);
        std::vector<std::string> args{
            DS_SIM_BIN, "--online", "--services", url,
            "--name",   name,       "--trace",    (dir_ / (name + ".jsonl")).string(),
            "--speed",  "8",        "--timeout",  "170"};
        args.insert(args.end(), extra.begin(), extra.end());
        sims_.push_back(std::make_unique<Process>(args, dir_, name));
        return *sims_.back();
    }
    std::string JoinCode(Process& host) { return TestSupport::PrintedJoinCode(host, 30s); }
    Trace TraceOf(const std::string& name) const { return ReadTrace(dir_ / (name + ".jsonl")); }
    // The allocations bound through the proxy, in the order they first bound: the host's first
    // (it binds first). A side may hold more than one link of its allocation (a connection that
    // the relay has not yet seen go, beside its replacement), so links are counted by allocation.
    std::vector<std::string> Allocations(std::size_t n) {
        std::vector<std::string> seen;
        WaitFor(
            [&] {
                for (const FaultProxy::RelayLink& link : proxy_.RelayLinks()) {
                    if (std::find(seen.begin(), seen.end(), link.allocation) == seen.end()) {
                        seen.push_back(link.allocation);
                    }
                }
                return seen.size() >= n;
            },
            60s);
        return seen;
    }

    FaultProxy::Proxy proxy_;
    fs::path dir_;
    int direct_ = 0, calm_ = 0;
    std::unique_ptr<Process> services_, calmServices_;
    std::vector<std::unique_ptr<Process>> sims_;
};

// A private match through the proxy beside the same seeds without faults: the joiner is cut
// during the start messages, the host is cut around the emoji, the joiner stalls mid-game.
TEST_F(MatchThroughProxy, APrivateMatchSurvivesDropsOfEitherSide) {
    StartServices("20");
    StartCalmServices();
    Process& calmHost = Sim("CalmAnn", false, {"--private", "--seed", "21", "--emoji-after", "3"});
    Process& host = Sim("Ann", true, {"--private", "--seed", "21", "--emoji-after", "3"});
    const std::string calmCode = JoinCode(calmHost), code = JoinCode(host);
    ASSERT_EQ(code.size(), 6u) << host.Err();
    ASSERT_EQ(calmCode.size(), 6u) << calmHost.Err();
    ASSERT_EQ(Allocations(1).size(), 1u);
    const std::string hostLink = Allocations(1)[0];
    Process& calmJoiner = Sim("CalmBen", false, {"--code", calmCode, "--seed", "22", "--emoji-after", "3"});
    Process& joiner = Sim("Ben", true, {"--code", code, "--seed", "22", "--emoji-after", "3"});
    const std::vector<std::string> allocations = Allocations(2);
    ASSERT_EQ(allocations.size(), 2u);
    const std::string joinerLink = allocations[1];

    // The start messages are under way as soon as both are bound.
    proxy_.Cut(joinerLink, 1500ms);
    ASSERT_TRUE(WaitFor([&] { return TraceOf("Ann").choices.size() >= 3; }, 60s)) << host.Err();
    proxy_.Cut(hostLink, 2000ms);  // the host's emoji goes out about now
    ASSERT_TRUE(WaitFor([&] { return TraceOf("Ann").choices.size() >= 16; }, 60s)) << host.Err();
    proxy_.Stall(joinerLink, 5000ms);

    EXPECT_EQ(host.Wait(180s), 0) << host.Err();
    EXPECT_EQ(joiner.Wait(120s), 0) << joiner.Err();
    EXPECT_EQ(calmHost.Wait(180s), 0) << calmHost.Err();
    EXPECT_EQ(calmJoiner.Wait(120s), 0) << calmJoiner.Err();
    const Trace a = TraceOf("Ann"), b = TraceOf("Ben"), calm = TraceOf("CalmAnn");
    EXPECT_EQ(a.choices, b.choices) << "the two devices' choices differ";
    EXPECT_GE(a.winner, 0);
    EXPECT_EQ(a.winner, b.winner);
    EXPECT_EQ(a.choices, calm.choices) << "the drops changed the game";
    EXPECT_EQ(a.winner, calm.winner);
    // Each device shows its own emoji and the other's, once.
    EXPECT_EQ(a.emojis, 2) << "an emoji was lost or doubled";
    EXPECT_EQ(b.emojis, 2) << "an emoji was lost or doubled";
    EXPECT_EQ(calm.emojis, 2);
    EXPECT_GE(proxy_.GetStats().cuts, 2u);
}

// A public match: the host drops for 3 s mid-game.
TEST_F(MatchThroughProxy, APublicMatchSurvivesADrop) {
    StartServices("20");
    Process& host = Sim("Ann", true, {"--seed", "23"});
    ASSERT_TRUE(
        WaitFor([&] { return host.Out().find("waiting for another player") != std::string::npos; }, 30s))
        << host.Err();
    ASSERT_EQ(Allocations(1).size(), 1u);
    const std::string hostLink = Allocations(1)[0];
    Process& joiner = Sim("Ben", true, {"--seed", "24"});
    ASSERT_TRUE(WaitFor([&] { return TraceOf("Ben").choices.size() >= 8; }, 60s)) << joiner.Err();
    proxy_.Cut(hostLink, 3000ms);
    EXPECT_EQ(host.Wait(180s), 0) << host.Err();
    EXPECT_EQ(joiner.Wait(120s), 0) << joiner.Err();
    const Trace a = TraceOf("Ann"), b = TraceOf("Ben");
    EXPECT_EQ(a.choices, b.choices);
    EXPECT_GE(a.winner, 0);
    EXPECT_EQ(a.winner, b.winner);
}

// Away longer than the window: the host shows that the joiner left, the joiner that it has no
// connection.
TEST_F(MatchThroughProxy, ADropLongerThanTheWindowEndsTheMatchOnBothSides) {
    StartServices("2");
    Process& host = Sim("Ann", true, {"--private", "--seed", "25"});
    const std::string code = JoinCode(host);
    ASSERT_EQ(code.size(), 6u) << host.Err();
    ASSERT_EQ(Allocations(1).size(), 1u);
    const std::string hostLink = Allocations(1)[0];
    Process& joiner = Sim("Ben", true, {"--code", code, "--seed", "26"});
    const std::vector<std::string> allocations = Allocations(2);
    ASSERT_EQ(allocations.size(), 2u);
    const std::string joinerLink = allocations[1];
    ASSERT_TRUE(WaitFor([&] { return TraceOf("Ben").choices.size() >= 8; }, 60s)) << joiner.Err();
    proxy_.Cut(joinerLink, 8000ms);
    EXPECT_EQ(host.Wait(60s), 1) << host.Err();
    EXPECT_NE(host.Err().find("Ben left the game"), std::string::npos) << host.Err();
    EXPECT_EQ(joiner.Wait(60s), 1) << joiner.Err();
    EXPECT_NE(joiner.Err().find("No internet connection"), std::string::npos) << joiner.Err();
}

}  // namespace
