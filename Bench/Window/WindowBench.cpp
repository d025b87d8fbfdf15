// The game in a window at 1280 x 720 (run it under Xvfb with Mesa's software rendering), side by
// side with a program that only clears and presents an empty frame in the same kind of window
// (this program again, with --empty): frame times of a busy mid-game scene (28 tiles, both arms,
// the blinking highlight) against the empty frame, the CPU time of our own code per frame (update,
// late pass, scene traversal and draw submission), draw calls, the time from start to the first
// drawn menu frame, peak resident memory and the CPU use while the menu sits idle.
//
//   ds_window_bench [--frames N] [--first-start] [--starts N]
//
// --starts N times N starts to the first drawn menu frame, each in a process of its own (this one
// and N - 1 more), and prints their median, least and most.
//
// Prints figures; never a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <GLES3/gl3.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Apps/bots/Bots.h"
#include "Apps/command-line/CommandLine.h"
#include "Apps/double-six/GameApp.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double PeakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// The empty frame: clear and present, nothing else.
int EmptyFrames(int frames) {
    Platform::Sdl::Window window;
    std::string error;
    if (!window.Open({}, &error)) {
        std::fprintf(stderr, "ds_window_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < frames + 10; ++i) {
        const auto t0 = Clock::now();
        glViewport(0, 0, window.widthPx(), window.heightPx());
        glClearColor(0.1f, 0.1f, 0.1f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        window.Swap();
        if (i >= 10) {
            times.push_back(Ms(Clock::now() - t0));
        }
    }
    std::printf("empty %.3f %.3f\n", Percentile(times, 0.5), Percentile(times, 0.99));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto start = Clock::now();
    int frames = 300;
    int starts = 1;
    bool empty = false, firstStart = false, startOnly = false;
    const int exitCode = CommandLine::Read(
        argc, argv, "ds_window_bench",
        "The game in a 1280 x 720 window (under Xvfb, Mesa's software rendering) beside an empty frame:\n"
        "frame times, our own code's CPU time per frame, draw calls, the start-up step by step, memory and\n"
        "the idle menu's CPU use. Prints figures.",
        {CommandLine::WholeNumber("--frames", "N",
                                  "frames measured on each side, 10 to 1000000 (default 300)", frames, 10,
                                  1000000),
         {"--first-start", "", "measure a first start, with no stored settings yet", "",
          [&firstStart](const std::string&) { return firstStart = true; }},
         CommandLine::WholeNumber("--starts", "N",
                                  "starts to the first menu frame to time, each in a process of its own, "
                                  "1 to 50 (default 1)",
                                  starts, 1, 50),
         {"--empty", "", "only the empty frame (the side this program runs of itself)", "",
          [&empty](const std::string&) { return empty = true; }},
         {"--start-only", "", "only the start to the first menu frame (the other starts of --starts)", "",
          [&startOnly](const std::string&) { return startOnly = true; }}});
    if (exitCode >= 0) {
        return exitCode;
    }
    if (empty) {
        return EmptyFrames(frames);
    }

    // Start-up to the first drawn menu frame, as the game starts: with the settings every start
    // after the first finds (the language stored), or with none (--first-start), when the game
    // writes them before its first frame.
    App::GameApp app;
    App::StartOptions o;
    o.seed = 11;
    o.language = "en";
    o.settingsFile = "/tmp/ds-window-bench-settings-" + std::to_string(getpid()) + ".json";
    if (!firstStart) {
        if (FILE* f = std::fopen(o.settingsFile.c_str(), "w")) {
            std::fputs("{\"language\": \"en\"}\n", f);
            std::fclose(f);
        }
        start = Clock::now();
    }
    std::string error;
    if (!app.Start(o, &error)) {
        std::fprintf(stderr, "ds_window_bench: %s\n", error.c_str());
        return 1;
    }
    const double startedMs = Ms(Clock::now() - start);
    Platform::Sdl::Loop& loop = app.loop();
    // The first frame in its parts: the components' start-up and first update, the drawing, and
    // presenting (where the driver finishes the frame).
    double drawStartMs = 0, drawEndMs = 0;
    {
        auto gameDraw = loop.draw;
        loop.draw = [&](int w, int h) {
            drawStartMs = Ms(Clock::now() - start);
            gameDraw(w, h);
            drawEndMs = Ms(Clock::now() - start);
        };
        loop.RunFrame();
        loop.draw = gameDraw;
    }
    const double firstMenuMs = Ms(Clock::now() - start);
    if (startOnly) {
        std::printf("start %.3f\n", firstMenuMs);
        app.Shutdown();
        std::remove(o.settingsFile.c_str());
        return 0;
    }

    // The menu sitting idle for three seconds in the game's own loop, once the first frames have
    // been drawn (the GL driver compiles its shaders then, on threads of its own), nothing on the
    // menu moves any more (on a loaded machine its last motions take longer than 30 frames), the
    // start-up's sign-in has had its answer (with the services out of reach, a refusal that comes
    // a moment later and is handled in a frame of its own) and no timed wait of the start-up is
    // due within the idle seconds (the first advert's load takes a second from the consent on and
    // ends in a frame that resumes it and one that takes its answer; on a quick machine the menu
    // is still before then). A wait that comes round again and again never lets it settle: the
    // figures are then taken after ten seconds, and its frames count.
    const double idleSeconds = 3;
    for (int i = 0; i < 30; ++i) {
        loop.RunFrame();
    }
    const auto settleBy = Clock::now() + std::chrono::seconds(10);
    for (int still = 0; still < 3 && Clock::now() < settleBy;) {
        loop.RunFrame();
        Engine::Runtime& rt = app.runtime();
        const bool waitDue = rt.scheduler().NextWakeTime() <= rt.time() + idleSeconds + 1;
        still = rt.IsShowingMotion() || rt.HasPosted() || app.ServiceCallsInFlight() > 0 || waitDue
                    ? 0
                    : still + 1;
    }
    // The window ends with the frame the bench wakes the loop for; that frame is the bench's own, so
    // the figures are taken just before it (any frame the menu itself asks for counts).
    loop.WakeAt(app.runtime().time() + idleSeconds);
    const double cpu0 = CpuSeconds();
    const auto idle0 = Clock::now();
    const uint64_t idleFrames0 = loop.framesDrawn();
    double idleCpu = 0, idleWall = 0;
    uint64_t idleFrames = 0;
    loop.beforeFrame = [&] {
        idleCpu = CpuSeconds() - cpu0;
        idleWall = std::chrono::duration<double>(Clock::now() - idle0).count();
        idleFrames = loop.framesDrawn() - idleFrames0;
    };
    loop.afterDraw = [&] {
        if (app.runtime().time() >= loop.wakeAt()) {
            loop.Stop();
        }
    };
    loop.Run();
    loop.beforeFrame = nullptr;
    loop.afterDraw = nullptr;

    // Into a busy mid-game scene: bots play until the line has grown and the player's tiles blink.
    auto draw = loop.draw;
    loop.draw = [](int w, int h) {
        glViewport(0, 0, w, h);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    Bots::AutoPlayer bots(app.runtime(), app.built(), false, 11,
                          [&loop](Engine::Vector2 p) { loop.InjectTap(p); });
    loop.beforeFrame = [&bots] { bots.Step(); };
    Game& g = app.game();
    // Game time goes in fixed steps from here on, and the loop never sleeps between frames.
    loop.SetFixedStep(0.05);
    for (int i = 0; i < 200000; ++i) {
        if (!g.isMenu && g.lineDominoes.size() >= 6 && Bots::MayChoose(g) && !Bots::Offered(g).empty()) {
            break;
        }
        loop.RunFrame();
    }
    if (g.isMenu || g.lineDominoes.size() < 6) {
        std::fprintf(stderr,
                     "ds_window_bench: the game did not reach a mid-game scene (menu %d, line %zu, taps %ld, "
                     "time %.1f)\n",
                     g.isMenu, g.lineDominoes.size(), bots.counts().taps, app.runtime().time());
        return 1;
    }
    bots.hold = true;

    // Measured frames: update and late pass (the runtime's frame without drawing), the renderer's
    // traversal and submission, and the whole frame up to the end of presenting.
    double drawMs = 0;
    loop.draw = [&](int w, int h) {
        const auto t = Clock::now();
        draw(w, h);
        drawMs = Ms(Clock::now() - t);
    };
    std::vector<double> frameMs, ownMs, updateMs, prepareMs, glMs;
    int drawCalls = 0;
    Engine::Runtime& rt = app.runtime();
    Platform::Sdl::Window& window = app.window();
    for (int i = 0; i < frames + 10; ++i) {
        const auto t0 = Clock::now();
        rt.Frame(1.0 / 60);
        const double frameCallMs = Ms(Clock::now() - t0);
        window.Swap();
        const double total = Ms(Clock::now() - t0);
        if (i < 10) {
            continue;  // warm-up
        }
        const Gles::FrameStats s = app.renderer().stats();
        // Our own code: the frame without drawing (update, sequences, animation, late pass) and
        // the renderer's work before its first GL call (traversal, transforms, the draw list with
        // its instances, interface layout and text). What remains of Draw is the GL calls
        // themselves, in which llvmpipe does its software rasterisation.
        frameMs.push_back(total);
        updateMs.push_back(frameCallMs - drawMs);
        prepareMs.push_back(s.prepareMs);
        ownMs.push_back(frameCallMs - drawMs + s.prepareMs);
        glMs.push_back(s.submitMs - s.prepareMs);
        drawCalls = std::max(drawCalls, s.drawCalls);
    }
    const bool blinking = g.showSelection && !Bots::Offered(g).empty();
    const size_t lineTiles = g.lineDominoes.size();  // read before the scene goes

    // The empty frame in the same kind of window, now, in a process of its own.
    std::string command = std::string("\"") + argv[0] + "\" --empty --frames " + std::to_string(frames);
    double emptyMedian = 0, emptyP99 = 0;
    app.Shutdown();
    std::remove(o.settingsFile.c_str());
    if (FILE* p = popen(command.c_str(), "r")) {
        if (std::fscanf(p, "empty %lf %lf", &emptyMedian, &emptyP99) != 2) {
            emptyMedian = emptyP99 = 0;
        }
        pclose(p);
    }

    // The other starts, each a process of its own, as a player's start is.
    std::vector<double> startMs{firstMenuMs};
    for (int i = 1; i < starts; ++i) {
        const std::string one =
            std::string("\"") + argv[0] + "\" --start-only" + (firstStart ? " --first-start" : "");
        double ms = 0;
        if (FILE* p = popen(one.c_str(), "r")) {
            if (std::fscanf(p, "start %lf", &ms) == 1) {
                startMs.push_back(ms);
            }
            pclose(p);
        }
    }

    const double median = Percentile(frameMs, 0.5), p99 = Percentile(frameMs, 0.99);
    std::printf("window 1280x720, %d measured frames, renderer: %s\n", frames,
                DS_HAVE_GLES ? "Platform/Gles" : "clear-only stand-in");
    std::printf("busy mid-game frame (line %zu tiles, both arms, highlight %s):\n", lineTiles,
                blinking ? "blinking" : "off");
    std::printf("  frame time        median %7.3f ms   p99 %7.3f ms\n", median, p99);
    std::printf("  empty frame       median %7.3f ms   p99 %7.3f ms\n", emptyMedian, emptyP99);
    std::printf("  ratio to empty    median %7.2f      p99 %7.2f\n",
                emptyMedian > 0 ? median / emptyMedian : 0.0, emptyP99 > 0 ? p99 / emptyP99 : 0.0);
    std::printf("  own CPU per frame median %7.3f ms   p99 %7.3f ms   (goal < 0.05 ms)\n",
                Percentile(ownMs, 0.5), Percentile(ownMs, 0.99));
    std::printf("    update to late pass median %.3f ms; renderer's traversal and draw list median %.3f ms\n",
                Percentile(updateMs, 0.5), Percentile(prepareMs, 0.5));
    std::printf(
        "  inside GL calls   median %7.3f ms   p99 %7.3f ms   (the driver's: llvmpipe rasterises there)\n",
        Percentile(glMs, 0.5), Percentile(glMs, 0.99));
    std::printf("  draw calls per frame %d\n", drawCalls);
    const App::StartSteps& st = app.startSteps();
    std::printf("start to first drawn menu frame %.1f ms (from main%s; goal < 250 ms)\n", firstMenuMs,
                firstStart ? ", first start: no settings yet" : ", settings present");
    if (startMs.size() > 1) {
        std::printf("  over %zu starts, each a process of its own: median %.1f ms, least %.1f, most %.1f\n",
                    startMs.size(), Percentile(startMs, 0.5), Percentile(startMs, 0), Percentile(startMs, 1));
    }
    std::printf(
        "  in GameApp::Start (ms from its start): window %.0f, renderer %.0f, sound %.0f, services %.0f, "
        "scene %.0f, fonts %.0f, loop %.0f\n",
        st.window, st.renderer, st.sound, st.services, st.scene, st.fonts, st.ready);
    std::printf("  from main (ms): started %.0f, first frame's draw from %.0f to %.0f, presented %.0f\n",
                startedMs, drawStartMs, drawEndMs, firstMenuMs);
    std::printf("peak resident memory %.1f MB (goal < 150 MB)\n", PeakRssMb());
    // The CPU time counted includes waking up at the end, a fixed fraction of a millisecond
    // however long the menu sat idle.
    std::printf(
        "idle menu: %.2f%% of one core over %.1f s (%.2f ms of CPU, waking up included), %llu frames "
        "drawn (goal 0%%)\n",
        100.0 * idleCpu / idleWall, idleWall, 1000 * idleCpu, static_cast<unsigned long long>(idleFrames));
    return 0;
}
