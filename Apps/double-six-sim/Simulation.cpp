#include "Apps/double-six-sim/Simulation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Apps/bots/Bots.h"
#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "Scene/DoubleSixScene.h"

namespace Sim {
namespace {

class Trace : public GameObserver {
  public:
    Trace(Game& game, FILE* out) : game_(game), out_(out) {}
    long game = 0;
    long selections = 0;
    long voidDeals = 0;
    int winner = -1;
    Domino* lastSelected = nullptr;

    void OnSelect(Domino* tile, const char* phase, const std::vector<Domino*>& offered) override {
        ++selections;
        lastSelected = tile;
        if (!out_) {
            return;
        }
        std::fprintf(
            out_, "{\"ev\":\"select\",\"game\":%ld,\"t\":%.4f,\"player\":%d,\"phase\":\"%s\",\"tile\":%d,",
            game, game_.runtime().time() - startTime_, game_.playerIndex, phase, game_.GetDominoIndex(tile));
        std::fputs("\"offered\":", out_);
        List(offered);
        State();
        std::fputs("}\n", out_);
    }
    void OnDealStarted(bool redeal) override {
        if (redeal) {
            ++voidDeals;
        }
        if (!out_) {
            return;
        }
        if (redeal) {
            std::fprintf(out_, "{\"ev\":\"redeal\",\"game\":%ld}\n", game);
            return;
        }
        startTime_ = game_.runtime().time();
        std::fprintf(out_, "{\"ev\":\"start\",\"game\":%ld,\"tiles\":[", game);
        for (size_t i = 0; i < game_.dominoes.size(); ++i) {
            std::fprintf(out_, "%s[%d,%d]", i ? "," : "", game_.dominoes[i]->top, game_.dominoes[i]->bottom);
        }
        std::fputs("]}\n", out_);
    }
    void OnPlacementDone(Domino* tile) override {
        if (!out_) {
            return;
        }
        std::fprintf(out_, "{\"ev\":\"place\",\"game\":%ld,\"player\":%d,\"tile\":%d,\"joins\":%d", game,
                     game_.playerIndex, game_.GetDominoIndex(tile),
                     game_.connectingDomino ? game_.GetDominoIndex(game_.connectingDomino) : -1);
        State();
        std::fputs("}\n", out_);
    }
    void OnGameFinished(int w) override {
        winner = w;
        if (!out_) {
            return;
        }
        std::fprintf(out_, "{\"ev\":\"finished\",\"game\":%ld,\"winner\":%d", game, w);
        State();
        std::fputs("}\n", out_);
    }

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
            text.append(buf, ec == std::errc() ? end : buf);
            first = false;
        }
        text += ']';
    }

    Game& game_;
    FILE* out_;
    double startTime_ = 0;
};

// The bot's choice goes through the screen like a player's: a press and a release at the screen
// point of the tile's centre, which the frame driver turns into a chosen tile by its ray cast.
// A tap that chooses nothing is counted and the choice made directly, so the game goes on.
void Tap(Engine::Runtime& runtime, Platform::Headless::HeadlessLoop& loop, Trace& trace, Domino* choice,
         Summary& summary) {
    const Engine::Camera* camera = runtime.mainCamera;
    const Engine::Vector3 centre = choice->transform()->position();
    const Engine::Vector2 point = Bots::ScreenPoint(runtime, *choice);
    if (camera) {
        Engine::RaycastHit hit;
        if (runtime.Raycast(camera->ScreenPointToRay(point), &hit)) {
            const float offset = Engine::Vector3::Distance(hit.point, centre);
            summary.maxTapOffset = std::max(summary.maxTapOffset, static_cast<double>(offset));
        }
    }
    ++summary.taps;
    const long before = trace.selections;
    runtime.QueuePointerDown(point);
    runtime.QueuePointerUp(point);
    loop.Tick();
    if (trace.selections == before) {
        ++summary.tapMisses;
        choice->gameScript->DominoSelected(choice);
    } else if (trace.lastSelected != choice) {
        ++summary.tapOthers;
    }
}

}  // namespace

bool Run(const Options& options, Summary& summary) {
    FILE* out = nullptr;
    if (!options.tracePath.empty()) {
        out = std::fopen(options.tracePath.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "double-six-sim: cannot write %s\n", options.tracePath.c_str());
            return false;
        }
    }
    Engine::Log::SetPrintLevel(Engine::LogLevel::Error);

    Engine::Runtime runtime(options.seed);
    runtime.systemLanguage = "en";
    runtime.screenSize = {1280, 720};
    // The sim keeps its settings in memory only: a file under the temporary folder, never the user's.
    Scene::AppServices services(runtime, DS_ASSETS_DIR, "/dev/null/double-six-sim-settings.json");
    auto built = Scene::Build(runtime);
    Game& game = *built->game;
    Engine::Random bot(options.seed ^ 0xB07B07ull);
    Trace trace(game, out);
    game.observer = &trace;
    Platform::Headless::HeadlessLoop loop(
        runtime, options.frameRate > 0 ? static_cast<float>(1.0 / options.frameRate) : 1.0f / 60.0f);
    loop.SetAlwaysJump(options.frameRate <= 0);
    Engine::Button* next = built->ButtonNamed(runtime, "NextButton");
    Engine::Button* back = built->ButtonNamed(runtime, "BackButton");

    runtime.Frame(0);  // start-up of every component
    std::clock_t c0 = std::clock();
    for (long g = 0; g < options.games; ++g) {
        trace.game = g;
        trace.winner = -1;
        game.gameMode = options.twoPlayer ? Game::GameMode::twoPlayer : Game::GameMode::onePlayer;
        game.playerNames = {"Bot", options.twoPlayer ? "Bot 2" : "Computer"};
        game.StartGame();
        const double deadline = runtime.time() + options.maxSecondsPerGame;
        std::vector<Domino*> offered;
        while (!game.gameFinished && runtime.time() < deadline) {
            if (game.waitingNext && next) {
                next->Press();
                continue;
            }
            if (Bots::MayChoose(game)) {
                offered = Bots::Offered(game);
                if (!offered.empty()) {
                    Tap(runtime, loop, trace, Bots::Choose(offered, bot), summary);
                    continue;
                }
            }
            if (!loop.Tick() && !Bots::MayChoose(game) && !game.waitingNext) {
                break;  // nothing left to happen
            }
        }
        if (!game.gameFinished || trace.winner < 0) {
            ++summary.unfinished;
            std::fprintf(stderr, "double-six-sim: game %ld did not finish\n", g);
        } else {
            ++summary.wins[trace.winner];
            if (!game.playerDominoes[0].empty() && !game.playerDominoes[1].empty()) {
                ++summary.blocked;
            }
        }
        ++summary.games;
        // Let the winner display finish, then leave to the menu.
        loop.RunUntil([&] { return back && back->gameObject()->activeSelf() && !runtime.IsAnimating(); }, 10);
        if (back) {
            back->Press();
        }
    }
    summary.cpuSeconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    summary.selections = trace.selections;
    summary.voidDeals = trace.voidDeals;
    game.observer = nullptr;
    if (out) {
        std::fclose(out);
    }
    return true;
}

namespace {
template <class T>
bool ParseWhole(const char* text, T& out) {
    if (!text || !*text) {
        return false;
    }
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end;
}
}  // namespace

int ReadCommandLine(int argc, char** argv, Options& options,
                    const std::function<bool(const std::string& option, const std::string& value)>& own,
                    void (*usage)()) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        }
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        bool ok = value != nullptr;
        if (ok && arg == "--games") {
            ok = ParseWhole(value, options.games) && options.games >= 0;
        } else if (ok && arg == "--seed") {
            ok = ParseWhole(value, options.seed);
        } else if (ok && arg == "--frame-rate") {
            char* end = nullptr;
            options.frameRate = std::strtod(value, &end);
            ok = *value != '\0' && *end == '\0' && options.frameRate >= 0 && options.frameRate <= 10000;
        } else if (ok) {
            ok = own(arg, value);
        }
        if (!ok) {
            std::fprintf(stderr, "%s: %s%s\n", argv[0], arg.c_str(),
                         value ? " is not an option, or its value is not valid" : " needs a value");
            usage();
            return 2;
        }
    }
    return -1;
}

}  // namespace Sim
