// A hostile other device against an honest double-six-sim, through a real double-six-services on
// loopback. The hostile side is written from docs/services.md and docs/relay.md alone: HTTP for
// the sign-in, the lobby and the allocation, the relay's WebSocket frames with the bind proof, the
// match channel's numbered messages and the named messages of the match inside them, and its own
// dominoes rules to play correctly until the moment it misbehaves. For each misbehaviour the honest
// device ends its game within seconds with the text of "broke the rules", its trace holds every
// tile in one place at every event, and nothing of the bad move shows in it.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/hmac.h>
#include <signal.h>

#include "Tests/Support/ChildProcess.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;
using TestSupport::Process;
using TestSupport::WaitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::string;

// ---- bytes ----

Bytes Base64(const std::string& text) {
    // A letter's place in this string is its six-bit value.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const size_t i = alphabet.find(c);
        if (i == std::string::npos) {
            continue;  // padding
        }
        value = (value << 6) | static_cast<unsigned>(i);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    return out;
}

// Lowest byte first: 258 becomes 02 01 00 00.
void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

// Starts at the highest byte, the last of the four. The cast to unsigned char keeps a byte of 0x80
// or more from being sign-extended over the others, and at() throws if the frame is too short.
uint32_t GetU32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<size_t>(i)));
    }
    return v;
}

// ---- HTTP, as services.md describes it ----

json Call(int port, http::verb verb, const std::string& target, const json& body, const std::string& token,
          int* status = nullptr) {
    // Each request opens a connection of its own and blocks until the answer is read, so no state
    // is shared between calls but the token the caller passes.
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(10s);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    // The sign-in passes an empty token, as it has none yet, and goes out without the header.
    if (!token.empty()) {
        req.set(http::field::authorization, "Bearer " + token);
    }
    req.body() = body.dump();
    // Must come after the body is set, because it derives the Content-Length from it.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (status) {
        *status = static_cast<int>(res.result_int());
    }
    // Parses without exceptions: an answer that is not JSON comes back as a discarded value.
    return json::parse(res.body(), nullptr, false);
}

// ---- the relay and the match channel, as relay.md describes them ----

class RelayPeer {
  public:
    // The order matters. The socket is shut down first to wake ReadLoop from its blocking read;
    // without that the join would wait for a frame that may not come. The join has to finish
    // before the members the thread uses are destroyed. If Bind was never called there is neither
    // a socket nor a thread.
    ~RelayPeer() {
        closing_ = true;
        beast::error_code ec;
        if (ws_) {
            ws_->next_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    // Connects to the allocation's relay, binds with its key, waits for Bound.
    bool Bind(const json& allocation) {
        const std::string host = allocation["relayServer"]["host"];
        const int port = allocation["relayServer"]["port"];
        ws_ = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
        ws_->next_layer().connect(
            tcp::endpoint(boost::asio::ip::make_address(host), static_cast<uint16_t>(port)));
        // Frames carry raw bytes; as WebSocket text they would have to be valid UTF-8.
        ws_->binary(true);
        ws_->handshake(host + ":" + std::to_string(port), allocation["relayServer"].value("path", "/relay"));
        // Started only after the handshake, which does its own reading. From here on only this
        // thread reads from the socket, and the others take frames through Next.
        reader_ = std::thread([this] { ReadLoop(); });
        std::optional<Bytes> hello = Next(5s);
        // The relay speaks first: type 1 and 32 bytes that must go into the proof. A timeout,
        // another length or another type ends the bind.
        if (!hello || hello->size() != 33 || (*hello)[0] != 1) {
            return false;
        }
        const Bytes id = Base64(allocation["allocationIdBytes"]);
        const Bytes data = Base64(allocation["connectionData"]);
        const Bytes key = Base64(allocation["key"]);
        // The parts are joined without separators, in this order, and the type byte of the hello
        // is left out. The key itself is not sent; it only signs.
        const Bytes proofInput = std::string("double-six relay bind v1") + hello->substr(1) + id + data;
        unsigned char proof[32];
        unsigned int n = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(proofInput.data()), proofInput.size(), proof, &n);
        // One byte of value 2, the frame's type. The allocation id, the connection data and the
        // 32-byte proof follow.
        Bytes bind(1, 2);
        bind += id + data + Bytes(reinterpret_cast<const char*>(proof), n);
        Write(bind);
        std::optional<Bytes> bound = Next(5s);
        // Type 3 is the relay's Bound. No answer within five seconds counts as a refusal.
        return bound && (*bound)[0] == 3;
    }

    // The next relay frame, or none after the timeout.
    std::optional<Bytes> Next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The end of the link wakes the wait as well, so a closed relay is noticed at once. Frames
        // that came before the end are still handed out first; only an empty queue gives none.
        if (!ready_.wait_for(lock, timeout, [&] { return !frames_.empty() || ended_; }) || frames_.empty()) {
            return std::nullopt;
        }
        Bytes f = std::move(frames_.front());
        frames_.pop_front();
        return f;
    }
    bool Ended() {
        std::lock_guard lock(mutex_);
        // Both conditions are needed: with `ended_` alone the loop in Play would stop before it
        // had taken the last frames, such as the one that says the other side left.
        return ended_ && frames_.empty();
    }

    // A write error is not reported here; a lost link shows through the reader, which sets
    // `ended_`. The lock for writing is separate, so a slow write does not keep ReadLoop from
    // queueing frames.
    void Write(const Bytes& frame) {
        std::lock_guard lock(writeMutex_);
        beast::error_code ec;
        ws_->write(boost::asio::buffer(frame), ec);
    }
    void Ping() { Write(Bytes(1, 8) + "hb"); }
    // A Data frame to the other side (0: the host) with a match-channel payload.
    void Channel(uint32_t to, const Bytes& payload) {
        // Type 6 and the four-byte target make a header of five bytes, the same length Play cuts
        // off incoming Data frames.
        Bytes f(1, 6);
        PutU32(f, to);
        Write(f + payload);
    }

  private:
    void ReadLoop() {
        while (!closing_) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            // Read without the lock, since it can block for long and Next must be able to take
            // frames meanwhile. The lock is taken only to queue the result.
            ws_->read(buffer, ec);
            std::lock_guard lock(mutex_);
            if (ec) {
                ended_ = true;
                ready_.notify_all();
                return;
            }
            frames_.push_back(beast::buffers_to_string(buffer.data()));
            ready_.notify_all();
        }
    }

    boost::asio::io_context io_;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
    std::thread reader_;
    std::mutex mutex_, writeMutex_;
    std::condition_variable ready_;
    std::deque<Bytes> frames_;
    bool ended_ = false;
    std::atomic<bool> closing_{false};
};

// ---- the hostile side's own dominoes rules ----

// Which choice the game waits for and from whom, and the tiles it may be.
class Table {
  public:
    // `pick` stands for two phases told apart by `dealt_`: drawing the seven tiles of each hand,
    // and then the opening with a double. `end` is asked only after a lay that fits both ends.
    enum class Kind { pick, lay, end, draw, over };
    // A tile is known by its number, which is its index in `pips`; the table needs all 28.
    explicit Table(std::vector<std::array<int, 2>> pips) : pips_(std::move(pips)) { Deal(); }

    // The player whose choice is awaited: 0 is the host, 1 the joiner.
    int player = 0;
    Kind kind = Kind::pick;
    std::array<std::vector<int>, 2> hands;
    // `line` keeps the order of laying, not the order on the table; what can be joined is held in
    // `ends_`. `laidBy` has an entry for each entry of `line`, at the same index.
    std::vector<int> boneYard, line;
    std::vector<int> laidBy;  // the player who laid each line tile

    std::vector<int> Offer() const {
        std::vector<int> o;
        switch (kind) {
            case Kind::pick:
                if (dealt_) {
                    // The opening leaves no choice: it is the highest double of the player who
                    // starts.
                    o.push_back(HighestDouble(hands[static_cast<size_t>(player)]));
                } else {
                    // During the deal `boneYard` is still empty, so the free tiles are those in
                    // neither hand.
                    for (int t = 0; t < 28; ++t) {
                        if (!Holds(0, t) && !Holds(1, t)) {
                            o.push_back(t);
                        }
                    }
                }
                break;
            case Kind::lay:
                o = Valid(player);
                break;
            case Kind::end:
                // An end is chosen by the number of the tile that lies there, not by the tile to
                // be laid. From two tiles on, the ends are different tiles, so the number is
                // enough.
                o = {ends_[0].tile, ends_[1].tile};
                break;
            case Kind::draw:
                o = boneYard;
                break;
            case Kind::over:
                break;
        }
        return o;
    }

    // Takes the next choice of the current player, whoever it is, and moves on to the next
    // question. It does not check the choice: the tile must come from Offer, or from the host's
    // messages, which are taken at their word.
    void Apply(int t) {
        auto& hand = hands[static_cast<size_t>(player)];
        if (kind == Kind::pick && !dealt_) {
            hand.push_back(t);
            // Player 0 picks seven tiles, then player 1 seven. The seventh of the first only
            // passes the turn below; with the seventh of the second both hands are full and the
            // starter is found.
            if (hands[0].size() == 7 && hands[1].size() == 7) {
                const int d0 = HighestDouble(hands[0]), d1 = HighestDouble(hands[1]);
                if (d0 < 0 && d1 < 0) {
                    Deal();  // no double: dealt again
                    return;
                }
                dealt_ = true;
                // The only holder of a double starts, or else the one with the higher: with 5-5
                // against 3-3 it is the player of the 5-5. Two equal doubles cannot occur, as each
                // tile exists once.
                player =
                    d0 < 0 ? 1
                    : d1 < 0
                        ? 0
                        : (pips_[static_cast<size_t>(d0)][0] > pips_[static_cast<size_t>(d1)][0] ? 0 : 1);
                // What is in neither hand, 28 less 14, becomes the boneyard.
                for (int x = 0; x < 28; ++x) {
                    if (!Holds(0, x) && !Holds(1, x)) {
                        boneYard.push_back(x);
                    }
                }
            } else if (hand.size() == 7) {
                player = 1 - player;
            }
            return;
        }
        if (kind == Kind::pick) {  // the opening
            Remove(hand, t);
            line.push_back(t);
            laidBy.push_back(player);
            // The opening tile is a double, so one half gives the open number of both ends, and
            // both ends name the same tile.
            ends_ = {End{t, pips_[static_cast<size_t>(t)][0]}, End{t, pips_[static_cast<size_t>(t)][0]}};
            AfterLay();
            return;
        }
        if (kind == Kind::draw) {
            Remove(boneYard, t);
            hand.push_back(t);
            // The turn stays with the player who drew: TurnStarts asks for a lay if one is now
            // possible, or for another draw.
            TurnStarts();
            return;
        }
        if (kind == Kind::end) {
            Join(ends_[0].tile == t ? 0 : 1);
            return;
        }
        // A lay: the end it joins, or the choice of it.
        pending_ = t;
        const bool fits0 = Shows(t, ends_[0].open), fits1 = Shows(t, ends_[1].open);
        // With a single tile in the line both ends are the same double, so there is nothing to
        // choose even though both fit.
        if (line.size() >= 2 && fits0 && fits1) {
            kind = Kind::end;
            return;
        }
        // The second tile goes to end 1, which leaves the opening double at end 0. Later, a tile
        // that gets here fits one end only and joins that one.
        Join(line.size() == 1 ? 1 : (fits0 ? 0 : 1));
    }

  private:
    struct End {
        int tile, open;
    };
    // Back to the first pick of player 0. `ends_` and `pending_` keep old values, which does no
    // harm because the opening and the next lay set them before they are read.
    void Deal() {
        hands = {};
        boneYard.clear();
        line.clear();
        laidBy.clear();
        player = 0;
        kind = Kind::pick;
        dealt_ = false;
    }
    bool Holds(int p, int t) const {
        const auto& h = hands[static_cast<size_t>(p)];
        return std::find(h.begin(), h.end(), t) != h.end();
    }
    bool Shows(int t, int n) const {
        return pips_[static_cast<size_t>(t)][0] == n || pips_[static_cast<size_t>(t)][1] == n;
    }
    // Gives -1 when the hand has no double, which Apply uses to find the starter or to deal again.
    int HighestDouble(const std::vector<int>& h) const {
        int best = -1;
        for (int t : h) {
            const auto& p = pips_[static_cast<size_t>(t)];
            if (p[0] == p[1] && (best < 0 || p[0] > pips_[static_cast<size_t>(best)][0])) {
                best = t;
            }
        }
        return best;
    }
    std::vector<int> Valid(int p) const {
        std::vector<int> v;
        // Before the opening `ends_` says nothing about this game, so nothing can be joined.
        if (line.empty()) {
            return v;
        }
        for (int t : hands[static_cast<size_t>(p)]) {
            if (Shows(t, ends_[0].open) || Shows(t, ends_[1].open)) {
                v.push_back(t);
            }
        }
        return v;
    }
    static void Remove(std::vector<int>& v, int t) { v.erase(std::remove(v.begin(), v.end(), t), v.end()); }
    void Join(size_t e) {
        const int t = pending_;
        const auto& p = pips_[static_cast<size_t>(t)];
        const int open = ends_[e].open;
        // The half that does not touch the line becomes the open number: 5-3 laid at an open 5
        // leaves 3. A double leaves the number as it was.
        ends_[e] = End{t, p[0] == open ? p[1] : p[0]};
        Remove(hands[static_cast<size_t>(player)], t);
        line.push_back(t);
        laidBy.push_back(player);
        AfterLay();
    }
    void AfterLay() {
        // The game ends with an empty hand, or when it is blocked: neither player can lay and
        // nothing is left to draw.
        if (hands[static_cast<size_t>(player)].empty() ||
            (Valid(0).empty() && Valid(1).empty() && boneYard.empty())) {
            kind = Kind::over;
            return;
        }
        player = 1 - player;
        TurnStarts();
    }
    void TurnStarts() {
        // Tries in order a lay, a draw and a pass. A pass happens only with an empty boneyard and
        // only when the other player can lay, so the second round ends with that player's lay.
        for (int passes = 0; passes < 2; ++passes) {
            if (!Valid(player).empty()) {
                kind = Kind::lay;
                return;
            }
            if (!boneYard.empty()) {
                kind = Kind::draw;
                return;
            }
            if (Valid(1 - player).empty()) {
                kind = Kind::over;
                return;
            }
            player = 1 - player;  // a pass
        }
        kind = Kind::over;
    }

    std::vector<std::array<int, 2>> pips_;
    std::array<End, 2> ends_{};
    bool dealt_ = false;
    int pending_ = -1;
};

// ---- the hostile joiner ----

enum class Misdeed {
    hostsOwnTile,       // picks one of the tiles the host picked
    outOfTurn,          // a pick while the host is still picking
    laidTwice,          // lays a tile it laid before
    drawNotInBoneyard,  // draws a tile of the host's hand
    playFromJoiner,     // "1", which only the host sends
    nameAgain,          // "2" again once the game runs
    startFromJoiner,    // "3" from the joiner
};

struct Outcome {
    bool misbehaved = false;
    int legalMoves = 0;  // the moves of player 1 the honest device should have taken
    std::string badMove;
    std::string logged;  // what the honest device's log must name
};

// Runs on the test's thread and keeps its own Table in step with the honest device, from the
// host's "4" messages and its own moves. It plays properly, so that the one bad message is the
// only thing the honest side can object to.
class HostileJoiner {
  public:
    HostileJoiner(int port, Misdeed misdeed, uint64_t seed) : port_(port), misdeed_(misdeed), seed_(seed) {}

    // Joins the lobby of `code`, plays, misbehaves once, then stays until the honest side leaves.
    Outcome Play(const std::string& code, const fs::path& honestTrace) {
        Outcome out;
        const json player = Call(port_, http::verb::post, "/v1/auth/anonymous", json::object(), "");
        const std::string token = player["accessToken"];
        const json lobby =
            Call(port_, http::verb::post, "/v1/lobbies/join-by-code", {{"lobbyCode", code}}, token);
        // The lobby's entry "j" carries the relay join code, the link from the lobby to the
        // allocation.
        const std::string joinCode = lobby["data"]["j"]["value"];
        const json alloc =
            Call(port_, http::verb::post, "/v1/allocations/join", {{"joinCode", joinCode}}, token);
        if (!relay_.Bind(alloc)) {
            ADD_FAILURE() << "the relay refused the bind";
            return out;
        }
        auto lastPing = std::chrono::steady_clock::now();
        const auto until = lastPing + 60s;
        bool peer = false, resumed = false;
        std::optional<Table> table;
        while (std::chrono::steady_clock::now() < until && !relay_.Ended()) {
            // Sent even when nothing else is, because the relay drops a bound side it does not
            // hear from. The short wait in Next below brings the loop back here in time.
            if (std::chrono::steady_clock::now() - lastPing > 500ms) {
                relay_.Ping();
                lastPing = std::chrono::steady_clock::now();
            }
            std::optional<Bytes> f = relay_.Next(50ms);
            if (!f || f->empty()) {
                continue;
            }
            const int type = static_cast<unsigned char>((*f)[0]);
            if (type == 4) {  // PeerConnected: the channel starts with Resume
                peer = true;
                // Kind 3 with the number of the last message taken, 0 at the start, tells the host
                // where to go on sending.
                Bytes resume(1, 3);
                PutU32(resume, received_);
                relay_.Channel(0, resume);
                // This misdeed needs no game, so it is sent at once and the host's "1" is later
                // left unanswered.
                if (misdeed_ == Misdeed::playFromJoiner) {
                    Send("1", "Mallory");
                    out.misbehaved = true;
                    out.badMove = "1 from the joiner";
                    out.logged = "message 1 refused";
                }
            } else if (type == 5) {  // PeerDisconnected: the honest side left
                return out;
            } else if (type == 6 && f->size() >= 6) {
                // Cuts off the type byte and the four-byte sender. The size check above leaves at
                // least one byte for the kind.
                const Bytes payload = f->substr(5);
                const int kind = static_cast<unsigned char>(payload[0]);
                if (kind == 3) {
                    resumed = true;
                    continue;
                }
                if (kind != 1 || payload.size() < 9) {
                    continue;
                }
                const uint32_t number = GetU32(payload, 1);
                if (number != received_ + 1) {
                    continue;  // a resend of one already taken
                }
                // Taken in strict order and acknowledged at once with kind 2. `received_` also
                // goes out in every later message, so it must be raised before anything is sent in
                // answer.
                received_ = number;
                Bytes ack(1, 2);
                PutU32(ack, received_);
                relay_.Channel(0, ack);
                // Skips the kind, the message's number and its acknowledgement: 1 + 4 + 4 bytes.
                const Bytes body = payload.substr(9);
                const size_t nameLength = static_cast<unsigned char>(body[0]);
                const std::string name = body.substr(1, nameLength);
                // The four bytes skipped are the text's length, which is not read: the text is the
                // rest of the payload. For the move "0,17" the body is 1, "4", the length 4 in
                // four bytes, then "0,17".
                const Bytes text = body.substr(1 + nameLength + 4);
                if (name == "1") {
                    if (out.misbehaved) {
                        continue;
                    }
                    // The reply to the host's "1" gives this side's name, which nameAgain later
                    // repeats when it is no longer due.
                    Send("2", "Mallory");
                    if (misdeed_ == Misdeed::startFromJoiner) {
                        Send("3", "0,0,0");
                        out.misbehaved = true;
                        out.badMove = "3 from the joiner";
                        out.logged = "message 3 refused";
                    }
                } else if (name == "3") {
                    // Message "3" starts the game. Tile numbers alone do not tell which tiles fit,
                    // so the pips are read from the trace the honest device writes.
                    table.emplace(Pips(honestTrace));
                    if (misdeed_ == Misdeed::outOfTurn) {
                        // In the table just made player 0 has seven picks to come, so a move in
                        // the name of player 1 is out of turn whatever the tile.
                        Move(1, 20);
                        out.misbehaved = true;
                        out.badMove = "1,20";
                        out.logged = "\"1,20\"";
                    } else if (misdeed_ == Misdeed::nameAgain) {
                        Send("2", "Mallory");
                        out.misbehaved = true;
                        out.badMove = "2 again";
                        out.logged = "message 2 refused";
                    }
                } else if (name == "4" && table) {
                    const size_t comma = text.find(',');
                    // Only the tile after the comma is used, 17 from "0,17"; the table itself
                    // knows whose turn it is.
                    table->Apply(std::stoi(text.substr(comma + 1)));
                }
            }
            // No move goes out before both sides have resumed and the table exists. After the
            // misdeed the loop only reads, acknowledges and pings until the honest side leaves.
            if (!peer || !resumed || !table || out.misbehaved) {
                continue;
            }
            // One turn of the host can be followed by several choices of this side: seven picks in
            // the deal, repeated draws, a lay and then its end. Before each one Misbehave is asked
            // whether the moment has come.
            while (table->player == 1 && table->kind != Table::Kind::over && !out.misbehaved) {
                if (const std::optional<int> bad = Misbehave(*table)) {
                    Move(1, *bad);
                    out.misbehaved = true;
                    out.badMove = "1," + std::to_string(*bad);
                    out.logged = "\"" + out.badMove + "\"";
                    break;
                }
                std::vector<int> offer = table->Offer();
                // The choice depends only on the seed and the offer. With seed 11 the first pick
                // has 21 free tiles: 18 % 21 takes offer 18; the next has 20: 25 % 20 takes offer
                // 5. The offer is not empty while the game waits for a player.
                const int t = offer[(seed_ += 7) % offer.size()];
                Move(1, t);
                table->Apply(t);
                // Compared at the end with the "select" events of player 1 in the honest trace.
                ++out.legalMoves;
            }
            if (table->kind == Table::Kind::over) {
                return out;  // the game ended before the moment came
            }
        }
        return out;
    }

  private:
    // The tile to misbehave with, or none while the right moment has not come. The misdeeds not
    // handled here are sent by Play itself, as they depend on a message and not on the table.
    std::optional<int> Misbehave(const Table& t) {
        switch (misdeed_) {
            case Misdeed::hostsOwnTile:
                // The host picks first, so its hand is already full at the joiner's first pick.
                if (t.kind == Table::Kind::pick && t.line.empty() && !t.hands[0].empty()) {
                    return t.hands[0].front();
                }
                break;
            case Misdeed::laidTwice:
                if (t.kind == Table::Kind::lay) {
                    // Needs an earlier lay of this side, so it waits for a later turn; a game may
                    // end before that.
                    for (size_t i = 0; i < t.line.size(); ++i) {
                        if (t.laidBy[i] == 1) {
                            return t.line[i];
                        }
                    }
                }
                break;
            case Misdeed::drawNotInBoneyard:
                // A draw is asked only when nothing in the hand fits, so some games do not bring
                // this moment.
                if (t.kind == Table::Kind::draw && !t.hands[0].empty()) {
                    return t.hands[0].front();
                }
                break;
            default:
                break;
        }
        return std::nullopt;
    }
    static std::vector<std::array<int, 2>> Pips(const fs::path& trace) {
        std::vector<std::array<int, 2>> pips;
        // The trace is being written by another process, so its "start" line may be missing or
        // half written when message "3" arrives. A partial line does not parse and is passed over;
        // the file is opened again up to 100 times, 20 ms apart.
        for (int attempt = 0; attempt < 100 && pips.empty(); ++attempt) {
            std::ifstream in(trace);
            std::string line;
            while (std::getline(in, line)) {
                json e = json::parse(line, nullptr, false);
                if (!e.is_discarded() && e["ev"] == "start") {
                    for (const auto& t : e["tiles"]) {
                        pips.push_back({t[0].get<int>(), t[1].get<int>()});
                    }
                    break;
                }
            }
            if (pips.empty()) {
                std::this_thread::sleep_for(20ms);
            }
        }
        return pips;
    }
    void Move(int p, int t) { Send("4", std::to_string(p) + "," + std::to_string(t)); }
    // A named message in a match-channel Message to the host.
    void Send(const std::string& name, const std::string& text) {
        // The layout Play takes apart: kind 1, this side's own number counted from 1, the last
        // number taken from the host, the name with a one-byte length and the text with a
        // four-byte length. The move "1,20" makes 1 + 4 + 4 + 1 + 1 + 4 + 4 = 19 bytes.
        Bytes m(1, 1);
        PutU32(m, ++sent_);
        PutU32(m, received_);
        m.push_back(static_cast<char>(name.size()));
        m += name;
        PutU32(m, static_cast<uint32_t>(text.size()));
        m += text;
        relay_.Channel(0, m);
    }

    int port_;
    Misdeed misdeed_;
    uint64_t seed_;
    RelayPeer relay_;
    // The two directions are numbered apart: `sent_` is raised by Send, `received_` only by the
    // next message in order from the host.
    uint32_t sent_ = 0, received_ = 0;
};

// ---- the honest side and its trace ----

struct TraceCheck {
    std::string fault;  // empty when every event holds every tile in one place
    int joinerSelects = 0;
    bool failed = false;
    std::string failedText;
};

TraceCheck CheckTrace(const fs::path& p) {
    TraceCheck c;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        json e = json::parse(line, nullptr, false);
        // A line that is not whole JSON, such as one cut off when the process ended, is passed
        // over and does not count as a fault.
        if (e.is_discarded()) {
            continue;
        }
        if (e["ev"] == "failed") {
            c.failed = true;
            c.failedText = e["text"];
        }
        if (e["ev"] == "select" && e["player"] == 1) {
            // Counts what the honest device really applied for player 1, the figure the test holds
            // against legalMoves.
            ++c.joinerSelects;
        }
        if (!e.contains("hands")) {
            continue;
        }
        std::set<int> seen;
        size_t count = 0;
        auto take = [&](const json& list) {
            for (const auto& t : list) {
                // The two forms of a tile in the trace: an object with a "tile" number or the bare
                // number.
                const int tile = t.is_object() ? t["tile"].get<int>() : t.get<int>();
                // Only the first fault is kept, with its line, since later events would mostly
                // repeat it.
                if (!seen.insert(tile).second && c.fault.empty()) {
                    c.fault = "tile " + std::to_string(tile) + " in two places: " + line;
                }
                ++count;
            }
        };
        take(e["hands"][0]);
        take(e["hands"][1]);
        take(e["boneYard"]);
        take(e["line"]);
        // The sum is checked only while the boneyard has tiles: hands of 7 and 6, a boneyard of 13
        // and a line of 2 make 28. With an empty boneyard an event is checked for duplicates
        // alone.
        if (!e["boneYard"].empty() && count != 28 && c.fault.empty()) {
            c.fault = std::to_string(count) + " tiles in the hands, the boneyard and the line: " + line;
        }
    }
    return c;
}

class HostilePeer : public ::testing::TestWithParam<Misdeed> {
  protected:
    void SetUp() override {
        // The process id and the misdeed's number keep test processes and cases that run at the
        // same time in separate directories.
        dir_ = fs::temp_directory_path() / ("ds-hostile-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(static_cast<int>(GetParam())));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "state");
        services_ = std::make_unique<Process>(
            std::vector<std::string>{DS_SERVICES_BIN, "--port", "0", "--bind", "127.0.0.1", "--state-dir",
                                     (dir_ / "state").string(), "--no-request-log"},
            dir_, "services");
        ASSERT_TRUE(services_->Started());
        ASSERT_TRUE(WaitFor([&] { return services_->Out().find("listening on") != std::string::npos; }, 10s));
        const std::string out = services_->Out();
        // Port 0 lets the system choose, so the real port is read from the printed address: the
        // digits after the last colon, where stoi stops at the line's end.
        port_ = std::stoi(out.substr(out.rfind(':') + 1));
    }
    void TearDown() override {
        // The game goes first, as it is a client of the services.
        honest_.reset();
        services_.reset();
        // After a failure the directory stays, with the traces in it, for a look at what happened.
        if (!HasFailure()) {
            fs::remove_all(dir_);
        }
    }

    fs::path dir_;
    int port_ = 0;
    std::unique_ptr<Process> services_, honest_;
};

TEST_P(HostilePeer, TheHonestDeviceEndsItsGameAndKeepsItsTable) {
    const Misdeed misdeed = GetParam();
    // Some misdeeds need a moment that a game may not bring (a draw, a second lay): another seed.
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const fs::path trace = dir_ / ("honest-" + std::to_string(seed) + ".jsonl");
        // A new process with its own trace for each seed; the one before is let go by the
        // assignment.
        honest_ = std::make_unique<Process>(
            std::vector<std::string>{DS_SIM_BIN, "--online", "--services",
                                     "http://127.0.0.1:" + std::to_string(port_), "--name", "Ann",
                                     "--private", "--trace", trace.string(), "--speed", "8", "--timeout",
                                     "60", "--seed", std::to_string(seed)},
            dir_, "honest-" + std::to_string(seed));
        const std::string code = TestSupport::PrintedJoinCode(*honest_, 30s);
        // A join code has six characters; anything else means the game did not get as far as
        // opening its lobby.
        ASSERT_EQ(code.size(), 6u) << honest_->Err();
        HostileJoiner joiner(port_, misdeed, seed * 11);
        const Outcome out = joiner.Play(code, trace);
        if (!out.misbehaved) {
            // This game ended, or ran out of time, without the moment. It is stopped before the
            // next seed starts a new one.
            honest_->Signal(SIGTERM);
            honest_->Wait(10s);
            continue;
        }
        const auto misbehavedAt = std::chrono::steady_clock::now();
        // The device is expected to end by itself with exit code 1, without a signal from the
        // test.
        EXPECT_EQ(honest_->Wait(20s), 1) << honest_->Err();
        EXPECT_LT(std::chrono::steady_clock::now() - misbehavedAt, 10s);
        EXPECT_NE(honest_->Err().find("The other device broke the rules"), std::string::npos)
            << honest_->Err();
        EXPECT_NE(honest_->Err().find(out.logged), std::string::npos)
            << "the bad message is logged: " << out.badMove << "\n"
            << honest_->Err();
        const TraceCheck check = CheckTrace(trace);
        EXPECT_EQ(check.fault, "");
        EXPECT_TRUE(check.failed);
        // Equal counts say two things: every legal move was taken, and the bad one left no
        // "select" behind. For misdeeds sent before any move both are 0.
        EXPECT_EQ(check.joinerSelects, out.legalMoves)
            << "nothing of the bad move " << out.badMove << " applied";
        // One game with the misdeed is enough; further seeds are only for games that did not bring
        // it.
        return;
    }
    FAIL() << "no seed brought the moment to misbehave";
}

std::string MisdeedName(const ::testing::TestParamInfo<Misdeed>& i) {
    // Indexed by the value of the enum, so the names must stay in the order of Misdeed, and a new
    // misdeed needs its name at the same place. The test framework accepts only letters, digits
    // and underscores here.
    static const char* const names[] = {"HostsOwnTileInTheDeal",     "OutOfTurn",
                                        "AHeldTileLaidTwice",        "ADrawNotInTheBoneyard",
                                        "APlayMessageFromTheJoiner", "ItsNameAgainInTheGame",
                                        "AStartTextFromTheJoiner"};
    return names[static_cast<int>(i.param)];
}

// A misdeed is tested only if it is listed here; adding it to the enum is not enough.
INSTANTIATE_TEST_SUITE_P(Misdeeds, HostilePeer,
                         ::testing::Values(Misdeed::hostsOwnTile, Misdeed::outOfTurn, Misdeed::laidTwice,
                                           Misdeed::drawNotInBoneyard, Misdeed::playFromJoiner,
                                           Misdeed::nameAgain, Misdeed::startFromJoiner),
                         MisdeedName);

}  // namespace
