#include "Apps/double-six/GameApp.h"

#include <string>
#include <thread>
#include <vector>

#include "Engine/AssetsDir.h"
#include "Engine/BuildSettings.h"
#include "Engine/Log.h"
#include "Engine/OnlineServices.h"
#include "Platform/Ads/Install.h"
#include "Scene/AdScreensUi.h"
#include "Scene/SceneLook.h"
#include "Scripts/MatchMakingService.h"

namespace App {

GameApp::GameApp() = default;

GameApp::~GameApp() {
    Shutdown();
}

namespace {

double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

bool GameApp::Start(const StartOptions& o, std::string* error) {
    const auto t0 = std::chrono::steady_clock::now();
    runtime_ = std::make_unique<Engine::Runtime>(o.seed);
    if (!o.language.empty()) {
        runtime_->systemLanguage = o.language;
    }
    const std::string assets = Engine::AssetsDir(DS_ASSETS_DIR);
    Gles::RendererOptions r;
    r.assetDir = assets;
    r.look = Scene::RenderLook();
    // The pictures take about as long to paint as the window takes to open: both at once.
    renderer_.PaintAhead(r);
    Platform::Sdl::WindowOptions w;
    w.width = o.width;
    w.height = o.height;
    w.density = o.density;
    if (!window_.Open(w, error)) {
        return false;
    }
    startSteps_.window = MsSince(t0);
    // Finding the audio device (and making the sounds) takes a while, and the menu is silent at
    // first: it is done beside the rest of the start-up and taken up by a later frame.
    OpenSound(o.sound);
    startSteps_.sound = MsSince(t0);
    if (!renderer_.Init(r, error)) {
        return false;
    }
    rendererStarted_ = true;
    startSteps_.renderer = MsSince(t0);
    runtime_->screenSize = window_.screenSize();
    runtime_->screenDensity = window_.density();
    services_ = std::make_unique<Scene::AppServices>(*runtime_, assets, o.settingsFile);
    // Online play: the build's version text and services address; the components find the
    // services when they start. Services made current before (a test's) stay.
    const Engine::BuildSettings settings = Engine::BuildSettings::Load(assets + "/settings.json");
    runtime_->versionText = settings.version;
    if (Engine::OnlineServices::Current() == nullptr) {
        try {
            online_ = std::make_unique<Platform::Net::DesktopOnline>(
                *runtime_, o.servicesAddress.empty() ? settings.servicesAddress : o.servicesAddress,
                Platform::Net::RelayTransportSettings{}, o.caFile);
            Engine::OnlineServices::SetCurrent(&online_->Services());
        } catch (const std::exception& e) {
            Engine::Log::Warning(std::string("online play is not available: ") + e.what());
        }
    }
    startSteps_.services = MsSince(t0);
    built_ = Scene::Build(*runtime_);
    startSteps_.scene = MsSince(t0);
    if (o.editScene) {
        o.editScene(*built_);
    }
    std::vector<const Engine::Font*> fonts;
    for (const Engine::Font& f : built_->fonts) {
        fonts.push_back(&f);
    }
    if (!renderer_.LoadFonts(fonts, error)) {
        return false;
    }
    startSteps_.fonts = MsSince(t0);
    // The consent and advert SDKs show their form and adverts on the scene's screens.
    Platform::Ads::Install(*runtime_, built_->adScreens, o.seed);
    Platform::Sdl::LoopOptions l;
    l.timeScale = o.timeScale;
    l.fixedStep = o.fixedStep;
    loop_ = std::make_unique<Platform::Sdl::Loop>(window_, *runtime_, l);
    loop_->AtFrameStart([this] { return TakeSound(); });
    loop_->draw = [this](int widthPx, int heightPx) { renderer_.Draw(*runtime_, widthPx, heightPx); };
    startSteps_.ready = MsSince(t0);
    return true;
}

void GameApp::OpenSound(bool sound) {
    if (!sound) {
        Engine::Log::Info("sound: off as asked");
        return;
    }
    audio_.StartOpening();
}

bool GameApp::TakeSound() {
    if (!audio_.opening()) {
        return true;
    }
    std::string why;
    if (!audio_.FinishOpening(false, &why)) {
        return false;
    }
    if (audio_.open()) {
        runtime_->audio = &audio_;
        loop_->SetAudio(&audio_);
    } else {
        Engine::Log::Warning("sound: the game runs muted: " + why);
    }
    return true;
}

void GameApp::Shutdown() {
    if (loop_ && loop_->running()) {
        runtime_->Quit();  // the window was not closed by the player: the app quits all the same
    }
    if (runtime_) {
        FinishLeaving(kLeaveTimeout);
    }
    // The relay links send what they hold and close; the components no longer find the services.
    online_.reset();
    loop_.reset();
    if (runtime_) {
        runtime_->audio = nullptr;
    }
    if (audio_.opening()) {
        // A device still being opened is opened, then closed here; why there was none is told.
        std::string why;
        audio_.FinishOpening(true, &why);
        if (!audio_.open()) {
            Engine::Log::Warning("sound: the game runs muted: " + why);
        }
    }
    audio_.Close();
    // As in the sim: the scene's assets, then the services, then the runtime and its objects; all
    // before the window whose context the renderer draws with.
    built_.reset();
    services_.reset();
    runtime_.reset();
    if (rendererStarted_) {
        renderer_.Shutdown();
        rendererStarted_ = false;
    }
    window_.Close();
}

int GameApp::ServiceCallsInFlight() const {
    return online_ ? online_->Client().InFlight() : 0;
}

void GameApp::FinishLeaving(std::chrono::milliseconds timeout) {
    // The quit handler has asked the services to give the lobby up; their answer comes back
    // through the frame's queue, so frames run (without drawing) until it has, and until no other
    // service call is still under way (a second leave, a refresh), for a moment only.
    const auto end = std::chrono::steady_clock::now() + timeout;
    runtime_->onDraw = nullptr;
    auto busy = [this] {
        return MatchmakingService::CurrentLobby().has_value() ||
               (online_ && online_->Client().InFlight() > 0);
    };
    while (busy() && std::chrono::steady_clock::now() < end) {
        runtime_->Frame(0.01);
        if (!runtime_->HasPosted()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (MatchmakingService::CurrentLobby().has_value()) {
        Engine::Log::Warning("quit: the lobby was not left within " + std::to_string(timeout.count()) +
                             " ms; the services drop it when its heartbeats stop");
    }
    if (online_ && online_->Client().InFlight() > 0) {
        // Their answers would come after the I/O thread has gone: end them here, while the
        // components that wait for them still exist.
        Engine::Log::Warning("quit: " + std::to_string(online_->Client().InFlight()) +
                             " service call(s) still under way are given up");
        online_->Client().AbandonCalls("the app is closing");
        runtime_->Frame(0.01);
    }
}

}  // namespace App
