// One device of an online match, headless, on the wall clock: the menu's online Play as a player
// makes it, the same bot and trace as offline games, and the session's real waits at their pace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Engine/OnlineServices.h"
#include "Engine/Runtime.h"

namespace Sim {

struct OnlineOptions {
    std::string services;  // the services' address, "http://HOST:PORT"
    std::string name;      // the player's name; empty: none stored
    bool isPrivate = false;
    std::string code;  // join a private match by this code
    uint64_t seed = 1;
    std::string tracePath;
    double timeoutSeconds = 600;  // the whole run, wall clock
    // Test hooks: press Back after this many own choices (-1: never); choose an emoji after this
    // many own choices (-1: never).
    long leaveAfter = -1;
    long emojiAfter = -1;
    // Frames of game time per frame of wall clock (tests: whole games in seconds); the service
    // loops' waits shorten with it, the network does not.
    int speed = 1;
};

// Makes the online services for `runtime` from the services' address; null with `error` set when
// it cannot. The object returned owns them and is kept until the run ends.
using OnlineBackendFactory =
    std::function<std::shared_ptr<void>(Engine::Runtime& runtime, const std::string& address,
                                        Engine::OnlineServices& services, std::string& error)>;

// Plays one game of a match. Returns 0 after the game's end, 1 with the text shown (written to
// stderr) when the match fails, 2 when it cannot start.
int RunOnline(const OnlineOptions& options, const OnlineBackendFactory& backend);

}  // namespace Sim
