// double-six-proxy: forwards 127.0.0.1:LISTEN to 127.0.0.1:TARGET (a double-six-services) and, with
// --random-drops, cuts or stalls relay links at random moments. Start the services with
// --public-address 127.0.0.1:LISTEN so that relay links pass through it too.
//
//   double-six-proxy --target PORT [--listen PORT] [--random-drops SEED] [--gap MIN-MAX]
//                    [--outage MIN-MAX] [--stall-share 0.3]      (times in milliseconds)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Apps/command-line/CommandLine.h"
#include "FaultProxy.h"

namespace {

// Set by the signal handlers and polled by the loop in main. volatile sig_atomic_t is a type that
// a handler may write while the main thread reads it.
volatile std::sig_atomic_t g_stop = 0;

// Reads MIN-MAX with two strtol calls, the second starting just past the '-' where the first
// stopped. "2000-6000" gives 2000 and 6000, while "2000", "2000-", "5-3" and "1-2x" are refused.
// The outputs are written only once both numbers have passed, so a refused text leaves the
// defaults as they were.
bool Range(const char* text, FaultProxy::Millis* lo, FaultProxy::Millis* hi) {
    char* end = nullptr;
    long a = std::strtol(text, &end, 10);
    if (end == text || *end != '-') {
        return false;
    }
    const char* second = end + 1;
    long b = std::strtol(second, &end, 10);
    // A signed number gets this far, since strtol takes the sign: "-5-10" fails on a < 0, and
    // "5--3" fails on b < a.
    if (end == second || *end != '\0' || a < 0 || b < a) {
        return false;
    }
    *lo = FaultProxy::Millis(a);
    *hi = FaultProxy::Millis(b);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long target = 0, listen = 0;
    bool random = false;
    FaultProxy::RandomDrops drops;
    // The references lead to fields of drops, which must therefore live until Read has run the
    // callbacks. Each callback writes both ends of one range.
    auto range = [](const char* name, const char* help, FaultProxy::Millis& lo, FaultProxy::Millis& hi) {
        return CommandLine::Flag{name, "MIN-MAX", help,
                                 "two whole numbers of milliseconds, MIN-MAX with MIN <= MAX",
                                 [&lo, &hi](const std::string& v) { return Range(v.c_str(), &lo, &hi); }};
    };
    const int exitCode = CommandLine::Read(
        argc, argv, "double-six-proxy",
        "Forwards 127.0.0.1:LISTEN to 127.0.0.1:TARGET (a double-six-services) and, with --random-drops,\n"
        "cuts or stalls relay links at random moments. Start the services with --public-address\n"
        "127.0.0.1:LISTEN so that relay links pass through it too. --target is needed.",
        {
            CommandLine::WholeNumber("--target", "PORT", "the services' port on 127.0.0.1, 1 to 65535",
                                     target, 1, 65535),
            CommandLine::WholeNumber("--listen", "PORT",
                                     "the port to listen on, 0 to 65535 (default 0: any free one)", listen, 0,
                                     65535),
            {"--random-drops", "SEED", "cut or stall relay links at random moments drawn from SEED",
             "a whole number from 0 to 18446744073709551615",
             [&](const std::string& v) {
                 // Giving the option is what turns the faults on, not the value of the seed, so
                 // seed 0 works like the others.
                 random = true;
                 return CommandLine::Unsigned("", "", "", drops.seed).take(v);
             }},
            range("--gap", "milliseconds between two faults (default 2000-6000)", drops.minGap, drops.maxGap),
            range("--outage", "milliseconds a fault lasts (default 1000-15000)", drops.minOutage,
                  drops.maxOutage),
            CommandLine::Number("--stall-share", "S",
                                "the share of faults that stall instead of cut, 0 to 1 (0.3)",
                                drops.stallShare, 0, 1),
        });
    // A negative code means that the program goes on; zero or more is the exit status to end with.
    if (exitCode >= 0) {
        return exitCode;
    }
    // The option accepts 1 to 65535, so a target still at 0 was not given.
    if (target == 0) {
        std::fprintf(stderr, "double-six-proxy: --target PORT is needed: the services' port on 127.0.0.1\n");
        return 2;
    }
    // The handlers do no more than set the flag, because little else is allowed inside a signal
    // handler. The shutdown itself runs on the main thread.
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    // The casts lose nothing: both options were limited to 65535 when they were read.
    FaultProxy::Proxy proxy(static_cast<std::uint16_t>(target), static_cast<std::uint16_t>(listen));
    // Prints the port the proxy reports, since with --listen 0 the number is not known beforehand.
    // The flush lets a program reading through a pipe see the line at once.
    std::printf("double-six-proxy listening on 127.0.0.1:%u\n", proxy.Port());
    std::fflush(stdout);
    if (random) {
        proxy.StartRandomDrops(drops);
    }
    // Polling lets the loop notice a signal within about 100 ms, even if the signal does not cut
    // the sleep short.
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto s = proxy.GetStats();
    std::fprintf(stderr, "double-six-proxy: %llu connections (%llu relay), %llu cuts, %llu stalls\n",
                 static_cast<unsigned long long>(s.connections),
                 static_cast<unsigned long long>(s.relayConnections), static_cast<unsigned long long>(s.cuts),
                 static_cast<unsigned long long>(s.stalls));
    return 0;
}
