/*
 * Turns request bodies into typed requests and refuses bad input with a BadRequest that names the
 * field at fault. ParseBody comes first and yields a JSON object; the parser for the request then
 * rejects unknown fields, reads required and optional ones through the small typed helpers, and
 * leaves absent optional fields at their defaults. The checks cover only the request itself, and
 * no state is kept between calls.
 */
#include "Requests.h"

#include <set>

#include <nlohmann/json.hpp>

#include "ApiError.h"
#include "Codes.h"

namespace ds::services {

using nlohmann::json;

namespace {

// Refusing unknown names means a misspelt optional field gives an error and is not silently
// ignored. The last argument is added to the message as it is, so it is either empty or starts
// with a space.
void OnlyFields(const json& body, std::initializer_list<const char*> allowed, const std::string& where) {
    for (const auto& [key, value] : body.items()) {
        bool known = false;
        for (const char* a : allowed) {
            known = known || key == a;
        }
        if (!known) {
            throw BadRequest("unknown field '" + key + "'" + where);
        }
    }
}

// The pointer leads into the body and is valid only as long as that is. A field that is present
// but null gives a pointer to a null value, not nullptr, so the type checks that follow usually
// refuse it.
const json* Field(const json& body, const char* name) {
    auto it = body.find(name);
    return it == body.end() ? nullptr : &*it;
}

// The limit counts bytes, not characters: in UTF-8 an "é" uses two. The length is tested on a
// reference, so an overlong string is refused before it is copied.
std::string String(const json& v, const std::string& name, std::size_t maxLength) {
    if (!v.is_string()) {
        throw BadRequest("field '" + name + "' must be a string");
    }
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > maxLength) {
        throw BadRequest("field '" + name + "' is longer than " + std::to_string(maxLength) + " bytes");
    }
    return s;
}

bool Bool(const json& v, const std::string& name) {
    if (!v.is_boolean()) {
        throw BadRequest("field '" + name + "' must be true or false");
    }
    return v.get<bool>();
}

// Reads 64 bits before the range test. Narrowed to int first, 4294967297 would typically turn into
// 1 and pass. A number written as 2.0 is not an integer here and is refused.
int Int(const json& v, const std::string& name, int lo, int hi) {
    if (!v.is_number_integer()) {
        throw BadRequest("field '" + name + "' must be an integer");
    }
    auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) {
        throw BadRequest("field '" + name + "' must lie between " + std::to_string(lo) + " and " +
                         std::to_string(hi));
    }
    return static_cast<int>(n);
}

// Compares plain ASCII ranges, so the outcome does not depend on the locale, and letters with
// accents and spaces are refused.
bool ValidKey(const std::string& key) {
    if (key.empty() || key.size() > kMaxKeyLength) {
        return false;
    }
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Reads one entry, of which only the value is required. The name serves only the messages, and
// indexable is false for player data, whose entries may not carry an index.
DataEntry Entry(const json& v, const std::string& name, bool indexable) {
    if (!v.is_object()) {
        throw BadRequest("data entry '" + name + "' must be an object with a value");
    }
    OnlyFields(v, {"value", "visibility", "index"}, " in data entry '" + name + "'");
    DataEntry e;
    const json* value = Field(v, "value");
    if (value == nullptr) {
        throw BadRequest("data entry '" + name + "' has no value");
    }
    e.value = String(*value, name + ".value", kMaxValueLength);
    if (const json* vis = Field(v, "visibility")) {
        std::string s = String(*vis, name + ".visibility", 16);
        if (s == "public") {
            e.visibility = Visibility::Public;
        } else if (s == "member") {
            e.visibility = Visibility::Member;
        } else if (s == "private") {
            e.visibility = Visibility::Private;
        } else {
            throw BadRequest("field '" + name + ".visibility' must be \"public\", \"member\" or \"private\"");
        }
    }
    // Handled after visibility, whatever the order in the JSON, because the last test below needs
    // the final visibility. An empty index is not the same as none: it fails the name test.
    if (const json* index = Field(v, "index")) {
        e.index = String(*index, name + ".index", 8);
        if (!indexable) {
            throw BadRequest("player data entry '" + name + "' cannot be indexed");
        }
        if (!IsIndexName(e.index)) {
            throw BadRequest("field '" + name + ".index' must be one of S1 to S5 or N1 to N5");
        }
        if (e.visibility != Visibility::Public) {
            throw BadRequest("data entry '" + name + "' is indexed and must therefore be public");
        }
    }
    return e;
}

// Reads a whole map of entries and adds the checks that need more than one of them: the count and
// the uniqueness of indexes.
DataMap Data(const json& v, const std::string& name, bool indexable) {
    if (!v.is_object()) {
        throw BadRequest("field '" + name + "' must be an object of data entries");
    }
    if (v.size() > kMaxDataEntries) {
        throw BadRequest("field '" + name + "' holds more than " + std::to_string(kMaxDataEntries) +
                         " entries");
    }
    DataMap out;
    std::set<std::string> indices;
    for (const auto& [key, entry] : v.items()) {
        if (!ValidKey(key)) {
            // The key is cut in the message, so a huge one is not sent back in full.
            throw BadRequest("data key '" + key.substr(0, kMaxKeyLength) +
                             "' must be 1 to 64 letters, digits, '_', '-' or '.'");
        }
        DataEntry e = Entry(entry, key, indexable);
        // The insert fails when the name is already taken: if two entries both ask for S1, the
        // second is refused. Entries without an index are not compared.
        if (!e.index.empty() && !indices.insert(e.index).second) {
            throw BadRequest("index " + e.index + " is given to more than one data entry");
        }
        out.emplace(key, std::move(e));
    }
    return out;
}

// No player, or a player without data, gives an empty map. A null player is refused, since it is
// present but not an object.
DataMap PlayerData(const json& body) {
    const json* player = Field(body, "player");
    if (player == nullptr) {
        return {};
    }
    if (!player->is_object()) {
        throw BadRequest("field 'player' must be an object");
    }
    OnlyFields(*player, {"data"}, " in 'player'");
    const json* data = Field(*player, "data");
    return data ? Data(*data, "player.data", false) : DataMap{};
}

// Returns the code in the form NormaliseCode gives it, not as it was sent. The 64-byte limit
// applies to the text before that step.
std::string Code(const json& body, const char* name) {
    const json* v = Field(body, name);
    if (v == nullptr) {
        throw BadRequest(std::string("field '") + name + "' is required");
    }
    auto code = NormaliseCode(String(*v, name, 64));
    if (!code) {
        throw BadRequest(std::string("field '") + name + "' must be 6 characters of " +
                         std::string(kCodeAlphabet));
    }
    return *code;
}

}  // namespace

// Public shares the final return, which also covers a value outside the enumeration. With no
// default case, a compiler can warn when a new enumerator is left out.
const char* VisibilityName(Visibility v) {
    switch (v) {
        case Visibility::Member:
            return "member";
        case Visibility::Private:
            return "private";
        case Visibility::Public:
            break;
    }
    return "public";
}

// The length is tested first, which makes reading both characters valid. "S1" and "N5" pass; "s1",
// "N6" and "S10" do not.
bool IsIndexName(std::string_view name) {
    return name.size() == 2 && (name[0] == 'S' || name[0] == 'N') && name[1] >= '1' && name[1] <= '5';
}

// A body that is empty or only white space counts as an empty object, so a request whose fields
// are all optional can be sent without one. Bad JSON is reported through a discarded value, which
// keeps the parser's own exceptions from reaching the caller.
json ParseBody(std::string_view body) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return json::object();
    }
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        throw BadRequest("the request body is not valid JSON");
    }
    if (!parsed.is_object()) {
        throw BadRequest("the request body must be a JSON object");
    }
    return parsed;
}

SignInRequest ParseSignIn(const json& body) {
    OnlyFields(body, {"sessionToken"}, "");
    SignInRequest r;
    if (const json* t = Field(body, "sessionToken")) {
        r.sessionToken = String(*t, "sessionToken", 4096);
    }
    return r;
}

CreateLobbyRequest ParseCreateLobby(const json& body) {
    OnlyFields(body, {"name", "maxPlayers", "isPrivate", "isLocked", "data", "player"}, "");
    CreateLobbyRequest r;
    const json* name = Field(body, "name");
    const json* maxPlayers = Field(body, "maxPlayers");
    if (name == nullptr || maxPlayers == nullptr) {
        throw BadRequest("fields 'name' and 'maxPlayers' are required");
    }
    r.name = String(*name, "name", kMaxNameLength);
    // Only a name of zero length is caught here; one made of spaces passes.
    if (r.name.empty()) {
        throw BadRequest("field 'name' must not be empty");
    }
    r.maxPlayers = Int(*maxPlayers, "maxPlayers", 1, kMaxLobbyPlayers);
    if (const json* v = Field(body, "isPrivate")) {
        r.isPrivate = Bool(*v, "isPrivate");
    }
    if (const json* v = Field(body, "isLocked")) {
        r.isLocked = Bool(*v, "isLocked");
    }
    if (const json* v = Field(body, "data")) {
        // Lobby data may be indexed, while the player data read below may not.
        r.data = Data(*v, "data", true);
    }
    r.playerData = PlayerData(body);
    return r;
}

// Builds the filter list in the order given. Each filter is checked in steps: its three fields,
// the field name, the operator, the value turned into text, and then the rules that depend on the
// field.
QueryRequest ParseQuery(const json& body) {
    OnlyFields(body, {"count", "filters"}, "");
    QueryRequest r;
    if (const json* v = Field(body, "count")) {
        r.count = Int(*v, "count", 1, kMaxQueryCount);
    }
    if (const json* filters = Field(body, "filters")) {
        if (!filters->is_array() || filters->size() > 16) {
            throw BadRequest("field 'filters' must be a list of at most 16 filters");
        }
        for (const auto& f : *filters) {
            if (!f.is_object()) {
                throw BadRequest("each filter must be an object with field, op and value");
            }
            OnlyFields(f, {"field", "op", "value"}, " in a filter");
            const json* field = Field(f, "field");
            const json* op = Field(f, "op");
            const json* value = Field(f, "value");
            if (field == nullptr || op == nullptr || value == nullptr) {
                throw BadRequest("each filter must have field, op and value");
            }
            QueryFilter q;
            q.field = String(*field, "field", 32);
            if (q.field != "availableSlots" && q.field != "maxPlayers" && q.field != "isLocked" &&
                q.field != "name" && !IsIndexName(q.field)) {
                throw BadRequest(
                    "filter field '" + q.field +
                    "' must be availableSlots, maxPlayers, isLocked, name, S1 to S5 or N1 to N5");
            }
            std::string o = String(*op, "op", 4);
            // Matched by exact text, so "eq" is refused. The table is built once and shared by
            // later calls.
            static const std::pair<const char*, FilterOp> ops[] = {
                {"EQ", FilterOp::EQ}, {"NE", FilterOp::NE}, {"LT", FilterOp::LT},
                {"LE", FilterOp::LE}, {"GT", FilterOp::GT}, {"GE", FilterOp::GE}};
            bool found = false;
            for (const auto& [text, kind] : ops) {
                if (o == text) {
                    q.op = kind;
                    found = true;
                }
            }
            if (!found) {
                throw BadRequest("filter op '" + o + "' must be EQ, NE, LT, LE, GT or GE");
            }
            // Values are text, as lobby data is; numbers and booleans are taken in their usual spelling.
            if (value->is_string()) {
                q.value = String(*value, "value", kMaxValueLength);
            } else if (value->is_number_integer()) {
                // Only integers are taken: the number 5 becomes "5", while 2.5 ends in the refusal
                // below.
                q.value = std::to_string(value->get<std::int64_t>());
            } else if (value->is_boolean()) {
                q.value = value->get<bool>() ? "1" : "0";
            } else {
                throw BadRequest("filter value must be a string, an integer or a boolean");
            }
            // Brings the accepted spellings to one form: true, "true", 1 and "1" all end as "1".
            // The field has only two values, so the ordering operators are refused.
            if (q.field == "isLocked") {
                if (q.value == "true") {
                    q.value = "1";
                } else if (q.value == "false") {
                    q.value = "0";
                }
                if ((q.value != "0" && q.value != "1") || (q.op != FilterOp::EQ && q.op != FilterOp::NE)) {
                    throw BadRequest("the isLocked filter takes EQ or NE with \"0\" or \"1\"");
                }
            }
            if (q.field == "availableSlots" || q.field == "maxPlayers") {
                // At most six digits keeps the number to 999999, which fits an int. A sign is not
                // a digit, so "-1" is refused. A JSON true has already become "1" and passes.
                bool digits = !q.value.empty() && q.value.size() <= 6 &&
                              q.value.find_first_not_of("0123456789") == std::string::npos;
                if (!digits) {
                    throw BadRequest("the " + q.field + " filter takes a whole number");
                }
            }
            r.filters.push_back(std::move(q));
        }
    }
    return r;
}

JoinRequest ParseJoinByCode(const json& body) {
    OnlyFields(body, {"lobbyCode", "player"}, "");
    JoinRequest r;
    r.lobbyCode = Code(body, "lobbyCode");
    r.playerData = PlayerData(body);
    return r;
}

// The body carries only player data, so lobbyCode keeps its default, and a code sent here is
// refused as an unknown field.
JoinRequest ParseJoinById(const json& body) {
    OnlyFields(body, {"player"}, "");
    JoinRequest r;
    r.playerData = PlayerData(body);
    return r;
}

// An absent field is left untouched in the request, so the caller can tell "not mentioned" from a
// value that was given.
UpdateLobbyRequest ParseUpdateLobby(const json& body) {
    OnlyFields(body, {"isLocked", "data"}, "");
    UpdateLobbyRequest r;
    if (const json* v = Field(body, "isLocked")) {
        r.isLocked = Bool(*v, "isLocked");
    }
    if (const json* data = Field(body, "data")) {
        // Does not go through Data, because a null entry has a meaning here and Data would refuse
        // it. The limit is spelled out in the message and has to change together with the
        // constant.
        if (!data->is_object() || data->size() > kMaxDataEntries) {
            throw BadRequest("field 'data' must be an object of at most 32 data entries");
        }
        for (const auto& [key, entry] : data->items()) {
            if (!ValidKey(key)) {
                throw BadRequest("data key '" + key.substr(0, kMaxKeyLength) +
                                 "' must be 1 to 64 letters, digits, '_', '-' or '.'");
            }
            if (entry.is_null()) {
                // Stored as a key without a value, which stays distinct from a key the request
                // does not mention.
                r.data.emplace(key, std::nullopt);
            } else {
                r.data.emplace(key, Entry(entry, key, true));
            }
        }
    }
    return r;
}

CreateAllocationRequest ParseCreateAllocation(const json& body) {
    OnlyFields(body, {"maxConnections", "region"}, "");
    CreateAllocationRequest r;
    if (const json* v = Field(body, "maxConnections")) {
        r.maxConnections = Int(*v, "maxConnections", 1, 2);
    }
    if (const json* v = Field(body, "region")) {
        // A null region counts as absent. The field above makes no such exception, so a null
        // maxConnections is refused.
        if (!v->is_null()) {
            r.region = String(*v, "region", 64);
        }
    }
    return r;
}

// The join code is required and passes through the same normalising as a lobby code.
JoinAllocationRequest ParseJoinAllocation(const json& body) {
    OnlyFields(body, {"joinCode"}, "");
    return {Code(body, "joinCode")};
}

}  // namespace ds::services
