/*
 * Turns a Lobby into its stored bytes and back, into the JSON one viewer may see, and into the
 * index set names under which a search finds it. EncodeLobby and DecodeLobby mirror each other
 * field by field, so a change to one needs the same change in the other. Searching has two halves
 * that must agree: LobbyIndexSets names the sets a lobby is in, and LobbyCandidates picks one such
 * name from the filters. That set may hold more than the answer, so LobbyMatches still decides for
 * a single lobby. The functions keep no state between calls.
 */
#include "LobbyRecord.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace ds::services {

using nlohmann::json;

namespace {

// The stored form: a tag byte and a version, then the fields in a fixed order. Numbers are
// unsigned LEB128, texts a length and their bytes.
constexpr char kTag = 'L';
// DecodeLobby refuses any other value, so a change to the fields or their order needs a new number
// here; records written before it then read as none instead of being misread.
constexpr char kVersion = 1;
// Far above anything the request limits let in: a length beyond it is damage, not a lobby.
constexpr std::uint64_t kMostItems = 1 << 20;

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02,
// and anything below 128 takes one byte.
void PutNumber(std::string& out, std::uint64_t n) {
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7f) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

void PutText(std::string& out, std::string_view s) {
    PutNumber(out, s.size());
    out.append(s);
}

void PutData(std::string& out, const DataMap& data) {
    PutNumber(out, data.size());
    for (const auto& [key, e] : data) {
        PutText(out, key);
        PutText(out, e.value);
        // The enum's number itself is stored, so renumbering Visibility would change who may see
        // entries already written.
        out += static_cast<char>(e.visibility);
        PutText(out, e.index);
    }
}

// Reads the stored form; every read is checked against the end, and a failed one spoils the rest.
struct Reader {
    std::string_view bytes;
    bool ok = true;

    // Ten bytes at most, as shift runs from 0 to 63 in steps of seven. Running out of bytes, or a
    // tenth byte that still announces another, clears ok; once it is clear this returns 0 without
    // reading, so callers can read several fields and check once at the end.
    std::uint64_t Number() {
        std::uint64_t n = 0;
        for (int shift = 0; ok && shift < 64; shift += 7) {
            if (bytes.empty()) {
                break;
            }
            auto b = static_cast<unsigned char>(bytes.front());
            bytes.remove_prefix(1);
            n |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) {
                return n;
            }
        }
        ok = false;
        return 0;
    }
    std::string Text() {
        std::uint64_t size = Number();
        // The length is compared with what is left before anything is copied, so a damaged length
        // cannot cause a huge allocation.
        if (!ok || size > bytes.size()) {
            ok = false;
            return {};
        }
        std::string out(bytes.substr(0, size));
        bytes.remove_prefix(size);
        return out;
    }
    unsigned char Byte() {
        if (!ok || bytes.empty()) {
            ok = false;
            return 0;
        }
        auto b = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        return b;
    }
    DataMap Data() {
        DataMap out;
        std::uint64_t count = Number();
        if (count > kMostItems) {
            ok = false;
        }
        for (std::uint64_t i = 0; ok && i < count; ++i) {
            std::string key = Text();
            DataEntry e;
            e.value = Text();
            unsigned char v = Byte();
            // Private must stay the highest value of the enum, or valid entries would be refused
            // here.
            if (v > static_cast<unsigned char>(Visibility::Private)) {
                ok = false;
            }
            e.visibility = static_cast<Visibility>(v);
            e.index = Text();
            out.emplace(std::move(key), std::move(e));
        }
        return out;
    }
};

json DataJson(const DataMap& data, bool member, bool owner) {
    json out = json::object();
    for (const auto& [key, e] : data) {
        bool visible = e.visibility == Visibility::Public || (e.visibility == Visibility::Member && member) ||
                       (e.visibility == Visibility::Private && owner);
        if (!visible) {
            continue;
        }
        json entry = {{"value", e.value}, {"visibility", VisibilityName(e.visibility)}};
        if (!e.index.empty()) {
            entry["index"] = e.index;
        }
        out[key] = std::move(entry);
    }
    return out;
}

// The whole text must be a finite number: "12abc" stops after two characters and gives none, as do
// "inf", "nan" and a value too large for a double, for which std::stod throws.
std::optional<double> Number(const std::string& s) {
    if (s.empty() || s.size() > 64) {
        return std::nullopt;
    }
    std::size_t used = 0;
    try {
        double v = std::stod(s, &used);
        if (used == s.size() && std::isfinite(v)) {
            return v;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

template <typename T>
bool Compare(const T& a, FilterOp op, const T& b) {
    switch (op) {
        case FilterOp::EQ:
            return a == b;
        case FilterOp::NE:
            return a != b;
        case FilterOp::LT:
            return a < b;
        case FilterOp::LE:
            return a <= b;
        case FilterOp::GT:
            return a > b;
        case FilterOp::GE:
            return a >= b;
    }
    return false;
}

}  // namespace

bool Lobby::IsMember(std::string_view player) const {
    for (const auto& p : players) {
        if (p.id == player) {
            return true;
        }
    }
    return false;
}

// The pointer leads into this lobby's data and lasts only as long as that entry does.
const std::string* Lobby::Indexed(std::string_view field) const {
    for (const auto& [key, e] : data) {
        if (e.index == field) {
            return &e.value;
        }
    }
    return nullptr;
}

std::string EncodeLobby(const Lobby& l) {
    std::string out;
    out.reserve(256);
    out += kTag;
    out += kVersion;
    PutText(out, l.id);
    PutText(out, l.code);
    PutText(out, l.name);
    PutNumber(out, static_cast<std::uint64_t>(l.maxPlayers));
    // Bit 0 is private and bit 1 locked, so a public, locked lobby writes 2 and the highest valid
    // value is 3.
    out += static_cast<char>((l.isPrivate ? 1 : 0) | (l.isLocked ? 2 : 0));
    PutText(out, l.hostId);
    PutText(out, l.created);
    PutText(out, l.lastUpdated);
    PutNumber(out, static_cast<std::uint64_t>(l.createdMs));
    PutText(out, l.source);
    PutData(out, l.data);
    PutNumber(out, l.players.size());
    for (const auto& p : l.players) {
        PutText(out, p.id);
        PutText(out, p.joined);
        PutData(out, p.data);
    }
    return out;
}

std::optional<Lobby> DecodeLobby(std::string_view bytes) {
    if (bytes.size() < 2 || bytes[0] != kTag || bytes[1] != kVersion) {
        return std::nullopt;
    }
    Reader r{bytes.substr(2)};
    Lobby l;
    l.id = r.Text();
    l.code = r.Text();
    l.name = r.Text();
    std::uint64_t most = r.Number();
    // The 0 only avoids a narrowing cast of a huge number; such a record is refused below.
    l.maxPlayers = most <= 1000000 ? static_cast<int>(most) : 0;
    unsigned char flags = r.Byte();
    l.isPrivate = (flags & 1) != 0;
    l.isLocked = (flags & 2) != 0;
    l.hostId = r.Text();
    l.created = r.Text();
    l.lastUpdated = r.Text();
    l.createdMs = static_cast<std::int64_t>(r.Number() & 0x7fffffffffffffffULL);
    l.source = r.Text();
    l.data = r.Data();
    std::uint64_t count = r.Number();
    if (count > kMostItems || most > 1000000 || flags > 3) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; r.ok && i < count; ++i) {
        LobbyPlayer p;
        p.id = r.Text();
        p.joined = r.Text();
        p.data = r.Data();
        l.players.push_back(std::move(p));
    }
    // Bytes left over after the last player mean damage just as missing ones do.
    if (!r.ok || !r.bytes.empty()) {
        return std::nullopt;
    }
    return l;
}

json LobbyView(const Lobby& l, const std::string& viewer) {
    const bool member = l.IsMember(viewer);
    json players = json::array();
    for (const auto& p : l.players) {
        // Ownership is per player here: the host does not see the private entries of others.
        players.push_back(
            {{"id", p.id}, {"joined", p.joined}, {"data", DataJson(p.data, member, p.id == viewer)}});
    }
    return {{"id", l.id},
            {"name", l.name},
            {"maxPlayers", l.maxPlayers},
            {"availableSlots", l.AvailableSlots()},
            {"isPrivate", l.isPrivate},
            {"isLocked", l.isLocked},
            {"hostId", l.hostId},
            {"created", l.created},
            {"lastUpdated", l.lastUpdated},
            // The code admits players, so only those already in the lobby see it.
            {"lobbyCode", member ? json(l.code) : json(nullptr)},
            {"data", DataJson(l.data, member, l.hostId == viewer)},
            {"players", std::move(players)}};
}

// The numeric fields go through std::stol, which throws on text that is no number, so filter
// values must be checked before they get here.
bool LobbyMatches(const Lobby& l, const QueryFilter& f) {
    if (f.field == "availableSlots") {
        return Compare<long>(l.AvailableSlots(), f.op, std::stol(f.value));
    }
    if (f.field == "maxPlayers") {
        return Compare<long>(l.maxPlayers, f.op, std::stol(f.value));
    }
    if (f.field == "isLocked") {
        return Compare<bool>(l.isLocked, f.op, f.value == "1");
    }
    const std::string* actual = f.field == "name" ? &l.name : l.Indexed(f.field);
    if (actual == nullptr) {
        return false;
    }
    // Equality stays a comparison of texts, as in the index set names: "5" does not equal "5.0",
    // though it is GE to it. Fields not starting with N are ordered as text too, where "10" comes
    // before "9".
    if (f.field[0] == 'N' && f.op != FilterOp::EQ && f.op != FilterOp::NE) {
        // An order between numbers only: a text is neither greater nor less than a number.
        auto a = Number(*actual);
        auto b = Number(f.value);
        return a && b && Compare(*a, f.op, *b);
    }
    return Compare(*actual, f.op, f.value);
}

// A public, unlocked lobby for 4 with 3 players and an entry S1 of "7" is in lobbies:listed,
// lobbies:listed:S1=7, lobbies:open:1 and lobbies:open:1:S1=7. Since the free slots are part of
// the name, each join or leave changes the result.
std::set<std::string> LobbyIndexSets(const Lobby& l) {
    std::set<std::string> out;
    if (l.isPrivate) {
        return out;
    }
    const std::string open = "lobbies:open:" + std::to_string(l.AvailableSlots());
    out.insert(kPublicLobbies);
    if (l.IsOpen()) {
        out.insert(open);
    }
    for (const auto& [key, e] : l.data) {
        if (!e.index.empty()) {
            out.insert(kPublicLobbies + ":" + e.index + "=" + e.value);
            if (l.IsOpen()) {
                out.insert(open + ":" + e.index + "=" + e.value);
            }
        }
    }
    return out;
}

std::string LobbyCandidates(const std::vector<QueryFilter>& filters) {
    std::optional<long> slots;
    bool unlocked = false;
    const QueryFilter* indexed = nullptr;
    for (const auto& f : filters) {
        // Full lobbies are in no open set, so a filter for 0 slots has to use the listed one.
        if (f.field == "availableSlots" && f.op == FilterOp::EQ && std::stol(f.value) >= 1) {
            slots = std::stol(f.value);
        }
        if (f.field == "isLocked") {
            unlocked = unlocked || (f.op == FilterOp::EQ && f.value == "0") ||
                       (f.op == FilterOp::NE && f.value == "1");
        }
        if (indexed == nullptr && f.op == FilterOp::EQ && IsIndexName(f.field)) {
            indexed = &f;
        }
    }
    // Both conditions are needed: without the unlocked filter a locked lobby could match, and
    // those are only in the listed sets.
    std::string set = slots && unlocked ? "lobbies:open:" + std::to_string(*slots) : kPublicLobbies;
    if (indexed != nullptr) {
        set += ":" + indexed->field + "=" + indexed->value;
    }
    return set;
}

}  // namespace ds::services
