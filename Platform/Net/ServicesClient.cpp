/*
 * Turns the services' HTTP interface into awaitable calls that yield an answer or throw
 * Engine::OperationError. The request methods build a target and body and hand them to Call, which
 * files a Completion in pending_, sends the request and resumes once the answer has been passed to
 * the main thread. SignInAnonymously stores the access token that authorized calls then send as
 * their bearer. While a call is listed in pending_, AbandonCalls can fail it ahead of its answer.
 * RelayEndpointOf stands apart and turns an allocation answer into checked connection data.
 */
#include "Platform/Net/ServicesClient.h"

#include "Protocol/Bytes.h"

namespace Platform::Net {

using nlohmann::json;

namespace {

// Letters, digits and '-' only: identifiers and codes go into request paths.
std::string PathPart(const std::string& s) {
    // Since '/', '.' and '%' are refused, an identifier cannot add or change path segments. The
    // length test sits in the loop: 64 characters pass, 65 throw at the first one. An empty string
    // skips the loop and is caught after it.
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || s.size() > 64) {
            throw Engine::OperationError("not a valid identifier: '" + s.substr(0, 64) + "'");
        }
    }
    if (s.empty()) {
        throw Engine::OperationError("an empty identifier");
    }
    return s;
}

}  // namespace

ServicesClient::ServicesClient(NetIo& io, ServiceAddress address) : io_(io), address_(std::move(address)) {}

// Call empties the token on a 401, so this turns false then even if expires_ still lies ahead.
bool ServicesClient::IsSignedIn() const {
    return !accessToken_.empty() && std::chrono::steady_clock::now() < expires_;
}

int ServicesClient::InFlight() const {
    return static_cast<int>(pending_->calls.size());
}

void ServicesClient::AbandonCalls(const std::string& reason) {
    // Set before any call is failed, with a fallback so that it is not empty: Call then refuses
    // new work, so callers that resume and try again add nothing to the map and the loop ends.
    pending_->abandoned = reason.empty() ? std::string("the app is closing") : reason;
    // Failing a call resumes its caller at once, which may end or start calls: take them one at a time.
    while (!pending_->calls.empty()) {
        auto first = pending_->calls.begin();
        Engine::Completion<Outcome> done = first->second;
        pending_->calls.erase(first);
        done.SetResult(Outcome{pending_->abandoned, {}});
    }
}

Engine::Task<json> ServicesClient::Call(std::string method, std::string target, json body, bool authorized) {
    if (!pending_->abandoned.empty()) {
        throw Engine::OperationError(pending_->abandoned + ": " + method + " " + target + " was not sent");
    }
    HttpRequest req;
    req.method = std::move(method);
    req.target = std::move(target);
    // A null body sends nothing, while an empty object sends {}.
    req.body = body.is_null() ? std::string() : body.dump();
    req.timeout = timeout;
    if (authorized) {
        req.bearer = accessToken_;
    }
    // Copies of this share one result: one waits in pending_ for AbandonCalls, one travels with
    // the request, and this coroutine awaits it. Whichever side sets the result first resumes the
    // call.
    Engine::Completion<Outcome> done;
    const std::uint64_t id = pending_->next++;
    pending_->calls.emplace(id, done);
    NetIo* io = &io_;
    // Weak, because an answer may arrive after the client and its table are gone. The NetIo is
    // held by plain pointer and must outlive the request.
    std::weak_ptr<Pending> pending = pending_;
    SendHttp(io_, address_, req, [done, io, pending, id](std::string error, HttpResponse response) mutable {
        io->ToMain([done, pending, id, o = Outcome{std::move(error), std::move(response)}]() mutable {
            if (auto p = pending.lock()) {
                p->calls.erase(id);
            }
            done.SetResult(std::move(o));  // nothing when the call was abandoned
        });
    });
    Outcome o = co_await done;
    if (!o.error.empty()) {
        throw Engine::OperationError(o.error);
    }
    // A 401 to the sign-in itself, which goes out without a bearer, leaves the held token alone.
    if (o.response.status == 401 && authorized) {
        accessToken_.clear();
    }
    if (o.response.status >= 400) {
        throw Engine::OperationError(ServiceErrorText(o.response));
    }
    if (o.response.body.empty()) {
        co_return json();
    }
    // Parses without exceptions: bad input gives a discarded value, reported below in the same
    // error type as the other failures.
    json answer = json::parse(o.response.body, nullptr, false);
    if (answer.is_discarded()) {
        throw Engine::OperationError("the services answered " + req.method + " " + req.target +
                                     " with something that is not JSON");
    }
    co_return answer;
}

Engine::Task<void> ServicesClient::SignInAnonymously() {
    json body = json::object();
    if (!sessionToken_.empty()) {
        body["sessionToken"] = sessionToken_;
    }
    json r;
    // A coroutine cannot co_await inside a catch handler, so the handler just notes the refusal
    // and the second sign-in runs after it.
    bool renewRefused = false;
    try {
        r = co_await Call(std::string("POST"), std::string("/v1/auth/anonymous"), body, false);
    } catch (const Engine::OperationError& e) {
        // A refused session token: sign in as a new player instead.
        if (sessionToken_.empty() || std::string(e.what()).find("unauthorized") == std::string::npos) {
            // The refusal is recognised by the word unauthorized in the error text, so rewording
            // that text would stop the fallback. Other failures, such as a lost network, pass on
            // and keep the session token for the next try.
            throw;
        }
        renewRefused = true;
    }
    if (renewRefused) {
        sessionToken_.clear();
        r = co_await Call(std::string("POST"), std::string("/v1/auth/anonymous"), json::object(), false);
    }
    // On a non-const object, [] inserts null for a missing key, so an absent field simply fails
    // is_string. The object test comes first because [] with a key throws on a string, number or
    // array.
    if (!r.is_object() || !r["playerId"].is_string() || !r["accessToken"].is_string()) {
        throw Engine::OperationError("the sign-in answer lacks a player or a token");
    }
    playerId_ = r["playerId"];
    accessToken_ = r["accessToken"];
    if (r.contains("sessionToken") && r["sessionToken"].is_string()) {
        sessionToken_ = r["sessionToken"];
    }
    // A lifetime of 3600 seconds is used as 3570; one of 20 would give -10 and is raised to 1.
    int lifetime = r.value("expiresIn", 3600);
    // Renew a little before the services would refuse the token.
    expires_ = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, lifetime - 30));
}

Engine::Task<json> ServicesClient::QueryLobbies(json query) {
    json r = co_await Call(std::string("POST"), std::string("/v1/lobbies/query"), std::move(query));
    if (!r.is_object() || !r["results"].is_array()) {
        throw Engine::OperationError("the lobby query's answer holds no results list");
    }
    co_return r["results"];
}

Engine::Task<json> ServicesClient::CreateLobby(json request) {
    co_return co_await Call(std::string("POST"), std::string("/v1/lobbies"), std::move(request));
}

Engine::Task<json> ServicesClient::JoinLobbyByCode(std::string lobbyCode) {
    json body = json::object();
    body["lobbyCode"] = lobbyCode;
    co_return co_await Call(std::string("POST"), std::string("/v1/lobbies/join-by-code"), std::move(body));
}

Engine::Task<json> ServicesClient::JoinLobbyById(std::string lobbyId) {
    std::string target = "/v1/lobbies/" + PathPart(lobbyId) + "/join";
    co_return co_await Call(std::string("POST"), target, json::object());
}

Engine::Task<json> ServicesClient::GetLobby(std::string lobbyId) {
    std::string target = "/v1/lobbies/" + PathPart(lobbyId);
    co_return co_await Call(std::string("GET"), target, nullptr);
}

Engine::Task<void> ServicesClient::SendHeartbeat(std::string lobbyId) {
    std::string target = "/v1/lobbies/" + PathPart(lobbyId) + "/heartbeat";
    co_await Call(std::string("POST"), target, nullptr);
}

Engine::Task<json> ServicesClient::UpdateLobby(std::string lobbyId, json changes) {
    std::string target = "/v1/lobbies/" + PathPart(lobbyId);
    co_return co_await Call(std::string("PATCH"), target, std::move(changes));
}

Engine::Task<void> ServicesClient::DeleteLobby(std::string lobbyId) {
    std::string target = "/v1/lobbies/" + PathPart(lobbyId);
    co_await Call(std::string("DELETE"), target, nullptr);
}

Engine::Task<void> ServicesClient::RemovePlayer(std::string lobbyId, std::string playerId) {
    std::string target = "/v1/lobbies/" + PathPart(lobbyId) + "/players/" + PathPart(playerId);
    co_await Call(std::string("DELETE"), target, nullptr);
}

Engine::Task<json> ServicesClient::CreateAllocation(int maxConnections, std::optional<std::string> region) {
    json body = json::object();
    body["maxConnections"] = maxConnections;
    // Without a chosen region the key is left out rather than sent as null.
    if (region) {
        body["region"] = *region;
    }
    co_return co_await Call(std::string("POST"), std::string("/v1/allocations"), std::move(body));
}

Engine::Task<std::string> ServicesClient::GetJoinCode(std::string allocationId) {
    std::string target = "/v1/allocations/" + PathPart(allocationId) + "/join-code";
    json r = co_await Call(std::string("GET"), target, nullptr);
    if (!r.is_object() || !r["joinCode"].is_string()) {
        throw Engine::OperationError("the join-code answer holds no join code");
    }
    co_return r["joinCode"].get<std::string>();
}

Engine::Task<json> ServicesClient::JoinAllocation(std::string joinCode) {
    json body = json::object();
    body["joinCode"] = joinCode;
    co_return co_await Call(std::string("POST"), std::string("/v1/allocations/join"), std::move(body));
}

RelayEndpoint RelayEndpointOf(const json& a, bool isHost) {
    // Throws on each call, so the code after a check can rely on what was checked.
    auto fail = [](const std::string& what) {
        throw Engine::OperationError("the allocation's " + what + " is missing or malformed");
    };
    if (!a.is_object()) {
        fail("record");
    }
    RelayEndpoint e;
    e.isHost = isHost;
    // A missing relayServer becomes null and fails the object test. The reference is const, and []
    // on a const object needs the key to exist, hence contains before each lookup.
    const json& relay = a.value("relayServer", json());
    if (!relay.is_object() || !relay.contains("host") || !relay["host"].is_string() ||
        !relay.contains("port") || !relay["port"].is_number_integer()) {
        fail("relay server");
    }
    e.host = relay["host"];
    int port = relay["port"];
    if (port <= 0 || port > 65535) {
        fail("relay port");
    }
    e.port = static_cast<unsigned short>(port);
    if (relay.contains("path") && relay["path"].is_string()) {
        e.path = relay["path"];
        if (e.path.empty() || e.path[0] != '/') {
            fail("relay path");
        }
    }
    // Absent in the answers of older services: then plain WebSocket.
    if (relay.contains("secure")) {
        if (!relay["secure"].is_boolean()) {
            fail("relay secure flag");
        }
        e.isSecure = relay["secure"];
    }
    // The address a browser must open (through the TLS front when secure); absent in the answers
    // of older services.
    if (relay.contains("url")) {
        if (!relay["url"].is_string()) {
            fail("relay url");
        }
        const std::string url = relay["url"];
        const bool wss = url.rfind("wss://", 0) == 0;
        const size_t scheme = wss ? 6 : 5;
        bool ok = (wss || url.rfind("ws://", 0) == 0) && url.size() > scheme && url.size() <= 2048 &&
                  url[scheme] != '/' && (!relay.contains("secure") || wss == e.isSecure);
        for (char c : url) {
            // Lets through printable ASCII except the space; bytes from 0x80 up fail whether char
            // is signed or not.
            ok = ok && c > ' ' && c < 0x7f;
        }
        if (!ok) {
            fail("relay url");
        }
        e.url = url;
        e.isSecure = wss;
    }
    // Size 0 accepts any length but empty; another value must match the decoded length exactly.
    auto bytes = [&](const char* field, std::size_t size, Bytes* out) {
        if (!a.contains(field) || !a[field].is_string()) {
            fail(std::string("field ") + field);
        }
        auto b = Protocol::Base64Decode(a[field].get<std::string>());
        if (!b || (size != 0 && b->size() != size) || b->empty()) {
            fail(std::string("field ") + field);
        }
        *out = std::move(*b);
    };
    bytes("allocationIdBytes", 16, &e.allocationIdBytes);
    bytes("connectionData", 16, &e.connectionData);
    bytes("key", 0, &e.key);
    // May be absent, but once present it must decode to 16 bytes like the other identifiers.
    if (a.contains("hostConnectionData")) {
        bytes("hostConnectionData", 16, &e.hostConnectionData);
    }
    return e;
}

}  // namespace Platform::Net
