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

#include "FaultProxy.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

bool Range(const char* text, FaultProxy::Millis* lo, FaultProxy::Millis* hi) {
    char* end = nullptr;
    long a = std::strtol(text, &end, 10);
    if (end == text || *end != '-') {
        return false;
    }
    const char* second = end + 1;
    long b = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || a < 0 || b < a) {
        return false;
    }
    *lo = FaultProxy::Millis(a);
    *hi = FaultProxy::Millis(b);
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: double-six-proxy --target PORT [--listen PORT] [--random-drops SEED]\n"
                 "                        [--gap MIN-MAX] [--outage MIN-MAX] [--stall-share S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long target = 0, listen = 0;
    bool random = false;
    FaultProxy::RandomDrops drops;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            return Usage();
        }
        ++i;
        if (a == "--target") {
            target = std::strtol(v, nullptr, 10);
        } else if (a == "--listen") {
            listen = std::strtol(v, nullptr, 10);
        } else if (a == "--random-drops") {
            random = true;
            drops.seed = std::strtoull(v, nullptr, 10);
        } else if (a == "--gap") {
            if (!Range(v, &drops.minGap, &drops.maxGap)) {
                return Usage();
            }
        } else if (a == "--outage") {
            if (!Range(v, &drops.minOutage, &drops.maxOutage)) {
                return Usage();
            }
        } else if (a == "--stall-share") {
            drops.stallShare = std::strtod(v, nullptr);
        } else {
            return Usage();
        }
    }
    if (target <= 0 || target > 65535 || listen < 0 || listen > 65535) {
        return Usage();
    }
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    FaultProxy::Proxy proxy(static_cast<std::uint16_t>(target), static_cast<std::uint16_t>(listen));
    std::printf("double-six-proxy listening on 127.0.0.1:%u\n", proxy.Port());
    std::fflush(stdout);
    if (random) {
        proxy.StartRandomDrops(drops);
    }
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
