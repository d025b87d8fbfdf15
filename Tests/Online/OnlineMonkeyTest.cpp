// The online lifecycle monkey in a CI-sized run: pairs of double-six-sim --online --monkey (a host
// and a joiner each) through the fault proxy, which cuts and stalls relay links at random moments,
// to a double-six-services on loopback. Back and pauses come at random moments on either device.
// After every match each device starts a local game whose first tap must be taken, and no match
// may stall to its timeout; 200 matches or more in all.
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "Tests/Support/ChildProcess.h"

namespace {

using TestSupport::Process;
using TestSupport::WaitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Finds a whole word and reads the number after it: in "matches 20 stalls 0" the name "stalls"
// gives 0. A missing name gives -1, so a sim that printed no summary fails the check for 0 stalls.
long Field(const std::string& summary, const std::string& name) {
    std::istringstream in(summary);
    std::string word;
    while (in >> word) {
        if (word == name) {
            long v = -1;
            in >> v;
            return v;
        }
    }
    return -1;
}

int PortAfterColon(const std::string& out) {
    const size_t colon = out.rfind(':');
    // Without a colon the result is 0; otherwise stoi reads the digits after the last one and
    // stops at the line end.
    return colon == std::string::npos ? 0 : std::stoi(out.substr(colon + 1));
}

TEST(OnlineMonkey, TwoHundredMatchesWithBackPausesAndDropsOnEitherDevice) {
    const fs::path dir = fs::temp_directory_path() / ("ds-monkey-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "state");
    // The proxy's port must be known first: the services announce it as their public address,
    // while the proxy needs the port the services choose. It comes from the process id and lies in
    // 20000 to 39999; id 45678 gives 25678.
    const int proxyPort = 20000 + static_cast<int>(::getpid() % 20000);
    // The limits are set high because all 20 sims come from the one loopback address and play
    // their matches in quick succession.
    Process services({DS_SERVICES_BIN,
                      "--port",
                      "0",
                      "--bind",
                      "127.0.0.1",
                      "--state-dir",
                      (dir / "state").string(),
                      "--no-request-log",
                      "--public-address",
                      "127.0.0.1:" + std::to_string(proxyPort),
                      "--relay-resume-window",
                      "2",
                      "--limit-lobbies",
                      "10000/60",
                      "--limit-allocations",
                      "10000/60",
                      "--limit-joins",
                      "10000/60",
                      "--limit-code-misses",
                      "10000/60"},
                     dir, "services");
    ASSERT_TRUE(services.Started());
    ASSERT_TRUE(WaitFor([&] { return services.Out().find("listening on") != std::string::npos; }, 10s))
        << services.Err();
    const int servicesPort = PortAfterColon(services.Out());
    Process proxy(
        {DS_PROXY_BIN, "--target", std::to_string(servicesPort), "--listen", std::to_string(proxyPort),
         "--random-drops", "7", "--gap", "1500-4000", "--outage", "100-1500", "--stall-share", "0.1"},
        dir, "proxy");
    ASSERT_TRUE(WaitFor([&] { return proxy.Out().find("listening on") != std::string::npos; }, 10s))
        << proxy.Err();

    // The sims get the proxy's port, not the services' own, so their requests pass through the
    // proxy too.
    const std::string url = "http://127.0.0.1:" + std::to_string(proxyPort);
    // Ten pairs of 20 matches make exactly the 200 that the check at the end asks for, so lowering
    // either number fails it.
    constexpr int kPairs = 10;
    constexpr int kMatches = 20;
    std::vector<std::unique_ptr<Process>> sims;
    for (int pair = 0; pair < kPairs; ++pair) {
        // Both sims of a pair get the same file, through which the host's code reaches its joiner.
        const std::string codeFile = (dir / ("code-" + std::to_string(pair))).string();
        // The host comes first in each pair, which puts hosts at the even places of sims; the
        // counting below relies on it.
        for (bool host : {true, false}) {
            // Each sim has a seed of its own, from 100 to 119: pair 3 gives 106 to its host and
            // 107 to its joiner.
            std::vector<std::string> args{DS_SIM_BIN,    "--online",
                                          "--services",  url,
                                          "--monkey",    std::to_string(kMatches),
                                          "--code-file", codeFile,
                                          "--seed",      std::to_string(100 + 2 * pair + (host ? 0 : 1)),
                                          "--speed",     "20"};
            if (host) {
                args.push_back("--private");
            }
            sims.push_back(
                std::make_unique<Process>(args, dir, (host ? "host-" : "joiner-") + std::to_string(pair)));
        }
    }
    long hosted = 0, finished = 0, backs = 0, pauses = 0;
    for (size_t i = 0; i < sims.size(); ++i) {
        Process& p = *sims[i];
        // All sims are already running side by side, so waiting for them in turn costs little more
        // than the slowest one.
        const int rc = p.Wait(300s);
        const std::string out = p.Out();
        // These checks do not stop the test, so the other sims are still awaited and their
        // summaries printed.
        EXPECT_EQ(rc, 0) << out << p.Err();
        EXPECT_EQ(Field(out, "stalls"), 0) << out << p.Err();
        EXPECT_EQ(Field(out, "tapFailures"), 0) << out << p.Err();
        // Both devices of a pair report the same matches, so only the hosts' are counted.
        if (i % 2 == 0) {
            // Field's -1 for a missing number must not lower the sum.
            hosted += std::max(0L, Field(out, "matches"));
        }
        finished += std::max(0L, Field(out, "finished"));
        backs += std::max(0L, Field(out, "backs"));
        pauses += std::max(0L, Field(out, "pauses"));
        std::fprintf(stderr, "%s", out.c_str());
    }
    EXPECT_GE(hosted, 200);
    // Without a single Back or pause the run would have passed without trying what it is for.
    EXPECT_GT(backs, 0);
    EXPECT_GT(pauses, 0);
    proxy.Signal(SIGTERM);
    proxy.Wait(10s);
    services.Signal(SIGTERM);
    services.Wait(10s);
    // The directory with the processes' files is kept when a check has failed.
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(dir);
    }
}

}  // namespace
