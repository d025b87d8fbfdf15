// double-six: the game in a window.
//
//   double-six [--autoplay one|two|host|join:CODE|public] [--services URL] [--time-scale K]
//              [--capture T|MOMENT:FILE.png]... [--size WxH] [--lang CODE] [--seed S] [--fixed-step S]
//
// An online autoplay exits with status 0 after its game's winner shows, and with status 1 and
// the screen's text when the match fails.
// Where the surroundings do not allow a window (no display, no OpenGL ES 3, a missing font) it
// says so in one line and exits with status 1; a malformed command line exits with status 2.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Apps/bots/Bots.h"
#include "Apps/double-six/GameApp.h"
#include "Apps/double-six/Moments.h"
#include "Apps/double-six/OnlinePlay.h"
#include "Apps/double-six/Options.h"
#include "Engine/Log.h"

int main(int argc, char** argv) {
    App::Options options;
    std::string error;
    if (!App::ParseOptions(argc, argv, options, &error)) {
        std::fprintf(stderr, "double-six: %s\n%s", error.c_str(), App::kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(App::kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("double-six %s\n", DS_VERSION);
        return 0;
    }
    Engine::Log::SetPrintLevel(Engine::LogLevel::Warning);

    App::StartOptions start;
    start.width = options.width;
    start.height = options.height;
    start.density = options.density;
    start.language = options.language;
    start.timeScale = options.timeScale;
    start.servicesAddress = options.services;
    start.caFile = options.caFile;
    start.fixedStep = options.fixedStep;
    start.seed = options.seed
                     ? options.seed
                     : static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    App::GameApp app;
    if (!app.Start(start, &error)) {
        std::fprintf(stderr, "double-six: %s\n", error.c_str());
        return 1;
    }
    Platform::Sdl::Loop& loop = app.loop();

    using Autoplay = App::Options::Autoplay;
    std::unique_ptr<Bots::AutoPlayer> bots;
    std::unique_ptr<App::OnlinePlay> online;
    const bool playsOnline = options.autoplay == Autoplay::host || options.autoplay == Autoplay::join ||
                             options.autoplay == Autoplay::open;
    if (playsOnline) {
        const App::OnlinePlay::Kind kind = options.autoplay == Autoplay::host   ? App::OnlinePlay::Kind::host
                                           : options.autoplay == Autoplay::join ? App::OnlinePlay::Kind::join
                                                                                : App::OnlinePlay::Kind::open;
        online =
            std::make_unique<App::OnlinePlay>(app.runtime(), app.built(), kind, options.joinCode, start.seed,
                                              [&loop](Engine::Vector2 p) { loop.InjectTap(p); });
        loop.beforeFrame = [&online, &loop] {
            online->Step();
            if (online->outcome() != App::OnlinePlay::Outcome::playing) {
                loop.Stop();
            }
        };
        loop.SetContinuous(true);
    } else if (options.autoplay != Autoplay::off) {
        bots =
            std::make_unique<Bots::AutoPlayer>(app.runtime(), app.built(), options.autoplay == Autoplay::two,
                                               start.seed, [&loop](Engine::Vector2 p) { loop.InjectTap(p); });
        loop.beforeFrame = [&bots] { bots->Step(); };
        loop.SetContinuous(true);
        bots->winnerPause = 6;  // long enough to look at (and to capture) the winner
    }

    // Screenshots: the first frame drawn at or after each one's game time, or in which its moment
    // shows.
    const std::vector<App::Capture>& captures = options.captures;
    std::vector<bool> captured(captures.size(), false);
    size_t capturesLeft = captures.size();
    App::Moments moments(app.built());
    int status = 0;
    // The earliest game time a capture still waits for; negative when only moments are left.
    auto nextTime = [&] {
        double next = -1;
        for (size_t i = 0; i < captures.size(); ++i) {
            if (!captured[i] && captures[i].moment.empty() && (next < 0 || captures[i].time < next)) {
                next = captures[i].time;
            }
        }
        return next;
    };
    if (!captures.empty()) {
        if (nextTime() >= 0) {
            loop.WakeAt(nextTime());
        }
        loop.afterDraw = [&] {
            Engine::Runtime& rt = app.runtime();
            moments.Observe();
            Platform::Sdl::Window& w = app.window();
            std::vector<unsigned char> pixels;
            for (size_t i = 0; i < captures.size(); ++i) {
                const App::Capture& c = captures[i];
                const bool due = c.moment.empty() ? rt.time() >= c.time : moments.Holds(c.moment);
                if (captured[i] || !due) {
                    continue;
                }
                if (pixels.empty()) {
                    pixels = w.ReadPixels();
                }
                std::string why;
                if (!Platform::Sdl::WritePng(c.file, pixels, w.widthPx(), w.heightPx(), &why)) {
                    std::fprintf(stderr, "double-six: %s\n", why.c_str());
                    status = 1;
                }
                captured[i] = true;
                --capturesLeft;
            }
            if (capturesLeft == 0) {
                loop.Stop();
            } else if (nextTime() >= 0) {
                loop.WakeAt(nextTime());
            }
        };
    }

    loop.Run();
    if (bots) {
        const Bots::AutoPlayer::Counts& c = bots->counts();
        std::printf("autoplay: games %ld taps %ld missed %ld gameSeconds %.1f\n", c.games, c.taps,
                    c.tapMisses, app.runtime().time());
    }
    if (online) {
        if (online->outcome() == App::OnlinePlay::Outcome::failed) {
            std::fprintf(stderr, "double-six: %s\n", online->failure().c_str());
            status = 1;
        } else if (online->outcome() != App::OnlinePlay::Outcome::finished) {
            std::fprintf(stderr, "double-six: the window closed before the game's end\n");
            status = 1;
        }
        std::printf("autoplay: taps %ld gameSeconds %.1f frames %llu\n", online->taps(), app.runtime().time(),
                    static_cast<unsigned long long>(app.runtime().frameCount()));
        online.reset();
    }
    app.Shutdown();
    return status;
}
