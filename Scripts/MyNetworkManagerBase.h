// The base of the online manager: the message channel to the other device (named messages carrying
// one fixed-capacity text), the table of message handlers, and the online session's life from Play
// to leaving: host or join, the networking layer's start, the second player's arrival on the host,
// and the teardown. Progress is reported only through NetworkEvent and ShowJoinCode.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Engine/Behaviour.h"
#include "Engine/Event.h"
#include "Engine/NetworkLayer.h"
#include "Engine/Task.h"

class MyNetworkManagerBase : public Engine::Behaviour {
  public:
    enum class NetworkEvents : int32_t {
        ServerConnected = 0,
        WrongCode = 1,
        ClientConnected = 2,
        Waiting = 3,
        ClearMessage = 4,
        Searching = 5,
        NoConnection = 6,
        Error = 7,
    };

    using MessageHandler = Engine::NetworkLayer::MessageHandler;

    MyNetworkManagerBase();
    ~MyNetworkManagerBase() override;

    std::string thisVersionNumber;
    bool isLan = false;
    std::string code;
    uint64_t opponentId = 0;
    std::map<std::string, MessageHandler> messageHandlers;
    // Watches every event as it is raised (traces, tests); optional.
    std::function<void(NetworkEvents)> eventObserver;

    // Overridable reactions; the base versions do nothing.
    virtual void NetworkEvent(NetworkEvents n);
    virtual void OnLevelLoaded();
    virtual void OnClientDisconnect(uint64_t playerId);
    virtual void ShowJoinCode(const std::string& joinCode);
    // A link of the match dropped and the transport tries to resume it: `ownLink` on the device that
    // lost its own connection; back once it is resumed. A drop that is not resumed ends in
    // OnClientDisconnect.
    virtual void OnPeerAway(uint64_t playerId, bool ownLink);
    virtual void OnPeerBack(uint64_t playerId);
    // This device's own link is gone for good; the base leaves the session.
    virtual void OnTransportFailure(const std::string& reason);

    // Sends `msg` as the named message `msgId` to opponentId, cut to 61 bytes (sixtyFour) or 509
    // bytes after whole characters. Throws OperationError when the layer cannot send it.
    void SendNetworkMessage(const std::string& msgId, const std::string& msg, bool sixtyFour);
    // The text of a received payload. Throws OperationError, having read nothing past the payload,
    // when its byte count exceeds the variant's capacity or the bytes present.
    static std::string GetMsgString(Engine::FastBufferReader& messagePayload, bool sixtyFour);

    // Prepares the component at start-up: version text, screen kept awake, the start-up sign-in
    // (not waited for), the networking layer's notifications.
    void Setup();
    void OnDestroy() override;

    // The session. Each of these is started and not waited for: it returns at its first wait.
    void StartProcess(bool isLan, const std::string& code, bool reauthenticated);
    void RestartProcessAfterLogin();
    void LockLobby();
    void OnLobbyLeft();

    // True while the networking layer runs as host.
    bool IsServer() const;
    // Whether the networking layer's object exists (the app may run without one).
    static Engine::NetworkLayer* NetworkManager();
    // Whether `manager` is a manager that has not been destroyed.
    static bool StillExists(const MyNetworkManagerBase* manager);
    // The failure classification: `needle` in the lower-cased message text.
    static bool Mentions(const std::string& message, const std::string& needle);

    // The awaitable forms of the session operations (for the operations above and for tests).
    Engine::Task<void> StartProcessAsync(bool isLan, std::string code, bool reauthenticated);
    Engine::Task<void> OnLobbyLeftAsync();

  protected:
    // Whatever the derived manager keeps of a session ends here: called when the session is left
    // and when Play starts a new one.
    virtual void OnSessionLeft();
    // Reports an event to the observer, then to NetworkEvent.
    void Raise(NetworkEvents n);
    // Whether this device started the networking layer as host in the current session.
    bool HostRole() const { return hostRole_; }
    // A session is under way (Play pressed and not left).
    bool InSession() const { return inSession_; }
    // The host whose joiner left before the match started waits for another player: the lobby
    // opens again and the relay link stays for the next joiner.
    void BackToWaiting();
    // A session started by Play; the operations of an earlier one that complete after it was left
    // (or after a new Play) stop there.
    uint64_t session() const { return session_; }

  private:
    Engine::Task<void> CreateLobby(bool isLan, bool reauthenticated);
    Engine::Task<void> JoinLobby(bool isLan, std::string lobbyId, std::string lobbyCode,
                                 bool reauthenticated);
    Engine::Task<void> LockLobbyAsync();
    Engine::Task<void> Login();
    // Signs in again, then restarts the session's process, unless the session was left meanwhile.
    Engine::Task<void> RenewSignIn(uint64_t session);
    void OnClientConnected(uint64_t playerId);
    void OnServerStarted();
    bool Stale(uint64_t session) const { return session != session_ || !inSession_; }

    Engine::Event<uint64_t>::Id connectedSub_ = 0, disconnectedSub_ = 0;
    Engine::Event<uint64_t, bool>::Id awaySub_ = 0;
    Engine::Event<uint64_t>::Id backSub_ = 0;
    Engine::Event<std::string>::Id failureSub_ = 0;
    Engine::Event<>::Id serverStartedSub_ = 0;
    bool subscribed_ = false;
    uint64_t session_ = 0;
    bool inSession_ = false;
    bool hostRole_ = false;
};
