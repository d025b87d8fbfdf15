// double-six in a browser page: the same scene, components and renderer as the window, on the
// browser's platform (Platform/Web). The page's address takes the window's test options:
//
//   index.html?autoplay=one|two&timescale=K&lang=CODE&dpr=D
//
// The page talks to the services of its own origin.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <emscripten.h>

#include "Apps/bots/Bots.h"
#include "Engine/AdSettings.h"
#include "Engine/Log.h"
#include "Platform/Ads/Install.h"
#include "Platform/Gles/GlesRenderer.h"
#include "Platform/Net/DesktopOnline.h"
#include "Platform/Web/WebAudio.h"
#include "Platform/Web/WebLoop.h"
#include "Platform/Web/WebPage.h"
#include "Scene/AdScreensUi.h"
#include "Scene/DoubleSixScene.h"
#include "Scene/SceneLook.h"

namespace {

// Everything the page runs lives as long as the page.
struct WebGame {
    std::unique_ptr<Engine::Runtime> runtime;
    std::unique_ptr<Platform::Web::WebLoop> loop;
    Gles::Renderer renderer;
    Platform::Web::WebAudio audio;
    Platform::Web::PageHaptics haptics;
    bool screenAwake = false;
    std::unique_ptr<Scene::AppServices> services;
    std::unique_ptr<Platform::Net::DesktopOnline> online;
    std::unique_ptr<Scene::Built> built;
    std::unique_ptr<Bots::AutoPlayer> bots;
    bool tapOutstanding = false;
    double firstFrameMs = -1;
    uint64_t nextOnlineTap = 0;
    // Real milliseconds of each frame's work, for the page's frame-time figures.
    double frameMsTotal = 0;
    long frames = 0;
};

WebGame* g_game = nullptr;

void ShowFailure(const std::string& text) {
    Engine::Log::Error(text);
    EM_ASM(
        {
            var s = document.getElementById("ds-status");
            if (s) {
                s.textContent = UTF8ToString($0);
                s.className = "error";
            }
        },
        text.c_str());
}

// The page's origin in the form the network clients log it ("http://HOST:PORT"); the requests
// themselves go to the page's own origin, http or https.
std::string OriginAsServiceAddress() {
    std::string origin = Platform::Web::PageOrigin();
    const bool secure = origin.rfind("https://", 0) == 0;
    const size_t scheme = origin.find("://");
    std::string host = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
    if (host.empty()) {
        host = "localhost";
    }
    if (host.find(':') == std::string::npos || host.back() == ']') {
        host += secure ? ":443" : ":80";
    }
    return "http://" + host;
}

}  // namespace

// The page's figures for tests and benchmarks: frames drawn and their mean work in milliseconds.
extern "C" EMSCRIPTEN_KEEPALIVE double ds_frame_ms_mean() {
    return g_game && g_game->frames > 0 ? g_game->frameMsTotal / static_cast<double>(g_game->frames) : 0;
}
extern "C" EMSCRIPTEN_KEEPALIVE double ds_frames_drawn() {
    return g_game && g_game->loop ? static_cast<double>(g_game->loop->framesDrawn()) : 0;
}
// Milliseconds from the page's navigation to its first drawn frame; -1 before it.
extern "C" EMSCRIPTEN_KEEPALIVE double ds_first_frame_ms() {
    return g_game ? g_game->firstFrameMs : -1;
}
extern "C" EMSCRIPTEN_KEEPALIVE double ds_draw_calls() {
    return g_game ? static_cast<double>(g_game->renderer.stats().drawCalls) : 0;
}
// Where a tap would press the named widget, in CSS pixels (read with ds_widget_x and ds_widget_y);
// 0 when it is not shown or something lies over it. For tests that tap the menu as a player does.
namespace {
Engine::Vector2 g_widgetPoint{};
}
extern "C" EMSCRIPTEN_KEEPALIVE int ds_widget_point(const char* name) {
    if (!g_game || !g_game->runtime || !name) {
        return 0;
    }
    const Engine::SceneObject* widget = g_game->runtime->Find(name);
    Engine::Vector2 p;
    if (!widget || !Bots::WidgetPoint(*g_game->runtime, widget, &p) ||
        g_game->runtime->ui().TargetAt(p) != widget) {
        return 0;
    }
    g_widgetPoint = g_game->loop->ToCss(p);
    return 1;
}
extern "C" EMSCRIPTEN_KEEPALIVE double ds_widget_x() {
    return g_widgetPoint.x;
}
extern "C" EMSCRIPTEN_KEEPALIVE double ds_widget_y() {
    return g_widgetPoint.y;
}
// The game's state for tests: 0 menu, 1 in a game, 2 a game with its winner shown.
extern "C" EMSCRIPTEN_KEEPALIVE int ds_game_state() {
    if (!g_game || !g_game->built) {
        return 0;
    }
    const Game& game = *g_game->built->game;
    return game.isMenu ? 0 : game.gameFinished ? 2 : 1;
}
// The message box's text while it is shown ("No internet connection"), else the empty string.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ds_message_text() {
    if (!g_game || !g_game->built) {
        return "";
    }
    const Game& game = *g_game->built->game;
    if (!game.messageBox || !game.messageBox->activeInHierarchy() || !game.messageText) {
        return "";
    }
    return game.messageText->gameObject()->activeInHierarchy() ? game.messageText->text.c_str() : "";
}
extern "C" EMSCRIPTEN_KEEPALIVE double ds_games_finished() {
    return g_game && g_game->bots ? static_cast<double>(g_game->bots->counts().games) : 0;
}

// The table as tile indices, for tests that compare it with the other device's at the end of
// an online game: {"hands":[[...],[...]],"boneYard":[...],"line":[...]} (the line in the order laid).
extern "C" EMSCRIPTEN_KEEPALIVE const char* ds_table_json() {
    static std::string text;
    text.clear();
    if (!g_game || !g_game->built) {
        return "{}";
    }
    const Game& game = *g_game->built->game;
    auto list = [&](const std::vector<Domino*>& tiles) {
        text += '[';
        for (size_t i = 0; i < tiles.size(); ++i) {
            text += (i ? "," : "") + std::to_string(game.GetDominoIndex(tiles[i]));
        }
        text += ']';
    };
    text += "{\"hands\":[";
    list(game.playerDominoes[0]);
    text += ',';
    list(game.playerDominoes[1]);
    text += "],\"boneYard\":";
    list(game.boneYard);
    text += ",\"line\":";
    list(game.lineDominoes);
    text += '}';
    return text.c_str();
}

// The world's view and projection exactly as the renderer drew the last frame, and the tiles, for
// the page's tap test (which finds the tiles in a screenshot with them, never through the camera):
// {"w":W,"h":H,"m":[16 floats, column-major],"mayChoose":B,"player":P,"lineCount":N,
//  "tiles":[{"index":I,"offered":B,"centre":[x,y,z],"top":[x,y,z]},...]}; "{}" before a world shows.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ds_drawn_view_json() {
    static std::string text;
    Gles::DrawnView view;
    if (!g_game || !g_game->built || !g_game->renderer.LastWorldView(&view)) {
        return "{}";
    }
    const Game& game = *g_game->built->game;
    const auto number = [](float v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
        return std::string(buffer);
    };
    const auto point = [&](Engine::Vector3 p) {
        return "[" + number(p.x) + "," + number(p.y) + "," + number(p.z) + "]";
    };
    text = "{\"w\":" + std::to_string(view.width) + ",\"h\":" + std::to_string(view.height) + ",\"m\":[";
    for (size_t i = 0; i < view.viewProjection.size(); ++i) {
        text += (i ? "," : "") + number(view.viewProjection[i]);
    }
    text += "],\"mayChoose\":" + std::string(Bots::MayChoose(game) ? "true" : "false") +
            ",\"player\":" + std::to_string(game.playerIndex) +
            ",\"lineCount\":" + std::to_string(game.lineDominoes.size()) + ",\"tiles\":[";
    for (size_t i = 0; i < game.dominoes.size(); ++i) {
        const Engine::Transform* t = game.dominoes[i]->transform();
        const Engine::Vector3 top =
            t->position() + t->rotation() * Engine::Vector3{0, Scene::kTileThickness * 0.5f, 0};
        text += std::string(i ? "," : "") + "{\"index\":" + std::to_string(i) +
                ",\"offered\":" + (game.dominoes[i]->isSelectable ? "true" : "false") +
                ",\"centre\":" + point(t->position()) + ",\"top\":" + point(top) + "}";
    }
    text += "]}";
    return text.c_str();
}

// The interface exactly as the renderer drew the last frame, for the page's size check (which reads
// sizes from what was drawn, never from the layout's maths): the screen in pixels and its pixels per
// CSS pixel, every touch target's rectangle (pixels from the bottom left) and every text's pixel
// size and ink box:
// {"w":W,"h":H,"density":D,"targets":[{"name":N,"rect":[x,y,w,h]},...],
//  "texts":[{"name":N,"px":P,"ink":[left,bottom,right,top]},...]}
extern "C" EMSCRIPTEN_KEEPALIVE const char* ds_drawn_ui_json() {
    static std::string text;
    if (!g_game || !g_game->runtime) {
        return "{}";
    }
    const Engine::Runtime& rt = *g_game->runtime;
    const auto number = [](float v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(v));
        return std::string(buffer);
    };
    // Scene names are plain ASCII; anything else is left out rather than escaped.
    const auto name = [](const std::string& n) {
        std::string out;
        for (char c : n) {
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                out += c;
            }
        }
        return "\"" + out + "\"";
    };
    text = "{\"w\":" + number(rt.screenSize.x) + ",\"h\":" + number(rt.screenSize.y) +
           ",\"density\":" + number(rt.screenDensity) + ",\"targets\":[";
    bool first = true;
    for (const Gles::DrawnTarget& t : g_game->renderer.LastDrawnTargets()) {
        text += std::string(first ? "" : ",") + "{\"name\":" + name(t.object->name()) + ",\"rect\":[" +
                number(t.x) + "," + number(t.y) + "," + number(t.width) + "," + number(t.height) + "]}";
        first = false;
    }
    text += "],\"texts\":[";
    first = true;
    for (const auto& o : rt.objects()) {
        const Engine::TextLabel* label = o->GetComponent<Engine::TextLabel>();
        Gles::DrawnText drawn;
        if (!label || !g_game->renderer.TextOf(label, &drawn) || drawn.glyphs.empty()) {
            continue;
        }
        text += std::string(first ? "" : ",") + "{\"name\":" + name(o->name()) +
                ",\"px\":" + std::to_string(drawn.pixelSize) + ",\"ink\":[" + number(drawn.inkLeft) + "," +
                number(drawn.inkBottom) + "," + number(drawn.inkRight) + "," + number(drawn.inkTop) + "]}";
        first = false;
    }
    text += "]}";
    return text.c_str();
}

int main() {
    Engine::Log::SetPrintLevel(Engine::LogLevel::Warning);
    const Platform::Web::PageOptions options = Platform::Web::ParsePageOptions(Platform::Web::PageQuery());
    if (!options.error.empty()) {
        Engine::Log::Warning("page options: " + options.error);
    }

    auto* game = new WebGame;
    g_game = game;
    const auto seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    game->runtime = std::make_unique<Engine::Runtime>(seed);
    Engine::Runtime& runtime = *game->runtime;
    runtime.systemLanguage = options.lang.empty() ? Platform::Web::BrowserLanguage() : options.lang;
    runtime.openURL = [](const std::string& url) { Platform::Web::OpenInNewTab(url); };

    Platform::Web::WebLoopOptions loopOptions;
    loopOptions.timeScale = options.timeScale;
    loopOptions.maxPixelRatio = options.maxPixelRatio;
    loopOptions.continuous = !options.autoplay.empty() || options.fixedStep > 0;
    loopOptions.fixedStep = options.fixedStep;
    game->loop = std::make_unique<Platform::Web::WebLoop>(runtime, loopOptions);
    // The browser readies the canvas's context on its GPU side while the module loads (page.js
    // asks for it early), and the first call that needs it waits for that. What needs no context
    // is done first: the pictures painted, the sound made, the settings, the language and the
    // online services' clients set up and the scene built, while that readying goes on.
    Gles::RendererOptions renderOptions;
    renderOptions.assetDir = DS_ASSETS_DIR;
    renderOptions.look = Scene::RenderLook();
    game->renderer.PaintAhead(renderOptions);
    if (game->audio.Open()) {
        runtime.audio = &game->audio;
    }
    game->services = std::make_unique<Scene::AppServices>(runtime, DS_ASSETS_DIR);
    // The privacy page is served beside the game: the page's own origin, not the address the
    // build's settings name (which on a phone would be the phone itself).
    Engine::AdSettings& adSettings = game->services->adSettings();
    adSettings.privacyPolicyUrl =
        Platform::Web::OnOrigin(adSettings.privacyPolicyUrl, Platform::Web::PageOrigin());
    runtime.haptics = &game->haptics;
    runtime.internetReachable = Platform::Web::BrowserOnline();
    // Online play talks to the services where the page came from, whatever the build's settings say.
    game->online = std::make_unique<Platform::Net::DesktopOnline>(runtime, OriginAsServiceAddress());
    Engine::OnlineServices::SetCurrent(&game->online->Services());
    game->built = Scene::Build(runtime);
    std::string error;
    if (!game->loop->CreateContext(&error)) {
        ShowFailure("Double Six cannot start: " + error);
        return 1;
    }
    if (!game->renderer.Init(renderOptions, &error)) {
        ShowFailure("Double Six cannot start: " + error);
        return 1;
    }
    runtime.screenSize = {static_cast<float>(game->loop->widthPx()),
                          static_cast<float>(game->loop->heightPx())};
    std::vector<const Engine::Font*> fonts;
    for (const Engine::Font& f : game->built->fonts) {
        fonts.push_back(&f);
    }
    if (!game->renderer.LoadFonts(fonts, &error)) {
        ShowFailure("Double Six cannot start: " + error);
        return 1;
    }
    // The consent and advert SDKs show their form and adverts on the scene's screens; the consent
    // answer is kept beside the settings, in the page's stored folder.
    Platform::Ads::Install(runtime, game->built->adScreens, seed);

    game->loop->draw = [game](int w, int h) { game->renderer.Draw(*game->runtime, w, h); };
    game->loop->afterFrame = [game](double ms) {
        if (game->firstFrameMs < 0) {
            game->firstFrameMs = emscripten_get_now();  // milliseconds since the page's navigation
        }
        // The sound's output is made from the second frame on, once the first picture is shown.
        if (game->runtime->audio == &game->audio && game->frames > 0) {
            game->audio.Update(game->runtime->masterVolume);
        }
        // The screen stays on through a game (the game asks for it) and may sleep on the menu.
        const bool awake = game->runtime->sleepTimeout == -1 && !game->built->game->isMenu;
        if (awake != game->screenAwake) {
            game->screenAwake = awake;
            Platform::Web::KeepScreenAwake(awake);
        }
        game->runtime->internetReachable = Platform::Web::BrowserOnline();
        game->frameMsTotal += ms;
        ++game->frames;
    };
    if (options.autoplay == "online") {
        // This device's choices in an online match, by taps on the offered tiles; the menu and the
        // rest are someone else's to work.
        auto random = std::make_shared<Engine::Random>(seed ^ 0xB07B07ull);
        game->loop->onRelease = [game] { game->tapOutstanding = false; };
        game->loop->beforeFrame = [game, random, pageTaps = options.pageTaps] {
            Game& g = *game->built->game;
            if (game->tapOutstanding || game->runtime->frameCount() < game->nextOnlineTap) {
                return;
            }
            const std::vector<Domino*> offered = Bots::OfferedOnline(g);
            if (offered.empty()) {
                return;
            }
            const Engine::Vector2 p = Bots::ScreenPoint(*game->runtime, *Bots::Choose(offered, *random));
            game->nextOnlineTap = game->runtime->frameCount() + 3;
            if (pageTaps) {
                game->tapOutstanding = true;
                const Engine::Vector2 css = game->loop->ToCss(p);
                Platform::Web::RequestPageTap(css.x, css.y);
            } else {
                game->runtime->QueuePointerDown(p);
                game->runtime->QueuePointerUp(p);
            }
        };
    } else if (!options.autoplay.empty()) {
        std::function<void(Engine::Vector2)> tap;
        if (options.pageTaps) {
            // The page taps for the bots, with the browser's own touch events; they wait for it.
            tap = [game](Engine::Vector2 p) {
                game->tapOutstanding = true;
                const Engine::Vector2 css = game->loop->ToCss(p);
                Platform::Web::RequestPageTap(css.x, css.y);
            };
            game->loop->onRelease = [game] { game->tapOutstanding = false; };
        } else {
            tap = [&runtime](Engine::Vector2 p) {
                runtime.QueuePointerDown(p);
                runtime.QueuePointerUp(p);
            };
        }
        game->bots = std::make_unique<Bots::AutoPlayer>(runtime, *game->built, options.autoplay == "two",
                                                        seed, std::move(tap));
        game->loop->beforeFrame = [game] {
            if (!game->tapOutstanding) {
                game->bots->Step();
            }
        };
    }
    game->loop->Start();
    // The page keeps running after main returns.
    emscripten_exit_with_live_runtime();
    return 0;
}
