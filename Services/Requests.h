#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ds::services {

// Request bodies, checked field by field. Every parser throws ApiError 400 with a text that names
// the offending field; unknown fields are refused too.

enum class Visibility { Public, Member, Private };

struct DataEntry {
    std::string value;
    Visibility visibility = Visibility::Public;
    std::string index;  // "S1".."S5" or "N1".."N5", empty when not indexed
};

using DataMap = std::map<std::string, DataEntry>;

struct SignInRequest {
    std::optional<std::string> sessionToken;
};

struct CreateLobbyRequest {
    std::string name;
    int maxPlayers = 0;
    bool isPrivate = false;
    bool isLocked = false;
    DataMap data;
    DataMap playerData;
};

enum class FilterOp { EQ, NE, LT, LE, GT, GE };

struct QueryFilter {
    std::string field;  // "availableSlots", "maxPlayers", "isLocked", "name", "S1".."S5", "N1".."N5"
    FilterOp op = FilterOp::EQ;
    std::string value;  // isLocked: "0" or "1"
};

struct QueryRequest {
    int count = 10;
    std::vector<QueryFilter> filters;
};

struct JoinRequest {
    std::string lobbyCode;  // canonical form; empty when joining by identifier
    DataMap playerData;
};

struct UpdateLobbyRequest {
    std::optional<bool> isLocked;
    std::map<std::string, std::optional<DataEntry>> data;  // none deletes the entry
};

struct CreateAllocationRequest {
    int maxConnections = 2;
    std::optional<std::string> region;
};

struct JoinAllocationRequest {
    std::string joinCode;
};

inline constexpr std::size_t kMaxDataEntries = 32;
inline constexpr std::size_t kMaxKeyLength = 64;
inline constexpr std::size_t kMaxValueLength = 2048;
inline constexpr std::size_t kMaxNameLength = 64;
inline constexpr int kMaxLobbyPlayers = 100;
inline constexpr int kMaxQueryCount = 100;

// The body as a JSON object (an empty body counts as {}).
nlohmann::json ParseBody(std::string_view body);

SignInRequest ParseSignIn(const nlohmann::json& body);
CreateLobbyRequest ParseCreateLobby(const nlohmann::json& body);
QueryRequest ParseQuery(const nlohmann::json& body);
JoinRequest ParseJoinByCode(const nlohmann::json& body);
JoinRequest ParseJoinById(const nlohmann::json& body);
UpdateLobbyRequest ParseUpdateLobby(const nlohmann::json& body);
CreateAllocationRequest ParseCreateAllocation(const nlohmann::json& body);
JoinAllocationRequest ParseJoinAllocation(const nlohmann::json& body);

const char* VisibilityName(Visibility v);
bool IsIndexName(std::string_view name);

}  // namespace ds::services
