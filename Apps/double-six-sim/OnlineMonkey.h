// The online lifecycle monkey: one device plays private matches one after another against a
// monkey on the other device, pressing Back and pausing the app at random moments (link drops come
// from a fault proxy between the devices and the services). After every match it starts a local
// game, whose first tap on an offered tile must be taken, and no match may stall to its timeout.
#pragma once

#include <string>

#include "Apps/double-six-sim/OnlineSim.h"

namespace Sim {

struct MonkeyOptions {
    std::string services;
    bool host = true;      // hosts every match; otherwise joins the host's latest code
    std::string codeFile;  // the host writes each match's join code here, the joiner reads it
    long matches = 10;
    uint64_t seed = 1;
    int speed = 20;
    double matchSeconds = 20;        // wall clock after which a match counts as stalled
    double mischiefPerSecond = 0.5;  // Back or a pause, per second of wall clock
};

struct MonkeySummary {
    long matches = 0, started = 0, finished = 0, endedBySession = 0, leftByBack = 0;
    long backs = 0, pauses = 0, stalls = 0, tapFailures = 0;
};

// Prints one summary line; 0 when no match stalled and every local game took its first tap.
int RunMonkey(const MonkeyOptions& options, const OnlineBackendFactory& backend);

}  // namespace Sim
