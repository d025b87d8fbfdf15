// The game's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace App {

struct Capture {
    double time = 0;     // game seconds since start-up
    std::string moment;  // or the first frame of this moment (see Moments.h); empty: by time
    std::string file;
};

struct Options {
    enum class Autoplay { off, one, two, host, join, open };
    Autoplay autoplay = Autoplay::off;
    std::string joinCode;  // --autoplay join:CODE
    std::string services;  // empty: the address in the build's settings
    std::string caFile;    // certificates trusted for https and wss beside the system's; empty: none
    double timeScale = 1;
    double fixedStep = 0;           // game seconds per frame whatever the real time; 0: real time
    std::vector<Capture> captures;  // in order of time
    int width = 1280, height = 720;
    float density = 0;     // screen pixels per CSS pixel; 0: the display's
    std::string language;  // empty: the system's
    uint64_t seed = 0;     // 0: from the clock
    bool help = false;
    bool version = false;
};

// Reads argv into `options`; false with one line in `error` for a malformed command line.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string* error);

extern const char* const kUsage;

}  // namespace App
