/*
 * Creates relay allocations for hosts and joiners and keeps each as a JSON record in the store. A
 * host's record is found by its id, and a second entry leads from the join code to that id. Create
 * writes both, JoinCode reads the code back for the owner, and Join follows code to id to host
 * record, then stores a joiner's record pointing at the same relay. Entries carry the same
 * timeout, after which lookups end in NotFound.
 */
#include "AllocationService.h"

#include "ApiError.h"
#include "Codes.h"
#include "Crypto.h"
#include "Origins.h"

namespace ds::services {

using nlohmann::json;

namespace {

// host, port and path as programs connect; url and secure as a browser must (through a TLS front).
json RelayJson(const json& record) {
    // Works on a copy, so the fields filled in below go into the answer and not back to the store.
    json relay = record["relay"];
    // Records written before url and secure were stored get them from host and port.
    if (!relay.contains("secure")) {
        relay["secure"] = false;
    }
    if (!relay.contains("url") && relay["host"].is_string() && relay["port"].is_number_integer()) {
        relay["url"] = RelayUrl(relay["host"], relay["port"], relay["secure"], relay.value("path", "/relay"));
    }
    return relay;
}

// Builds the caller's view of a record and leaves out owner, instance and join code. The id must
// be a valid UUID, as NewUuid gives, because the decoded bytes are used without a check.
json Answer(const json& record) {
    auto idBytes = UuidBytes(record["id"].get<std::string>());
    json out = {{"allocationId", record["id"]},
                {"allocationIdBytes", Base64Encode(*idBytes)},
                {"key", record["key"]},
                {"connectionData", record["connectionData"]},
                {"relayServer", RelayJson(record)},
                {"region", record["region"]}};
    if (record["role"] == "joiner") {
        out["hostConnectionData"] = record["hostConnectionData"];
    } else {
        out["maxConnections"] = record["maxConnections"];
    }
    return out;
}

}  // namespace

AllocationService::AllocationService(Store& store, RelayAddress self, std::string region,
                                     Millis allocationTimeout)
    : store_(store), self_(std::move(self)), region_(std::move(region)), timeout_(allocationTimeout) {}

json AllocationService::Create(const std::string& caller, const CreateAllocationRequest& request) {
    if (request.region && *request.region != region_) {
        // Cuts the echoed region to 64 bytes, so a long request value cannot swell the error text.
        throw BadRequest("region '" + request.region->substr(0, 64) + "' is not served; the region is '" +
                         region_ + "'");
    }
    json record = {{"id", NewUuid()},
                   {"role", "host"},
                   {"owner", caller},
                   {"key", Base64Encode(RandomBytes(64))},
                   {"connectionData", Base64Encode(RandomBytes(16))},
                   {"maxConnections", request.maxConnections},
                   {"region", region_},
                   {"relay",
                    {{"host", self_.host},
                     {"port", self_.port},
                     {"path", "/relay"},
                     {"secure", self_.secure},
                     {"url", RelayUrl(self_.host, self_.port, self_.secure)}}},
                   {"instance", self_.instance}};
    std::string code;
    for (int attempt = 0;; ++attempt) {
        code = NewCode();
        // Insert both tests and reserves the code, so two hosts cannot get the same one. Attempts
        // run from 0 to 20: the 21st collision gives up with Unavailable.
        if (store_.Insert(JoinCodeKey(code), record["id"].get<std::string>(), timeout_)) {
            break;
        }
        if (attempt == 20) {
            throw Unavailable("no free join code could be found; try again");
        }
    }
    record["joinCode"] = code;
    // Stored after the code is known, so the record can carry it. A join arriving between the two
    // writes finds the code but no record and gets NotFound.
    store_.Put(Key(record["id"]), record.dump(), timeout_);
    return Answer(record);
}

json AllocationService::JoinCode(const std::string& caller, const std::string& allocationId) {
    auto value = store_.Get(Key(allocationId));
    // Parsing without exceptions turns damaged text into a value that is not an object, so it is
    // answered like a missing record. A joiner's id gets the same answer, before ownership is
    // looked at.
    json record = value ? json::parse(*value, nullptr, false) : json();
    if (!record.is_object() || record["role"] != "host") {
        throw NotFound("no allocation has this identifier");
    }
    if (record["owner"] != caller) {
        throw Forbidden("only the player who created the allocation may read its join code");
    }
    return {{"allocationId", allocationId}, {"joinCode", record["joinCode"]}};
}

json AllocationService::Join(const std::string& caller, const JoinAllocationRequest& request) {
    auto hostId = store_.Get(JoinCodeKey(request.joinCode));
    auto value = hostId ? store_.Get(Key(*hostId)) : std::nullopt;
    json host = value ? json::parse(*value, nullptr, false) : json();
    if (!host.is_object() || host["role"] != "host") {
        throw NotFound("no allocation has this join code");
    }
    // The host takes one of the connections: a limit of 1 leaves no place for a joiner, and 2
    // leaves one.
    if (host["maxConnections"].get<int>() < 2) {
        throw Conflict("the allocation takes no other connection");
    }
    json record = {{"id", NewUuid()},
                   {"role", "joiner"},
                   {"owner", caller},
                   {"key", Base64Encode(RandomBytes(64))},
                   {"connectionData", Base64Encode(RandomBytes(16))},
                   {"hostAllocationId", host["id"]},
                   {"hostConnectionData", host["connectionData"]},
                   {"region", host["region"]},
                   // The joiner is sent to the relay that holds the host's connection.
                   {"relay", host["relay"]},
                   {"instance", host["instance"]}};
    // The joiner's record gets a full timeout of its own from now, and the host's record is not
    // extended by a join.
    store_.Put(Key(record["id"]), record.dump(), timeout_);
    return Answer(record);
}

}  // namespace ds::services
