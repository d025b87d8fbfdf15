#include "Scripts/AuthenticationService.h"

#include "Engine/OnlineServices.h"
#include "Scripts/MyNetworkManagerBase.h"

std::string Authentication::playerId_;

Engine::Task<void> Authentication::Login(MyNetworkManagerBase* netManager) {
    Engine::OnlineServices* s = Engine::OnlineServices::Current();
    if (!s || !s->core || !s->authentication) {
        throw Engine::OperationError("the online services are not available in this build");
    }
    if (s->core->GetState() == Engine::ServicesCore::State::Uninitialized) {
        co_await s->core->InitializeAsync();
    }
    if (!s->authentication->IsSignedIn()) {
        co_await s->authentication->SignInAnonymouslyAsync();
        playerId_ = s->authentication->PlayerId();
    }
    if (netManager && MyNetworkManagerBase::StillExists(netManager)) {
        netManager->StartProcess(netManager->isLan, netManager->code, true);
    }
}
