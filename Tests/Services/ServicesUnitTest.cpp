// The server's pure parts: tokens, codes, relay framing and settings.
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "ApiError.h"
#include "Codes.h"
#include "Crypto.h"
#include "LobbyService.h"
#include "Protocol/RelayFrames.h"
#include "RateLimiter.h"
#include "Settings.h"
#include "TokenSigner.h"

namespace ds::services {
namespace {
using namespace Protocol;

// Issue and Verify share the signer's key, so a second signer with other key bytes stands for a
// forger. Expiry is exclusive: a token issued with 100 passes at 99 and is refused at 100. A
// refusal also writes its reason, which the table compares, so a token refused for the wrong cause
// still fails the test.
TEST(TokenSigner, AcceptsItsOwnUnexpiredTokensOnly) {
    TokenSigner signer(Bytes(32, 1));
    TokenSigner other(Bytes(32, 2));
    std::string access = signer.Issue({"p1", TokenKind::Access, 100});
    std::string reason;
    auto ok = signer.Verify(access, TokenKind::Access, 99, &reason);
    ASSERT_TRUE(ok) << reason;
    EXPECT_EQ(ok->playerId, "p1");

    // Table: token, kind, time -> the reason it is refused.
    struct Case {
        const char* name;
        std::string token;
        TokenKind kind;
        std::int64_t now;
        const char* reason;
    };
    const Case cases[] = {
        {"at its expiry", access, TokenKind::Access, 100, "expired"},
        {"as a session token", access, TokenKind::Session, 50, "wrong kind"},
        {"signed by another key", other.Issue({"p1", TokenKind::Access, 100}), TokenKind::Access, 50,
         "signature"},
        {"empty", "", TokenKind::Access, 50, "malformed"},
        {"two parts", "a.b", TokenKind::Access, 50, "malformed"},
        {"four parts", access + ".x", TokenKind::Access, 50, "malformed"},
        {"no signature", access.substr(0, access.rfind('.') + 1), TokenKind::Access, 50, "signature"},
    };
    // The "no signature" row keeps the last dot, so the text still has three parts and the last
    // one is empty. That is why it must fail on the signature, while two or four parts are refused
    // earlier as malformed.
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(signer.Verify(c.token, c.kind, c.now, &why)) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos)
            << c.name << ": expected " << c.reason << ", got " << why;
    }
    // A key of 16 bytes is refused when the signer is made, not at the first token; the 32-byte
    // keys above are accepted.
    EXPECT_THROW(TokenSigner(Bytes(16, 1)), std::runtime_error);
}

// NewCode is random, so 200 codes are drawn to give a bad character a fair chance to show.
// NormaliseCode is then tried with typed text: it raises the case but repairs nothing else.
TEST(Codes, SixCharactersWithoutLookAlikes) {
    for (int i = 0; i < 200; ++i) {
        std::string code = NewCode();
        ASSERT_EQ(code.size(), 6u);
        for (char c : code) {
            EXPECT_NE(kCodeAlphabet.find(c), std::string_view::npos) << code;
        }
    }
    // The excluded characters are also refused in typed text rather than mapped to a neighbour:
    // "ABCDE0" gives no code, and a space inside "ABC EF" is not skipped although the text is six
    // characters long.
    for (char c : std::string("01ILO")) {
        EXPECT_EQ(kCodeAlphabet.find(c), std::string_view::npos) << c;
    }
    // Table: typed text -> canonical code, or none.
    const std::pair<const char*, const char*> cases[] = {
        {"abcdef", "ABCDEF"}, {"ABCDEF", "ABCDEF"}, {"23456Z", "23456Z"}, {"ABCDE", nullptr},
        {"ABCDEFG", nullptr}, {"ABCDE0", nullptr},  {"ABCDEI", nullptr},  {"ABC EF", nullptr},
    };
    // A null second column means the text must be refused. The fallback "none" can't equal a
    // canonical code, so an unexpected refusal in the other rows shows up as a mismatch.
    for (const auto& [in, out] : cases) {
        auto got = NormaliseCode(in);
        if (out == nullptr) {
            EXPECT_FALSE(got) << in << " -> " << got.value_or("");
        } else {
            EXPECT_EQ(got.value_or("none"), out) << in;
        }
    }
}

// X-Forwarded-For entries in the forms proxies write them, and the key an address is limited under.
TEST(SourceAddress, ForwardedEntriesAndIPv6Networks) {
    const std::pair<const char*, const char*> entries[] = {
        {"203.0.113.9", "203.0.113.9"},
        {" 203.0.113.9\t", "203.0.113.9"},
        {"203.0.113.9:4711", "203.0.113.9"},
        {"[2001:db8::7]:443", "2001:db8::7"},
        {"[2001:DB8:0:0::7]", "2001:db8::7"},
        {"2001:db8::7", "2001:db8::7"},
        {"::ffff:203.0.113.9", "203.0.113.9"},
        {"203.0.113.9:0", ""},
        {"203.0.113.9:70000", ""},
        {"203.0.113.9:", ""},
        {"[203.0.113.9]", ""},
        {"[2001:db8::7", ""},
        {"[2001:db8::7]x", ""},
        {"unknown", ""},
        {"_hidden", ""},
    };
    // A port is cut off and an IPv6 address is shortened and put in lower case, so that one client
    // has one spelling. An IPv4 address mapped into IPv6 becomes plain IPv4. Ports 0 and 70000,
    // brackets around IPv4 and an unclosed bracket are refused as a whole instead of being read in
    // part.
    for (const auto& [entry, address] : entries) {
        EXPECT_EQ(ForwardedAddress(entry), address) << entry;
    }
    const std::vector<std::string> proxy = {"127.0.0.1"};
    EXPECT_EQ(ClientAddress("127.0.0.1", "198.51.100.1,203.0.113.9", proxy), "203.0.113.9");
    EXPECT_EQ(ClientAddress("127.0.0.1", "198.51.100.1, ,[2001:db8::7]:80", proxy), "2001:db8::7");
    // An unreadable last entry falls back to the peer's own address and not to the entry before
    // it, which the client could have chosen.
    EXPECT_EQ(ClientAddress("127.0.0.1", "198.51.100.1, garbage", proxy), "127.0.0.1");
    // This peer is not in the proxy list, so its header is ignored altogether and the peer address
    // counts.
    EXPECT_EQ(ClientAddress("192.0.2.1", "198.51.100.1", proxy), "192.0.2.1");

    // With 64 bits the first four groups are kept, so addresses that differ only in the lower half
    // share one limit, while another fourth group gives another bucket.
    EXPECT_EQ(AddressBucket("2001:db8:0:1:aaaa:bbbb:cccc:dddd", 64), "2001:db8:0:1::/64");
    EXPECT_EQ(AddressBucket("2001:db8:0:1::1", 64), AddressBucket("2001:db8:0:1:ffff::2", 64));
    EXPECT_NE(AddressBucket("2001:db8:0:1::1", 64), AddressBucket("2001:db8:0:2::1", 64));
    // A prefix need not end at a group. 56 bits are three groups and the upper 8 bits of the
    // fourth, so 0001 becomes 0000 and vanishes in the shortened text. With 60 bits only the last
    // hex digit of that group is cleared, which here gives the same zero.
    EXPECT_EQ(AddressBucket("2001:db8:0:1:aaaa::1", 56), "2001:db8::/56");
    EXPECT_EQ(AddressBucket("2001:db8:ff:1::1", 60), "2001:db8:ff::/60");
    // A full 128-bit prefix is written without a suffix, and an IPv4 address is kept whole
    // whatever the IPv6 prefix is.
    EXPECT_EQ(AddressBucket("2001:db8::1", 128), "2001:db8::1");
    EXPECT_EQ(AddressBucket("203.0.113.9", 64), "203.0.113.9");
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
    // Lengths 0 to 69 cover the empty input and each remainder modulo three, so every form of
    // padding is met. The URL variant works on strings, hence the copy of the same bytes.
    for (std::size_t n = 0; n < 70; ++n) {
        Bytes b = RandomBytes(n);
        EXPECT_EQ(Base64Decode(Base64Encode(b)), b) << n;
        std::string s(b.begin(), b.end());
        EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(s)), s) << n;
    }
    // "QR==" has a valid length and alphabet, but R is 17, binary 010001, and its lower four bits
    // do not fit in the single byte decoded. They must be zero, as in "QQ==", or two texts would
    // decode to the same byte.
    for (const char* bad : {"A", "AB=", "A===", "AB*=", "QR=="}) {
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    }
    auto id = NewUuid();
    EXPECT_EQ(UuidText(UuidBytes(id)->data()), id);
    EXPECT_FALSE(UuidBytes("not-a-uuid"));
}

// A Bind is a type byte followed by 16 + 16 + 32 = 64 bytes without length fields, so the decoder
// can only split it by position and must insist on the exact size. One byte less or more is
// refused.
TEST(RelayFrame, ClientFramesDecodeExactlyAndRefuseTheRest) {
    Bytes id(16, 1), data(16, 2), mac(32, 3);
    auto bind = EncodeBind(id, data, mac);
    auto f = DecodeClientFrame(reinterpret_cast<const std::uint8_t*>(bind.data()), bind.size(), nullptr);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, FrameType::Bind);
    EXPECT_EQ(f->bind.allocationId, id);
    EXPECT_EQ(f->bind.connectionData, data);
    EXPECT_EQ(f->bind.proof, mac);

    // The move message of player 1 laying tile 27, as the game sends it, to connection 5.
    std::string payload(
        "\x04\x00\x00\x00"
        "1,27",
        8);
    // The payload's explicit length of 8 keeps its zero bytes, which would otherwise end the
    // string. Its literal is split before "1,27" because a hex escape takes in all hex digits that
    // follow, and the 1 would become part of it.
    auto frame = EncodeData(5, payload);
    // Five bytes precede the payload: the type, 6, then the connection as 32 bits with the low
    // byte first, so connection 5 is 05 00 00 00. The payload follows unchanged and its length
    // comes from the frame's size.
    EXPECT_EQ(frame, std::string("\x06\x05\x00\x00\x00", 5) + payload);
    auto d = DecodeClientFrame(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size(), nullptr);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->data.connection, 5u);
    EXPECT_EQ(d->data.payload, payload);

    // Table: bytes -> refused, with the reason.
    const std::pair<std::string, const char*> bad[] = {
        {"", "empty"},
        {bind.substr(0, bind.size() - 1), "64 bytes"},
        {bind + "x", "64 bytes"},
        {std::string("\x06\x01\x00", 3), "4-byte"},
        {std::string("\x08") + std::string(65, 'p'), "64 bytes"},
        {std::string("\x01") + std::string(32, 'n'), "unknown"},
        {std::string("\x00", 1), "unknown"},
    };
    // The reason is compared as well, since a short frame could be refused for the wrong cause.
    // Three bytes starting with type 6 lack a full connection id, and 65 bytes after type 8 are
    // one over the limit of 64.
    for (const auto& [bytes, reason] : bad) {
        std::string why;
        EXPECT_FALSE(
            DecodeClientFrame(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &why))
            << reason;
        EXPECT_NE(why.find(reason), std::string::npos) << "expected " << reason << ", got " << why;
    }
}

// The proof is computed once from the original parts and then with the lowest bit of one part
// flipped at a time. If a part were left out of the calculation, its line would yield the same 32
// bytes and fail.
TEST(RelayFrame, BindProofDependsOnEveryPart) {
    Bytes key(64, 9), nonce(32, 8), id(16, 7), data(16, 6);
    Bytes mac = Protocol::BindProof(key, nonce, id, data);
    EXPECT_EQ(mac.size(), 32u);
    Bytes k2 = key, n2 = nonce, i2 = id, d2 = data;
    k2[0] ^= 1;
    n2[0] ^= 1;
    i2[0] ^= 1;
    d2[0] ^= 1;
    EXPECT_NE(Protocol::BindProof(k2, nonce, id, data), mac);
    EXPECT_NE(Protocol::BindProof(key, n2, id, data), mac);
    EXPECT_NE(Protocol::BindProof(key, nonce, i2, data), mac);
    EXPECT_NE(Protocol::BindProof(key, nonce, id, d2), mac);
}

TEST(Settings, FlagsOverrideEnvironmentAndBadValuesAreReported) {
    // Being static, the map can be used by the lambda without a capture, and changes made to it
    // further down are seen by later calls.
    static std::map<std::string, std::string> env;
    env = {{"DS_PORT", "9000"}, {"DS_LOBBY_TIMEOUT", "2.5"}, {"HOME", "/home/x"}};
    auto getenv = [](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    // Both ways to write a flag are used, "--port 9100" and "--redis=...". The flag beats DS_PORT,
    // so the port is 9100 and not 9000, while DS_LOBBY_TIMEOUT has no flag against it and its 2.5
    // seconds become 2500 milliseconds.
    auto p = ParseSettings({"--port", "9100", "--redis=127.0.0.1:6390", "--max-frame", "2048"}, getenv);
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.settings.port, 9100);
    EXPECT_EQ(p.settings.lobbyTimeout.count(), 2500);
    EXPECT_EQ(p.settings.redisHost.value_or(""), "127.0.0.1");
    EXPECT_EQ(p.settings.redisPort, 6390);
    EXPECT_EQ(p.settings.maxFrameBytes, 2048u);
    EXPECT_EQ(p.settings.bindAddress, "127.0.0.1");
    EXPECT_EQ(p.settings.stateDir, "/home/x/.local/state/double-six-services");

    // Table: arguments -> a word of the error.
    const std::pair<std::vector<std::string>, const char*> bad[] = {
        {{"--port", "70000"}, "--port"},
        {{"--port"}, "needs a value"},
        {{"--lobby-timeout", "-1"}, "seconds"},
        {{"--redis", "nohost"}, "HOST:PORT"},
        {{"--frobnicate"}, "unknown option"},
        {{"--token-lifetime", "1h"}, "whole number"},
        {{"--allowed-origins", "ftp://x.example"}, "--allowed-origins"},
        {{"--allowed-origins", "https://x.example/page"}, "--allowed-origins"},
        {{"--public-address", "https://"}, "--public-address"},
    };
    for (const auto& [args, word] : bad) {
        auto r = ParseSettings(args, getenv);
        EXPECT_NE(r.error.find(word), std::string::npos)
            << args[0] << ": expected " << word << ", got " << r.error;
    }
    // An https public address without a port turns TLS on and implies port 443.
    auto web = ParseSettings({"--public-address", "https://Play.example", "--allowed-origins", "*"}, getenv);
    ASSERT_TRUE(web.error.empty()) << web.error;
    EXPECT_TRUE(web.settings.publicTls);
    EXPECT_EQ(web.settings.publicPort, 443);
    EXPECT_EQ(web.settings.allowedOrigins, std::vector<std::string>{"*"});
    env["DS_PUBLIC_TLS"] = "1";
    EXPECT_TRUE(ParseSettings({}, getenv).settings.publicTls);
    EXPECT_TRUE(ParseSettings({"--public-tls"}, getenv).settings.publicTls);
    env.erase("DS_PUBLIC_TLS");
    env["DS_PORT"] = "eighty";
    // The error has to name the variable and not the flag, so that an operator knows where the bad
    // value came from.
    EXPECT_NE(ParseSettings({}, getenv).error.find("DS_PORT"), std::string::npos);
}

// Who sees which entry: public to all, member to the lobby's players, private to the host (lobby
// data) or to the player itself (player data).
TEST(LobbyView, ShowsEachEntryOnlyToThoseAllowed) {
    auto store = MakeMemoryStore();
    LobbyService lobbies(*store, Millis(30000));
    CreateLobbyRequest create;
    create.name = "Match";
    create.maxPlayers = 3;
    create.data = {{"pub", {"1", Visibility::Public, ""}},
                   {"mem", {"2", Visibility::Member, ""}},
                   {"prv", {"3", Visibility::Private, ""}}};
    create.playerData = {{"hostPrv", {"h", Visibility::Private, ""}},
                         {"hostMem", {"m", Visibility::Member, ""}}};
    auto lobby = lobbies.Create("host", create);
    JoinRequest join;
    join.playerData = {{"guestPrv", {"g", Visibility::Private, ""}}};
    // Joining second puts the guest at index 1 of the players, after the host at index 0. The
    // checks below rely on that order.
    lobbies.JoinById("guest", lobby["id"], join);

    // Each row holds what one viewer may see. The host has no right to the guest's private entry:
    // private player data is for that player alone, even against the host.
    struct Case {
        const char* viewer;
        std::vector<std::string> lobbyKeys;
        std::vector<std::string> hostKeys;
        std::vector<std::string> guestKeys;
        bool code;
    };
    const Case cases[] = {
        {"host", {"mem", "prv", "pub"}, {"hostMem", "hostPrv"}, {}, true},
        {"guest", {"mem", "pub"}, {"hostMem"}, {"guestPrv"}, true},
        {"stranger", {"pub"}, {}, {}, false},
    };
    for (const auto& c : cases) {
        auto seen = lobbies.Get(c.viewer, lobby["id"]);
        // The JSON object yields its keys in alphabetical order, so the expected lists must be
        // sorted too. Null data yields no keys, so an entry list that is left out counts the same
        // as an empty one.
        auto keys = [](const nlohmann::json& data) {
            std::vector<std::string> out;
            for (const auto& [k, v] : data.items()) {
                out.push_back(k);
            }
            return out;
        };
        EXPECT_EQ(keys(seen["data"]), c.lobbyKeys) << c.viewer << ": " << seen.dump();
        EXPECT_EQ(keys(seen["players"][0]["data"]), c.hostKeys) << c.viewer;
        EXPECT_EQ(keys(seen["players"][1]["data"]), c.guestKeys) << c.viewer;
        EXPECT_EQ(!seen["lobbyCode"].is_null(), c.code) << c.viewer;
    }
}

// A store that counts the lobby records read, around the embedded one.
class CountingStore final : public Store {
  public:
    // Owned by the wrapper but public, so a test can reach around it and read a record without
    // changing the count.
    std::unique_ptr<Store> inner = MakeMemoryStore();
    // Counts keys asked for through Get and GetMany, found or not; reads inside Modify are not
    // included. The prefix "lobby:" matches records but not the index sets, whose names start with
    // "lobbies:". Tests set it to zero just before the call they measure.
    std::size_t recordsRead = 0;

    std::optional<std::string> Get(const std::string& key) override {
        recordsRead += key.rfind("lobby:", 0) == 0;
        return inner->Get(key);
    }
    std::vector<std::optional<std::string>> GetMany(const std::vector<std::string>& keys) override {
        for (const auto& key : keys) {
            recordsRead += key.rfind("lobby:", 0) == 0;
        }
        return inner->GetMany(keys);
    }
    bool Insert(const std::string& key, const std::string& value, Millis ttl) override {
        return inner->Insert(key, value, ttl);
    }
    void Put(const std::string& key, const std::string& value, Millis ttl) override {
        inner->Put(key, value, ttl);
    }
    void Erase(const std::string& key) override { inner->Erase(key); }
    void Expire(const std::string& key, Millis ttl) override { inner->Expire(key, ttl); }
    void Modify(const std::string& key,
                const std::function<Mutation(const std::optional<std::string>&)>& change) override {
        inner->Modify(key, change);
    }
    void SetAdd(const std::string& set, const std::string& member) override { inner->SetAdd(set, member); }
    void SetRemove(const std::string& set, const std::string& member) override {
        inner->SetRemove(set, member);
    }
    std::vector<std::string> SetMembers(const std::string& set) override { return inner->SetMembers(set); }
    std::size_t SetSize(const std::string& set) override { return inner->SetSize(set); }
    void SortedAdd(const std::string& set, const std::string& member, double score) override {
        inner->SortedAdd(set, member, score);
    }
    void SortedRemove(const std::string& set, const std::string& member) override {
        inner->SortedRemove(set, member);
    }
    std::vector<std::string> SortedRange(const std::string& set, std::size_t start,
                                         std::size_t count) override {
        return inner->SortedRange(set, start, count);
    }
    std::vector<std::string> SortedUpTo(const std::string& set, double maxScore, std::size_t count) override {
        return inner->SortedUpTo(set, maxScore, count);
    }
    std::size_t SortedSize(const std::string& set) override { return inner->SortedSize(set); }
    double TakeTokens(const std::string& key, double capacity, double perSecond, double cost) override {
        return inner->TakeTokens(key, capacity, perSecond, cost);
    }
    bool Healthy() override { return true; }
};

// The sweep forgets lobbies whose time is up (reading those only), and with its periodic whole
// rebuild follows records that a writer changed behind the service's back (another instance, a
// crash between two writes) and drops members that belong to no lobby at all.
TEST(LobbySweep, ForgetsExpiredLobbiesAndRebuildsTheIndexFromTheRecords) {
    // Run with 2 and with 2002 lobbies: the expected number of records read further down is the
    // same for both, which shows that an ordinary sweep's cost does not grow with the lobbies that
    // are still alive.
    for (std::size_t extra : {std::size_t{0}, std::size_t{2000}}) {
        SCOPED_TRACE(extra);
        CountingStore store;
        LobbyService lobbies(store, Millis(30000));
        auto create = [&](const std::string& host, const std::string& mode) {
            CreateLobbyRequest r;
            r.name = "Match";
            r.maxPlayers = 2;
            r.data = {{"mode", {mode, Visibility::Public, "S1"}}};
            return lobbies.Create(host, r);
        };
        auto found = [&](const std::string& mode) {
            QueryRequest q;
            q.filters = {{"S1", FilterOp::EQ, mode},
                         {"availableSlots", FilterOp::GT, "0"},
                         {"isLocked", FilterOp::EQ, "0"}};
            std::vector<std::string> ids;
            const auto answer = lobbies.Query("seeker", q);
            for (const auto& l : answer["results"]) {
                ids.push_back(l["id"]);
            }
            return ids;
        };
        // The limit of 100000 is well above the 2002 lobbies made at most, so the whole set is
        // returned.
        auto members = [&](const std::string& set) { return store.SortedRange(set, 0, 100000); };
        for (std::size_t i = 0; i < extra; ++i) {
            create("filler" + std::to_string(i), "filler");
        }
        auto a = create("hostA", "classic");
        auto b = create("hostB", "classic");
        const std::string aId = a["id"], bId = b["id"];
        EXPECT_EQ(lobbies.Sweep(), extra + 2);  // the first sweep rebuilds everything
        EXPECT_EQ(found("classic").size(), 2u);

        // Lobby B's host went quiet: its record expires, and its time is up.
        store.Put("lobby:" + bId, *store.Get("lobby:" + bId), Millis(1));
        // The record's own lifetime and its place in the expiry set are separate, so both are
        // changed. Score 0 puts B's time in the past for the sweep, and the sleep outlasts the
        // record's 1 millisecond so that it is really gone when the sweep looks.
        store.SortedAdd("lobbies:expiry", bId, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Another writer moves lobby A to another mode.
        Lobby record = *DecodeLobby(*store.Get("lobby:" + aId));
        // Written straight to the store, this change bypasses the service, so the index still
        // lists A under "classic" while its record says "draw".
        record.data["mode"].value = "draw";
        store.Put("lobby:" + aId, EncodeLobby(record), Millis(30000));
        // A member no record backs, as a writer that stopped half-way leaves one, in a set this
        // test's queries do not read (a query that meets one drops it at once).
        store.SortedAdd("lobbies:open:1:S1=classic", "ghost", 0);

        // The test's own Get calls above were counted as well and must not be taken for the
        // sweep's.
        store.recordsRead = 0;
        EXPECT_EQ(lobbies.Sweep(), extra + 1);
        EXPECT_EQ(store.recordsRead, 1u) << "only the lobby whose time was up is read";
        EXPECT_EQ(lobbies.OpenLobbies(), extra + 1);
        for (const auto& set : {"lobbies:open:1", "lobbies:listed", "lobbies:listed:S1=classic"}) {
            auto in = members(set);
            EXPECT_EQ(std::count(in.begin(), in.end(), bId), 0) << set;
        }
        // The index has not seen A change yet: it is found under neither mode (each record is
        // checked, so a stale member is never a wrong answer).
        EXPECT_TRUE(found("classic").empty());
        EXPECT_TRUE(found("draw").empty());

        // Until the whole rebuild the stray member stays (it costs a look, never a wrong answer).
        for (std::uint64_t sweeps = 2; sweeps < LobbyService::kFullSweepEvery; ++sweeps) {
            // Two sweeps have run, so this loop brings the total to kFullSweepEvery, and the call
            // after it is the next whole rebuild. Were the constant 10, the loop would run eight
            // times and the eleventh sweep would rebuild, as the first did.
            lobbies.Sweep();
        }
        // The range is ordered by score, so the ghost with score 0 comes before A.
        EXPECT_EQ(members("lobbies:open:1:S1=classic"), (std::vector<std::string>{"ghost", aId}));
        lobbies.Sweep();
        // The rebuild removes both members for different reasons: the ghost has no record, and A's
        // record now belongs under "draw", where the next query finds it.
        EXPECT_TRUE(members("lobbies:open:1:S1=classic").empty());
        EXPECT_EQ(found("draw"), std::vector<std::string>{aId});
        EXPECT_TRUE(found("classic").empty());

        // Heartbeats are answered from what earlier calls kept, and still follow a record that
        // changed hands.
        EXPECT_NO_THROW(lobbies.Heartbeat("hostA", aId));
        EXPECT_THROW(lobbies.Heartbeat("hostB", aId), ApiError);
        record.hostId = "hostC";
        // Ownership changes in the store only, without a call to the service. If Heartbeat trusted
        // what it kept from hostA's earlier call, the old host would still be accepted.
        store.Put("lobby:" + aId, EncodeLobby(record), Millis(30000));
        EXPECT_THROW(lobbies.Heartbeat("hostA", aId), ApiError);
        EXPECT_NO_THROW(lobbies.Heartbeat("hostC", aId));
    }
}

// Lobby -> whether the game's query may answer it, and what the query reads: among thousands of
// lobbies that are no match (another version, locked, full, private, with room for more players)
// the game's query reads the records of its answer only, oldest first; other queries read those
// of their index and still answer right.
TEST(LobbyQuery, TheGamesQueryReadsOnlyWhatItAnswers) {
    CountingStore store;
    LobbyService lobbies(store, Millis(30000));
    auto create = [&](const std::string& host, const std::string& version, int maxPlayers, bool isPrivate) {
        CreateLobbyRequest r;
        r.name = "Match";
        r.maxPlayers = maxPlayers;
        r.isPrivate = isPrivate;
        r.data = {{"v", {version, Visibility::Public, "S1"}}};
        if (!isPrivate) {
            r.data["pad"] = {std::string(2000, 'x'), Visibility::Public, ""};
        }
        return lobbies.Create(host, r)["id"].get<std::string>();
    };
    // Each group misses the game's query by one property: another version, seven free slots
    // instead of one, or being private.
    for (int i = 0; i < 500; ++i) {
        create("other" + std::to_string(i), "0.9", 2, false);
        create("crowd" + std::to_string(i), "1.0", 8, false);
        create("secret" + std::to_string(i), "1.0", 2, true);
    }
    std::vector<std::string> locked, full;
    for (int i = 0; i < 200; ++i) {
        locked.push_back(create("locked" + std::to_string(i), "1.0", 2, false));
        full.push_back(create("full" + std::to_string(i), "1.0", 2, false));
        // Only isLocked is set in the update. The lobby in "full" is closed in another way: a
        // guest takes the second of its two places.
        UpdateLobbyRequest lock;
        lock.isLocked = true;
        lobbies.Update("locked" + std::to_string(i), locked.back(), lock);
        lobbies.JoinById("guest" + std::to_string(i), full.back(), {});
    }
    const std::string first = create("hostA", "1.0", 2, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // creation times are in milliseconds
    const std::string second = create("hostB", "1.0", 2, false);

    auto query = [&](int count, std::vector<QueryFilter> filters) {
        QueryRequest q;
        q.count = count;
        q.filters = std::move(filters);
        // Reset here, so recordsRead afterwards tells what this one query cost.
        store.recordsRead = 0;
        std::vector<std::string> ids;
        // Kept in a variable because the loop only refers to the results inside it; looping over a
        // part of the returned temporary could leave it dangling.
        const auto answer = lobbies.Query("seeker", q);
        for (const auto& l : answer["results"]) {
            ids.push_back(l["id"]);
        }
        return ids;
    };
    // These three conditions together match one index set, lobbies:open:1:S1=1.0, which holds just
    // the two last lobbies. That is why one result costs one record and a query for version 2.0
    // costs none.
    const std::vector<QueryFilter> game = {
        {"availableSlots", FilterOp::EQ, "1"}, {"isLocked", FilterOp::EQ, "0"}, {"S1", FilterOp::EQ, "1.0"}};
    EXPECT_EQ(query(1, game), std::vector<std::string>{first});
    EXPECT_EQ(store.recordsRead, 1u);
    EXPECT_EQ(query(10, game), (std::vector<std::string>{first, second}));
    EXPECT_LE(store.recordsRead, 2u);
    EXPECT_TRUE(query(1, {{"availableSlots", FilterOp::EQ, "1"},
                          {"isLocked", FilterOp::EQ, "0"},
                          {"S1", FilterOp::EQ, "2.0"}})
                    .empty());
    EXPECT_EQ(store.recordsRead, 0u);

    // The first lobby is taken: the next query finds the second, still reading one record.
    lobbies.JoinById("joiner", first, {});
    EXPECT_EQ(query(1, game), std::vector<std::string>{second});
    EXPECT_EQ(store.recordsRead, 1u);
    // Room for seven more: in its own set.
    EXPECT_EQ(query(3, {{"availableSlots", FilterOp::EQ, "7"},
                        {"isLocked", FilterOp::NE, "1"},
                        {"S1", FilterOp::EQ, "1.0"}})
                  .size(),
              3u);
    EXPECT_EQ(store.recordsRead, 3u);
    // Queries the index does not narrow as far read more, and answer alike.
    EXPECT_EQ(query(100, {{"isLocked", FilterOp::EQ, "1"}, {"S1", FilterOp::EQ, "1.0"}}).size(), 100u);
    EXPECT_EQ(query(1, {{"availableSlots", FilterOp::EQ, "0"}, {"S1", FilterOp::EQ, "1.0"}}).size(), 1u);
    EXPECT_EQ(query(100, {{"availableSlots", FilterOp::GE, "1"},
                          {"isLocked", FilterOp::EQ, "0"},
                          {"S1", FilterOp::EQ, "1.0"}})
                  .size(),
              100u);
    EXPECT_TRUE(query(5, {{"name", FilterOp::EQ, "Other"}}).empty());

    // A lobby that expired is dropped from the set by the query that meets it.
    store.Put("lobby:" + second, *store.inner->Get("lobby:" + second), Millis(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(query(1, game).empty());
    // No sweep has run in this test, so it was the query that removed the expired member. The
    // first lobby had already left the set when it filled up.
    EXPECT_EQ(store.SortedSize("lobbies:open:1:S1=1.0"), 0u);
}

// Records -> stored bytes -> records: every field comes back, and bytes that are not a whole
// record are refused rather than read past their end.
TEST(LobbyRecord, RoundTripsAndRefusesDamage) {
    Lobby l;
    l.id = "22625264-cc72-4a16-a8e9-336d112da155";
    l.code = "GSXUEW";
    l.name = "Match";
    l.maxPlayers = 2;
    l.isLocked = true;
    l.hostId = "host";
    l.players = {{"host", "2026-12-23T10:18:38.317Z", {{"m", {"x", Visibility::Member, ""}}}},
                 {"guest", "2026-12-23T10:18:39.000Z", {}}};
    // The 300-character value is longer than a one-byte length could express, so a length cut to 8
    // bits would show here.
    l.data = {{"j", {"ABCDEF", Visibility::Member, ""}},
              {"v", {"1.0", Visibility::Public, "S1"}},
              {"big", {std::string(300, 'b'), Visibility::Private, ""}}};
    l.created = "2026-12-23T10:18:38.318Z";
    l.lastUpdated = "2026-12-23T10:18:40.000Z";
    l.createdMs = 1798021118318;
    l.source = "2001:db8:0:1::/64";
    const std::string bytes = EncodeLobby(l);
    auto back = DecodeLobby(bytes);
    ASSERT_TRUE(back);
    // Encoding the decoded record again compares all stored fields at once. The picked fields
    // after it catch mistakes that encoding and decoding might make alike and so cancel out.
    EXPECT_EQ(EncodeLobby(*back), bytes);
    EXPECT_EQ(back->players[1].id, "guest");
    EXPECT_EQ(back->data.at("big").visibility, Visibility::Private);
    EXPECT_EQ(*back->Indexed("S1"), "1.0");
    EXPECT_EQ(back->createdMs, l.createdMs);
    EXPECT_TRUE(back->isLocked);
    EXPECT_FALSE(back->isPrivate);
    // Every shorter prefix is tried, from no bytes to all but one, so each possible break inside a
    // length or a value is met. A record with one byte too many is refused as well.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(DecodeLobby(std::string_view(bytes).substr(0, cut))) << cut;
    }
    EXPECT_FALSE(DecodeLobby(bytes + "x"));
    EXPECT_FALSE(DecodeLobby("{\"id\": \"x\"}"));
    std::string wrong = bytes;
    // The length stays right and only the second byte differs, so this refusal must come from
    // checking content and not size.
    wrong[1] = 2;
    EXPECT_FALSE(DecodeLobby(wrong));
}

}  // namespace
}  // namespace ds::services
