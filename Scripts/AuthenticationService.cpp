/*
 * Starts the online services and signs the player in anonymously, as coroutines. Login does the
 * work and throws on failure; WaitForSignIn wraps it and turns a standard exception into text.
 * Overlapping logins share one sign-in through signingIn_ and waiting_.
 */
#include "Scripts/AuthenticationService.h"

#include "Engine/OnlineServices.h"
#include "Scripts/MyNetworkManagerBase.h"

std::string Authentication::playerId_;
bool Authentication::signingIn_ = false;
std::vector<Engine::Completion<bool>> Authentication::waiting_;

Engine::Task<std::string> Authentication::WaitForSignIn() {
    Engine::OnlineServices* s = Engine::OnlineServices::Current();
    // Missing services also give an empty text, so empty alone does not prove that a player is
    // signed in.
    if (!s || !s->core || !s->authentication || s->authentication->IsSignedIn()) {
        co_return std::string();
    }
    std::string failure;
    try {
        co_await Login(nullptr);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    co_return failure;
}

Engine::Task<void> Authentication::Login(MyNetworkManagerBase* netManager) {
    Engine::OnlineServices* s = Engine::OnlineServices::Current();
    if (!s || !s->core || !s->authentication) {
        throw Engine::OperationError("the online services are not available in this build");
    }
    if (s->core->GetState() == Engine::ServicesCore::State::Uninitialized) {
        co_await s->core->InitializeAsync();
    }
    if (!s->authentication->IsSignedIn()) {
        if (signingIn_) {
            Engine::Completion<bool> done;
            waiting_.push_back(done);
            co_await done;  // the sign-in under way; its failure is this login's too
        } else {
            signingIn_ = true;
            // Held until the flag is reset and the waiters are settled; thrown straight on, it
            // would leave signingIn_ true and later logins waiting.
            std::exception_ptr failure;
            try {
                co_await s->authentication->SignInAnonymouslyAsync();
            } catch (...) {
                failure = std::current_exception();
            }
            signingIn_ = false;
            // Taken out first, so a login joining waiting_ during the loop cannot disturb it.
            auto waiting = std::move(waiting_);
            waiting_.clear();
            for (auto& w : waiting) {
                if (failure) {
                    w.SetError(failure);
                } else {
                    w.SetResult(true);
                }
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
        playerId_ = s->authentication->PlayerId();
    }
    // Tested after the awaits, since the manager may go while this coroutine is suspended.
    if (netManager && MyNetworkManagerBase::StillExists(netManager)) {
        netManager->StartProcess(netManager->isLan, netManager->code, true);
    }
}
