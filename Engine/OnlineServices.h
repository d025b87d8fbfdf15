// Where the components find the networking layer, the relay transport and the service clients.
// The app fills one OnlineServices with its platform's implementations (or tests with fakes) and
// makes it current; a member left empty is an object that does not exist (the networking layer
// destroyed, no transport in the scene). Main thread only.
#pragma once

#include <memory>

#include "Engine/NetworkLayer.h"
#include "Engine/RelayTransport.h"
#include "Engine/ServiceClients.h"
#include "Engine/Task.h"

namespace Engine {

class Scheduler;

struct OnlineServices {
    std::shared_ptr<NetworkLayer> network;
    std::shared_ptr<RelayTransport> transport;
    std::shared_ptr<ServicesCore> core;
    std::shared_ptr<AuthenticationClient> authentication;
    std::shared_ptr<LobbyClient> lobbies;
    std::shared_ptr<RelayAllocationClient> relay;
    // The clock of the service loops' waits (the runtime's scheduler).
    Scheduler* scheduler = nullptr;

    // The current set; none until the app sets one.
    static OnlineServices* Current();
    static void SetCurrent(OnlineServices* services);
};

// A wait that the scheduler dropped (the app is ending).
class WaitDropped : public OperationError {
  public:
    using OperationError::OperationError;
};

// Completes after `seconds` of the scheduler's clock; a task, so that service loops can wait
// between calls. Fails when there is no scheduler, and with WaitDropped when the app ends first.
Task<void> DelaySeconds(Scheduler* scheduler, double seconds);

}  // namespace Engine
