// The hosted services' start-up and the anonymous sign-in. A static class. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "Engine/Task.h"

class MyNetworkManagerBase;

class Authentication {
  public:
    Authentication() = delete;

    // The signed-in player's identifier; empty until the first sign-in, then kept for the run.
    static const std::string& PlayerId() { return playerId_; }

    // Initialises the services and signs in anonymously when no player is signed in; then, when
    // `netManager` is given and still exists, restarts its process after the renewed sign-in.
    // A failure of the start-up or the sign-in passes to the caller and restarts nothing.
    static Engine::Task<void> Login(MyNetworkManagerBase* netManager);

    // Returns once a player is signed in: at once when one is, after the sign-in under way, or
    // after a sign-in of its own. A failure is not thrown but returned as its text (empty when
    // none), for the caller to classify as it does its own calls' failures.
    static Engine::Task<std::string> WaitForSignIn();

  private:
    static std::string playerId_;
    // A sign-in under way, and the logins waiting for it: a second anonymous sign-in meanwhile
    // would make a second player, and calls made with the first one's token would then be refused.
    static bool signingIn_;
    static std::vector<Engine::Completion<bool>> waiting_;
};
