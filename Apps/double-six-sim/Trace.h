// The sim's trace: one JSON object per line for every deal, choice, placement and end of a game.
#pragma once

#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "Engine/Runtime.h"
#include "Scripts/Game.h"

namespace Sim {

// Observes a running game, writes its events as JSON lines and keeps the tallies that Run, Tap and
// CheckLeftGame read back. The handlers update those tallies before they test for an output
// stream, so the figures are the same with and without a trace file. Run sets the game number and
// resets the winner before each game; the fresh deal then restarts the clock against which times
// are written. After Left, selections, placements, redeals and finishes count as late until the
// next fresh deal.
class Trace : public GameObserver {
  public:
    Trace(Game& game, FILE* out) : game_(game), out_(out) {}
    long game = 0;
    long selections = 0;
    long voidDeals = 0;
    // Stays -1 until the game finishes. Run treats a negative value as an unfinished game and
    // otherwise uses it as the index into Summary::wins.
    int winner = -1;
    Domino* lastSelected = nullptr;
    // Events of a game after it was left; there must be none.
    long lateEvents = 0;
    // Where the frame driver's ray cast for the last tap met the scene, and whether it met it.
    bool tapHit = false;
    // Holds a point of the current tap only while tapHit is true: Tap clears the flag before each
    // tap but leaves the old point here.
    Engine::Vector3 tapPoint;

    void OnTapHit(Engine::Vector3 point) override {
        tapHit = true;
        tapPoint = point;
    }

    // Back was pressed in the running game.
    double StartTime() const { return startTime_; }
    void Left() {
        // Run calls this before it presses Back, so whatever the press itself sets off already
        // counts as late.
        left_ = true;
        if (out_) {
            std::fprintf(out_, "{\"ev\":\"left\",\"game\":%ld,\"t\":%.4f}\n", game,
                         game_.runtime().time() - startTime_);
            Flush();
        }
    }

    void OnSelect(Domino* tile, const char* phase, const std::vector<Domino*>& offered) override {
        lateEvents += left_ ? 1 : 0;
        ++selections;
        lastSelected = tile;
        if (!out_) {
            return;
        }
        // The line ends in a comma because "offered" follows directly. The phase goes in
        // unescaped, so it must hold no quotes or backslashes.
        std::fprintf(
            out_, "{\"ev\":\"select\",\"game\":%ld,\"t\":%.4f,\"player\":%d,\"phase\":\"%s\",\"tile\":%d,",
            game, game_.runtime().time() - startTime_, game_.playerIndex, phase, game_.GetDominoIndex(tile));
        std::fputs("\"offered\":", out_);
        List(offered);
        State();
        std::fputs("}\n", out_);
        Flush();
    }
    void OnDealStarted(bool redeal) override {
        // A redeal belongs to the same game: it keeps the start time, so "t" runs on across void
        // deals, and it leaves the left mark standing.
        if (redeal) {
            lateEvents += left_ ? 1 : 0;
            ++voidDeals;
        } else {
            left_ = false;
            startTime_ = game_.runtime().time();
        }
        if (!out_) {
            return;
        }
        if (redeal) {
            std::fprintf(out_, "{\"ev\":\"redeal\",\"game\":%ld}\n", game);
            return;
        }
        std::fprintf(out_, "{\"ev\":\"start\",\"game\":%ld,\"tiles\":[", game);
        // A tile's place in this array is the number by which later lines name it; Draw looks the
        // pips up that way, top number first.
        for (size_t i = 0; i < game_.dominoes.size(); ++i) {
            std::fprintf(out_, "%s[%d,%d]", i ? "," : "", game_.dominoes[i]->top, game_.dominoes[i]->bottom);
        }
        std::fputs("]}\n", out_);
        Flush();
    }
    void OnPlacementDone(Domino* tile) override {
        lateEvents += left_ ? 1 : 0;
        if (!out_) {
            return;
        }
        // "joins" is -1 when the game has no connecting tile.
        std::fprintf(out_, "{\"ev\":\"place\",\"game\":%ld,\"player\":%d,\"tile\":%d,\"joins\":%d", game,
                     game_.playerIndex, game_.GetDominoIndex(tile),
                     game_.connectingDomino ? game_.GetDominoIndex(game_.connectingDomino) : -1);
        State();
        std::fputs("}\n", out_);
    }
    void OnGameFinished(int w) override {
        lateEvents += left_ ? 1 : 0;
        winner = w;
        if (!out_) {
            return;
        }
        std::fprintf(out_, "{\"ev\":\"finished\",\"game\":%ld,\"winner\":%d", game, w);
        State();
        std::fputs("}\n", out_);
        Flush();
    }

    void OnEmojiShown(int display, int emojiIndex) override {
        // The device's own display is 0, the other side's 1; the trace names players.
        const int player = display == 0 ? (game_.IsServer() ? 0 : 1) : (game_.IsServer() ? 1 : 0);
        // On the server, display 0 is player 0; elsewhere it is player 1, so index 2 shown there
        // on display 0 gives "player":1,"shown":0,"index":2.
        Event("emoji", "\"player\":" + std::to_string(player) + ",\"shown\":" + std::to_string(display) +
                           ",\"index\":" + std::to_string(emojiIndex));
    }
    // Any other event, as the fields after "ev" and "game" (e.g. "\"player\":1,\"index\":2").
    void Event(const char* ev, const std::string& fields) {
        if (!out_) {
            return;
        }
        std::fprintf(out_, "{\"ev\":\"%s\",\"game\":%ld%s%s}\n", ev, game, fields.empty() ? "" : ",",
                     fields.c_str());
        // Flushed whatever FlushEachLine was set to.
        std::fflush(out_);
    }
    // Lines reach the file as they are written (another process may read it meanwhile).
    void FlushEachLine(bool flush) { flush_ = flush; }

  private:
    void List(const std::vector<Domino*>& tiles) {
        std::fputc('[', out_);
        for (size_t i = 0; i < tiles.size(); ++i) {
            std::fprintf(out_, "%s%d", i ? "," : "", game_.GetDominoIndex(tiles[i]));
        }
        std::fputc(']', out_);
    }
    // Offered tiles are listed in table order.
    void State() {
        // Starts with a comma and leaves the object open, so the caller must have written a field
        // before and must add the closing brace.
        std::fputs(",\"hands\":[", out_);
        List(game_.playerDominoes[0]);
        std::fputc(',', out_);
        List(game_.playerDominoes[1]);
        std::fputs("],\"boneYard\":", out_);
        List(game_.boneYard);
        std::fputs(",\"line\":[", out_);
        std::string text;
        for (size_t i = 0; i < game_.lineDominoes.size(); ++i) {
            const Domino* d = game_.lineDominoes[i];
            const Engine::Vector3 p = d->transform()->position();
            const Engine::Quaternion q = d->transform()->rotation();
            text += i ? ",{\"tile\":" : "{\"tile\":";
            text += std::to_string(game_.GetDominoIndex(d));
            text += d->topLinked ? ",\"topLinked\":true" : ",\"topLinked\":false";
            text += d->bottomLinked ? ",\"bottomLinked\":true" : ",\"bottomLinked\":false";
            text += d->endOfLine ? ",\"endOfLine\":true" : ",\"endOfLine\":false";
            Numbers(text, ",\"dir\":[", {d->direction.x, d->direction.y, d->direction.z});
            Numbers(text, ",\"pos\":[", {p.x, p.y, p.z});
            // Order is x, y, z, w: Draw takes elements 1 and 3 for the yaw, 2 * atan2(y, w), so
            // equal positive values mean 90 degrees.
            Numbers(text, ",\"rot\":[", {q.x, q.y, q.z, q.w});
            text += '}';
        }
        text += ']';
        std::fwrite(text.data(), 1, text.size(), out_);
    }
    // Floats in their shortest form that reads back to the same float.
    static void Numbers(std::string& text, const char* key, std::initializer_list<float> values) {
        text += key;
        bool first = true;
        for (float v : values) {
            char buf[32];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
            if (!first) {
                text += ',';
            }
            // to_chars writes no terminating zero, so the end pointer bounds the text; on an error
            // nothing is appended.
            text.append(buf, ec == std::errc() ? end : buf);
            first = false;
        }
        text += ']';
    }

    // Callers test out_ first, since fflush on a null pointer would flush every open output
    // stream.
    void Flush() {
        if (flush_) {
            std::fflush(out_);
        }
    }

    Game& game_;
    // Borrowed: Run opens and closes it, and detaches this observer from the game before closing.
    // Null means no trace is written.
    FILE* out_;
    double startTime_ = 0;
    bool flush_ = false;
    bool left_ = false;
};

}  // namespace Sim
