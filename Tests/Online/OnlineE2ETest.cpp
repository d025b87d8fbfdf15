// Whole online matches between two double-six-sim processes through a real double-six-services
// on loopback: by code and public, to the end with the same choices and winner on both sides; an
// emoji each way; the joiner leaving by Back or killed; the services stopping at three moments.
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

#include "Tests/Support/ChildProcess.h"

namespace {

using TestSupport::Process;
using TestSupport::WaitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Defaulted equality compares player, phase and tile together, which lets ExpectSameGame compare
// two whole vectors of choices with one ==.
struct Choice {
    int player;
    std::string phase;
    int tile;
    bool operator==(const Choice&) const = default;
};

struct Trace {
    std::vector<Choice> choices;
    // Stays -1 when the trace has no "finished" line; ExpectSameGame asks for 0 or more, so two
    // unfinished games with equal winners do not pass.
    int winner = -1;
    std::vector<std::pair<int, int>> emojis;  // player, display
};

// Reads the whole file afresh on each call, one JSON object a line, so it can be polled while a
// sim still writes. A file that does not exist yet gives an empty trace, and events of other kinds
// are passed over.
Trace ReadTrace(const fs::path& p) {
    Trace t;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions turned off a line that is no whole JSON comes back as discarded. A last
        // line caught half written is thus skipped, and a later poll reads it complete.
        nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_discarded()) {
            continue;
        }
        if (e["ev"] == "select") {
            t.choices.push_back({e["player"], e["phase"], e["tile"]});
        } else if (e["ev"] == "finished") {
            t.winner = e["winner"];
        } else if (e["ev"] == "emoji") {
            t.emojis.push_back({e["player"], e["shown"]});
        }
    }
    return t;
}

class OnlineMatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's directory; anything left under the same name is removed before use.
        dir_ = fs::temp_directory_path() / ("ds-online-e2e-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "state");
        StartServices();
    }
    void TearDown() override {
        // The sims go before the services they are connected to.
        sims_.clear();
        services_.reset();
        // After a failure the directory stays, with the traces to look into.
        if (!HasFailure()) {
            fs::remove_all(dir_);
        }
    }
    void StartServices() {
        // Port 0 lets the system choose a free port, so the real one is known only from the
        // "listening on" line that is awaited below.
        services_ = std::make_unique<Process>(
            std::vector<std::string>{DS_SERVICES_BIN, "--port", "0", "--bind", "127.0.0.1", "--state-dir",
                                     (dir_ / "state").string(), "--relay-resume-window", "2",
                                     "--no-request-log"},
            dir_, "services");
        // A fatal failure here returns from this helper only, but as SetUp calls it last,
        // GoogleTest then skips the test's body.
        ASSERT_TRUE(services_->Started());
        ASSERT_TRUE(WaitFor([&] { return services_->Out().find("listening on") != std::string::npos; }, 10s));
        const std::string out = services_->Out();
        const size_t colon = out.rfind(':');
        url_ = "http://127.0.0.1:" + std::to_string(std::stoi(out.substr(colon + 1)));
    }
    // Returns once the process has ended or 10 s are over, so what a test does next meets services
    // that are gone, not ones still closing.
    void StopServices() {
        services_->Signal(SIGTERM);
        EXPECT_EQ(services_->Wait(10s), 0);
    }
    // The name serves three times: as the player's name, as the process's label and as the trace's
    // file name, which Path rebuilds. Two sims of one test therefore need different names.
    Process& Sim(const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args{
            DS_SIM_BIN, "--online", "--services", url_,
            "--name",   name,       "--trace",    (dir_ / (name + ".jsonl")).string(),
            "--speed",  "8",        "--timeout",  "90"};
        args.insert(args.end(), extra.begin(), extra.end());
        sims_.push_back(std::make_unique<Process>(args, dir_, name));
        // The reference stays good when a later sim makes the vector grow, because the vector
        // moves the pointers and not the processes.
        return *sims_.back();
    }
    std::string JoinCode(Process& host) { return TestSupport::PrintedJoinCode(host, 30s); }
    static bool Waiting(Process& p) {
        return p.Out().find("waiting for another player") != std::string::npos;
    }
    fs::path Path(const std::string& name) const { return dir_ / (name + ".jsonl"); }

    // Both devices saw the same choices in the same order and the same winner.
    void ExpectSameGame(const std::string& a, const std::string& b) {
        const Trace ta = ReadTrace(Path(a)), tb = ReadTrace(Path(b));
        // Two empty or very short traces would be equal too, so a minimum length comes first.
        ASSERT_GE(ta.choices.size(), 15u);
        // The comparison below covers the sizes as well; this one prints both counts when they
        // differ.
        EXPECT_EQ(ta.choices.size(), tb.choices.size());
        EXPECT_TRUE(ta.choices == tb.choices) << "the two devices' choices differ";
        EXPECT_GE(ta.winner, 0);
        EXPECT_EQ(ta.winner, tb.winner);
    }

    fs::path dir_;
    std::string url_;
    std::unique_ptr<Process> services_;
    std::vector<std::unique_ptr<Process>> sims_;
};

TEST_F(OnlineMatch, PrivateMatchByCodeWithAnEmojiEachWay) {
    Process& host = Sim("Ann", {"--private", "--seed", "1", "--emoji-after", "2"});
    // The joiner can start only once the host has printed its code, so the two launches cannot be
    // swapped.
    const std::string code = JoinCode(host);
    ASSERT_EQ(code.size(), 6u) << host.Err();
    Process& joiner = Sim("Ben", {"--code", code, "--seed", "2", "--emoji-after", "2"});
    EXPECT_EQ(host.Wait(100s), 0) << host.Err();
    EXPECT_EQ(joiner.Wait(100s), 0) << joiner.Err();
    // The traces are compared after both processes have ended, when no line is still to be
    // written.
    ExpectSameGame("Ann", "Ben");
    // Each device shows its own emoji on its own display (0) and the other's on the other (1).
    const Trace h = ReadTrace(Path("Ann")), j = ReadTrace(Path("Ben"));
    using P = std::pair<int, int>;
    // Pairs are player, then display. Ann hosts as player 0, so Ben's emoji is {1, 1} in her trace
    // and {1, 0} in his own.
    EXPECT_NE(std::find(h.emojis.begin(), h.emojis.end(), P{0, 0}), h.emojis.end());
    EXPECT_NE(std::find(h.emojis.begin(), h.emojis.end(), P{1, 1}), h.emojis.end());
    EXPECT_NE(std::find(j.emojis.begin(), j.emojis.end(), P{1, 0}), j.emojis.end());
    EXPECT_NE(std::find(j.emojis.begin(), j.emojis.end(), P{0, 1}), j.emojis.end());
}

TEST_F(OnlineMatch, PublicMatch) {
    Process& first = Sim("Ann", {"--seed", "3"});
    // The second sim starts when the first already waits in its lobby, so it has a match to find
    // and the two do not search at the same moment.
    ASSERT_TRUE(WaitFor([&] { return Waiting(first); }, 30s)) << first.Err();
    Process& second = Sim("Ben", {"--seed", "4"});
    EXPECT_EQ(first.Wait(100s), 0) << first.Err();
    EXPECT_EQ(second.Wait(100s), 0) << second.Err();
    ExpectSameGame("Ann", "Ben");
}

// The joiner leaving mid-game, by Back or by its process ending, shows its name and the text of
// "left the game" on the host.
TEST_F(OnlineMatch, JoinerLeavesByBack) {
    Process& host = Sim("Ann", {"--private", "--seed", "5"});
    const std::string code = JoinCode(host);
    ASSERT_EQ(code.size(), 6u) << host.Err();
    Process& joiner = Sim("Ben", {"--code", code, "--seed", "6", "--leave-after", "3"});
    // Status 1 on both sides marks a match that was not played to its end; a finished one gives 0.
    EXPECT_EQ(joiner.Wait(100s), 1) << joiner.Err();
    EXPECT_EQ(host.Wait(60s), 1);
    EXPECT_NE(host.Err().find("Ben left the game"), std::string::npos) << host.Err();
}

TEST_F(OnlineMatch, JoinerKilled) {
    Process& host = Sim("Ann", {"--private", "--seed", "7"});
    const std::string code = JoinCode(host);
    ASSERT_EQ(code.size(), 6u) << host.Err();
    Process& joiner = Sim("Ben", {"--code", code, "--seed", "8"});
    // Ten choices in the joiner's own trace show that the game is running, so the kill cannot fall
    // into the connecting phase.
    ASSERT_TRUE(WaitFor([&] { return ReadTrace(Path("Ben")).choices.size() >= 10; }, 60s)) << joiner.Err();
    // SIGKILL cannot be caught, so the joiner has no chance to say goodbye as it does with Back.
    joiner.Signal(SIGKILL);
    joiner.Wait(10s);
    EXPECT_EQ(host.Wait(60s), 1);
    EXPECT_NE(host.Err().find("Ben left the game"), std::string::npos) << host.Err();
}

// The services stopping: during a public search (waiting in its own lobby), while a private host
// waits for its joiner, and before a joiner's join by code: each gives its text, never a hang.
TEST_F(OnlineMatch, ServicesStopWhilePublicSearchWaits) {
    Process& sim = Sim("Ann", {"--seed", "9"});
    ASSERT_TRUE(WaitFor([&] { return Waiting(sim); }, 30s)) << sim.Err();
    StopServices();
    EXPECT_EQ(sim.Wait(60s), 1);
    EXPECT_NE(sim.Err().find("No internet connection"), std::string::npos) << sim.Err();
}

TEST_F(OnlineMatch, ServicesStopWhilePrivateHostWaits) {
    Process& host = Sim("Ann", {"--private", "--seed", "10"});
    // A printed code shows that the host has its lobby and waits, which is the moment this test
    // needs.
    ASSERT_EQ(JoinCode(host).size(), 6u) << host.Err();
    StopServices();
    EXPECT_EQ(host.Wait(60s), 1);
    EXPECT_NE(host.Err().find("No internet connection"), std::string::npos) << host.Err();
}

TEST_F(OnlineMatch, ServicesStopBeforeJoinByCode) {
    Process& host = Sim("Ann", {"--private", "--seed", "11"});
    const std::string code = JoinCode(host);
    ASSERT_EQ(code.size(), 6u) << host.Err();
    // The code was good when it was given out, so only the stopped services can make the join
    // fail.
    StopServices();
    Process& joiner = Sim("Ben", {"--code", code, "--seed", "12"});
    EXPECT_EQ(joiner.Wait(60s), 1);
    // Services out of reach are no wrong code.
    EXPECT_NE(joiner.Err().find("No internet connection"), std::string::npos) << joiner.Err();
}

TEST_F(OnlineMatch, ServicesUnreachableForAPublicSearch) {
    // SetUp has started the services, so url_ still names a real port, but nothing listens there
    // any more.
    StopServices();
    Process& sim = Sim("Ann", {"--seed", "13"});
    EXPECT_EQ(sim.Wait(60s), 1);
    EXPECT_NE(sim.Err().find("No internet connection"), std::string::npos) << sim.Err();
}

}  // namespace
