#include "Scripts/MyNetworkManagerBase.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "Engine/Log.h"
#include "Engine/NetBuffer.h"
#include "Engine/OnlineServices.h"
#include "Engine/Runtime.h"
#include "Scripts/AuthenticationService.h"
#include "Scripts/MatchMakingService.h"

using Engine::Task;

namespace {
std::set<const MyNetworkManagerBase*>& LiveManagers() {
    static std::set<const MyNetworkManagerBase*> live;
    return live;
}

// The write buffer of one message: large enough for either variant, and it never grows.
constexpr size_t kMessageBufferCapacity = 1100;
}  // namespace

MyNetworkManagerBase::MyNetworkManagerBase() {
    LiveManagers().insert(this);
}

MyNetworkManagerBase::~MyNetworkManagerBase() {
    LiveManagers().erase(this);
}

// The pointer is only compared, not followed, so one to a destroyed manager may be passed. A later
// manager built at the same address would count as existing.
bool MyNetworkManagerBase::StillExists(const MyNetworkManagerBase* manager) {
    return LiveManagers().count(manager) != 0;
}

Engine::NetworkLayer* MyNetworkManagerBase::NetworkManager() {
    Engine::OnlineServices* s = Engine::OnlineServices::Current();
    return s ? s->network.get() : nullptr;
}

bool MyNetworkManagerBase::IsServer() const {
    Engine::NetworkLayer* net = NetworkManager();
    return net && net->IsServer();
}

// Only the message is lower-cased, so the needle must be given in lower case: "unauthorized" is
// found in "401 Unauthorized", while "Unauthorized" is not.
bool MyNetworkManagerBase::Mentions(const std::string& message, const std::string& needle) {
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(needle) != std::string::npos;
}

void MyNetworkManagerBase::NetworkEvent(NetworkEvents) {}

void MyNetworkManagerBase::Raise(NetworkEvents n) {
    if (eventObserver) {
        eventObserver(n);
    }
    NetworkEvent(n);
}
void MyNetworkManagerBase::OnLevelLoaded() {}
void MyNetworkManagerBase::OnClientDisconnect(uint64_t) {}
void MyNetworkManagerBase::ShowJoinCode(const std::string&) {}
void MyNetworkManagerBase::OnPeerAway(uint64_t, bool) {}
void MyNetworkManagerBase::OnPeerBack(uint64_t) {}
void MyNetworkManagerBase::OnSessionLeft() {}

void MyNetworkManagerBase::OnTransportFailure(const std::string& reason) {
    Engine::Log::Warning("the link to the relay is lost: " + reason);
    OnLobbyLeft();
}

// --- The message channel ---

void MyNetworkManagerBase::SendNetworkMessage(const std::string& msgId, const std::string& msg,
                                              bool sixtyFour) {
    Engine::FastBufferWriter writer(kMessageBufferCapacity);
    // A short text is widened to the long form unchanged: only the cut differs.
    Engine::FixedText text(msg, sixtyFour ? Engine::FixedText::Short : Engine::FixedText::Long);
    writer.WriteText(text);
    Engine::NetworkLayer* net = NetworkManager();
    if (!net) {
        // The exception names the message because a caller that logs it may send several kinds.
        throw Engine::OperationError("message " + msgId + " not sent: no networking layer exists");
    }
    net->SendNamedMessage(msgId, opponentId, writer);
}

std::string MyNetworkManagerBase::GetMsgString(Engine::FastBufferReader& messagePayload, bool sixtyFour) {
    std::string text, why;
    if (!messagePayload.TryReadText(sixtyFour ? Engine::FixedText::Short : Engine::FixedText::Long, text,
                                    &why)) {
        throw Engine::OperationError(why);
    }
    return text;
}

// --- Set-up and destruction ---

void MyNetworkManagerBase::Setup() {
    thisVersionNumber = runtime().versionText;
    // The manager's object lives as long as the app: this engine loads no other scene.
    runtime().sleepTimeout = -1;
    // A build without online services (the offline sim, most tests) has nobody to sign in with.
    if (Engine::OnlineServices::Current()) {
        Engine::Forget(Login());
    }
    if (Engine::NetworkLayer* net = NetworkManager()) {
        // The callbacks capture this, so their ids are kept for OnDestroy to remove them before
        // the manager is gone.
        connectedSub_ =
            net->OnClientConnectedCallback.Subscribe([this](uint64_t id) { OnClientConnected(id); });
        disconnectedSub_ =
            net->OnClientDisconnectCallback.Subscribe([this](uint64_t id) { OnClientDisconnect(id); });
        serverStartedSub_ = net->OnServerStarted.Subscribe([this] { OnServerStarted(); });
        awaySub_ = net->OnPeerAway.Subscribe([this](uint64_t id, bool own) { OnPeerAway(id, own); });
        backSub_ = net->OnPeerBack.Subscribe([this](uint64_t id) { OnPeerBack(id); });
        failureSub_ =
            net->OnTransportFailure.Subscribe([this](const std::string& why) { OnTransportFailure(why); });
        subscribed_ = true;
    }
}

void MyNetworkManagerBase::OnDestroy() {
    Engine::NetworkLayer* net = NetworkManager();
    // Without a layer at Setup the ids are still 0 and belong to no subscription; the flag keeps
    // them from being used.
    if (net && subscribed_) {
        net->OnClientConnectedCallback.Unsubscribe(connectedSub_);
        net->OnClientDisconnectCallback.Unsubscribe(disconnectedSub_);
        net->OnServerStarted.Unsubscribe(serverStartedSub_);
        net->OnPeerAway.Unsubscribe(awaySub_);
        net->OnPeerBack.Unsubscribe(backSub_);
        net->OnTransportFailure.Unsubscribe(failureSub_);
        subscribed_ = false;
    }
    if (net) {
        // Works from the names in the table now: an entry taken out after registration would leave
        // its handler in the layer.
        for (const auto& entry : messageHandlers) {
            net->UnregisterNamedMessageHandler(entry.first);
        }
    }
}

// --- The session ---

void MyNetworkManagerBase::StartProcess(bool isLanArg, const std::string& codeArg, bool reauthenticated) {
    Engine::Forget(StartProcessAsync(isLanArg, codeArg, reauthenticated));
}

void MyNetworkManagerBase::RestartProcessAfterLogin() {
    // Repeats the last request from the stored isLan and code. The true flag keeps the session
    // number and bars a second sign-in if the request fails again.
    StartProcess(isLan, code, true);
}

Task<void> MyNetworkManagerBase::StartProcessAsync(bool isLanArg, std::string codeArg, bool reauthenticated) {
    // Play starts a new session; the restart after a renewed sign-in goes on with the same one,
    // unless the player has left meanwhile.
    if (reauthenticated && !inSession_) {
        Engine::Log::Info("the online session was left before the renewed sign-in finished");
        co_return;
    }
    isLan = isLanArg;
    code = codeArg;
    opponentId = 0;
    if (!reauthenticated) {
        ++session_;
        OnSessionLeft();
    }
    inSession_ = true;
    const uint64_t session = session_;
    if (!reauthenticated) {
        // A call sent before the start-up sign-in has finished would be refused for want of a
        // token: wait for it (or sign in, when it failed), so that one sign-in serves the start.
        const std::string failure = co_await Authentication::WaitForSignIn();
        if (Stale(session)) {
            co_return;
        }
        // Services out of reach for the sign-in are out of reach for the calls after it; any
        // other failure is met again, and classified, by the first call.
        if (Mentions(failure, "destination host")) {
            Engine::Log::Warning(failure);
            Raise(NetworkEvents::NoConnection);
            co_return;
        }
    }

    if (isLanArg) {
        Raise(NetworkEvents::ClearMessage);
        if (codeArg.empty()) {
            Engine::Forget(CreateLobby(isLanArg, reauthenticated));
        } else {
            Engine::Forget(JoinLobby(isLanArg, "", codeArg, reauthenticated));
        }
        co_return;
    }

    std::string failure;
    try {
        Raise(NetworkEvents::Searching);
        std::vector<Engine::Lobby> lobbies = co_await MatchmakingService::GetLobbies(thisVersionNumber);
        if (Stale(session)) {
            co_return;
        }
        if (lobbies.size() == 1) {
            Engine::Forget(JoinLobby(isLanArg, lobbies[0].id, codeArg, reauthenticated));
        } else {
            Engine::Forget(CreateLobby(isLanArg, reauthenticated));
        }
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    Engine::Log::Warning(failure);
    if (Stale(session)) {
        co_return;
    }
    if (Mentions(failure, "destination host")) {
        Raise(NetworkEvents::NoConnection);
    } else if (Mentions(failure, "unauthorized") && !reauthenticated) {
        co_await RenewSignIn(session);
    } else {
        Raise(NetworkEvents::Error);
    }
}

Task<void> MyNetworkManagerBase::RenewSignIn(uint64_t session) {
    std::string failure;
    try {
        co_await Authentication::Login(nullptr);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // A sign-in that ends after its session was left (or after a new Play) restarts nothing: the
    // session on screen now is not the one that asked for it.
    if (Stale(session)) {
        Engine::Log::Info("the online session was left before the renewed sign-in finished");
        co_return;
    }
    if (!failure.empty()) {
        Engine::Log::Warning("the renewed sign-in failed: " + failure);
        if (Mentions(failure, "destination host")) {
            Raise(NetworkEvents::NoConnection);
        }
        co_return;
    }
    StartProcess(isLan, code, true);
}

Task<void> MyNetworkManagerBase::CreateLobby(bool isLanArg, bool reauthenticated) {
    const uint64_t session = session_;
    std::string failure;
    try {
        std::string lobbyCode =
            co_await MatchmakingService::CreateLobbyWithAllocation(thisVersionNumber, isLanArg);
        if (Stale(session)) {
            co_return;  // the lobby client gives up a lobby made for a session that was left
        }
        if (Engine::NetworkLayer* net = NetworkManager()) {
            hostRole_ = true;
            (void)net->StartHost();
        } else {
            throw Engine::OperationError("no networking layer exists");
        }
        Raise(NetworkEvents::Waiting);
        if (isLanArg) {
            ShowJoinCode(lobbyCode);
        }
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (Stale(session)) {
        co_return;
    }
    if (Mentions(failure, "destination host")) {
        Engine::Log::Warning(failure);
        Raise(NetworkEvents::NoConnection);
    } else if (Mentions(failure, "authentication") && !reauthenticated) {
        co_await RenewSignIn(session);
    }
    // Any other failure ends here without an event: the message box keeps what it shows.
}

Task<void> MyNetworkManagerBase::JoinLobby(bool isLanArg, std::string lobbyId, std::string lobbyCode,
                                           bool reauthenticated) {
    const uint64_t session = session_;
    std::string failure;
    bool failed = false;
    try {
        co_await MatchmakingService::JoinLobbyWithAllocation(isLanArg, lobbyId, lobbyCode);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    if (Stale(session)) {
        co_return;  // the lobby client leaves a lobby joined for a session that was left
    }
    if (failed) {
        Engine::Log::Warning(failure);
        if (Mentions(failure, "destination host")) {
            Raise(NetworkEvents::NoConnection);
        } else if (Mentions(failure, "unauthorized") && !reauthenticated) {
            co_await RenewSignIn(session);
        } else {
            Raise(NetworkEvents::WrongCode);
        }
        co_return;
    }
    Engine::NetworkLayer* net = NetworkManager();
    if (!net) {
        throw Engine::OperationError("no networking layer exists");
    }
    hostRole_ = false;
    (void)net->StartClient();
    Raise(NetworkEvents::ClientConnected);
    OnServerStarted();
}

void MyNetworkManagerBase::OnClientConnected(uint64_t playerId) {
    Engine::NetworkLayer* net = NetworkManager();
    // Acts only when exactly two ids are connected, so a notification at a count of 1 or 3 neither
    // changes the opponent nor locks the lobby.
    if (!net || !net->IsServer() || net->ConnectedClientsIds().size() != 2) {
        return;
    }
    opponentId = playerId;
    LockLobby();
}

void MyNetworkManagerBase::LockLobby() {
    Engine::Forget(LockLobbyAsync());
}

Task<void> MyNetworkManagerBase::LockLobbyAsync() {
    const uint64_t session = session_;
    const uint64_t joiner = opponentId;
    co_await MatchmakingService::LockLobby();
    if (Stale(session)) {
        co_return;
    }
    // A joiner that left while the lock was under way starts no match.
    Engine::NetworkLayer* net = NetworkManager();
    const std::vector<uint64_t> clients = net ? net->ConnectedClientsIds() : std::vector<uint64_t>{};
    if (opponentId != joiner || std::find(clients.begin(), clients.end(), joiner) == clients.end()) {
        co_return;
    }
    Raise(NetworkEvents::ServerConnected);
}

void MyNetworkManagerBase::BackToWaiting() {
    opponentId = 0;
    Engine::Forget(MatchmakingService::ReopenLobby());
    Raise(NetworkEvents::Waiting);
}

void MyNetworkManagerBase::OnServerStarted() {
    Engine::NetworkLayer* net = NetworkManager();
    if (!net) {
        return;
    }
    // Registers the table as it stands at this moment; an entry added later waits for the next
    // start.
    for (const auto& entry : messageHandlers) {
        net->RegisterNamedMessageHandler(entry.first, entry.second);
    }
}

void MyNetworkManagerBase::OnLobbyLeft() {
    Engine::Forget(OnLobbyLeftAsync());
}

Task<void> MyNetworkManagerBase::OnLobbyLeftAsync() {
    inSession_ = false;
    ++session_;
    hostRole_ = false;
    OnSessionLeft();
    if (Engine::NetworkLayer* net = NetworkManager()) {
        net->Shutdown();
    }
    const uint64_t session = session_;
    co_await MatchmakingService::LeaveLobby();
    // A Play pressed while the lobby was being left owns the transport and the lobby by now.
    if (session == session_) {
        MatchmakingService::ResetStatics();
    }
}

Task<void> MyNetworkManagerBase::Login() {
    std::string unreachable;
    try {
        co_await Authentication::Login(nullptr);
    } catch (const std::exception& e) {
        // Offline play needs no services, so their absence at start-up is no fault; online Play
        // signs in again when it starts. Other failures go to the error log as ever.
        if (!Mentions(e.what(), "destination host")) {
            throw;
        }
        unreachable = e.what();
    }
    if (!unreachable.empty()) {
        Engine::Log::Info("online services not reached at start-up (" + unreachable +
                          "); offline play is unaffected, and online Play signs in when it starts");
    }
}
