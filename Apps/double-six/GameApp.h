// The game in a window: SDL's window, loop and sound, the OpenGL ES renderer and the scene,
// wired as the headless sim wires its loop. The app owns the platform services and hands them
// to the scene through the runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Engine/Runtime.h"
#include "Platform/Net/DesktopOnline.h"
#include "Platform/Sdl/SdlAudio.h"
#include "Platform/Sdl/SdlLoop.h"
#include "Platform/Sdl/SdlWindow.h"
#include "Scene/DoubleSixScene.h"

#if DS_HAVE_GLES
#include "Platform/Gles/GlesRenderer.h"
#else
#include "Apps/double-six/FallbackRenderer.h"
#endif

namespace App {

struct StartOptions {
    int width = 1280, height = 720;
    float density = 0;     // screen pixels per CSS pixel; 0: the display's
    std::string language;  // empty: the system's
    uint64_t seed = 1;
    double timeScale = 1;
    double fixedStep = 0;         // game seconds per frame; 0: real time
    std::string settingsFile;     // empty: the player's own settings
    std::string servicesAddress;  // empty: the one in the build's settings
    std::string caFile;           // trusted for https and wss beside the system's store
    bool sound = true;
    // Runs on the built scene before the renderer loads its fonts (tests change the scene here).
    std::function<void(Scene::Built&)> editScene;
};

// Milliseconds from the start of GameApp::Start to the end of each of its steps (for benchmarks).
struct StartSteps {
    double window = 0, renderer = 0, sound = 0, services = 0, scene = 0, fonts = 0, ready = 0;
};

class GameApp {
  public:
    GameApp();
    ~GameApp();
    GameApp(const GameApp&) = delete;
    GameApp& operator=(const GameApp&) = delete;

    // Opens the window, the renderer and the sound, and builds the scene; false with one line
    // in `error` when the surroundings do not allow it (no display, no OpenGL ES 3, a font).
    bool Start(const StartOptions& options, std::string* error);
    // Lets the components see the app quit, waits up to kLeaveTimeout for an online lobby to be
    // left, and closes everything (also done on destruction).
    void Shutdown();
    static constexpr std::chrono::milliseconds kLeaveTimeout{2000};

    Engine::Runtime& runtime() { return *runtime_; }
    Scene::Built& built() { return *built_; }
    Game& game() { return *built_->game; }
    Platform::Sdl::Window& window() { return window_; }
    Platform::Sdl::Loop& loop() { return *loop_; }
    Gles::Renderer& renderer() { return renderer_; }
    Platform::Sdl::Audio& audio() { return audio_; }
    const StartSteps& startSteps() const { return startSteps_; }
    // Service calls started and not yet answered (such as the sign-in at start-up); 0 without
    // online play.
    int ServiceCallsInFlight() const;

  private:
    void FinishLeaving(std::chrono::milliseconds timeout);
    // Starts opening the sound device on a thread of its own; TakeSound hands it to the loop once
    // it is open (false while it is still opening).
    void OpenSound(bool sound);
    bool TakeSound();

    StartSteps startSteps_;
    Platform::Sdl::Window window_;
    Gles::Renderer renderer_;
    bool rendererStarted_ = false;
    Platform::Sdl::Audio audio_;
    std::unique_ptr<Engine::Runtime> runtime_;
    std::unique_ptr<Scene::AppServices> services_;
    // Online play through the services of the build's settings; none when the address is unusable.
    std::unique_ptr<Platform::Net::DesktopOnline> online_;
    std::unique_ptr<Scene::Built> built_;
    std::unique_ptr<Platform::Sdl::Loop> loop_;
};

}  // namespace App
