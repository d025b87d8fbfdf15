// Quitting while hosting, with the real online stack against a real double-six-services on
// loopback: the quit handler leaves the lobby, and the services no longer hold it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Engine/Log.h"
#include "Engine/OnlineServices.h"
#include "Engine/Runtime.h"
#include "Platform/Net/DesktopOnline.h"
#include "Scene/DoubleSixScene.h"
#include "Scripts/Game.h"
#include "Scripts/MatchMakingService.h"
#include "ServiceHarness.h"

namespace {

using namespace std::chrono_literals;

// Returns true as soon as the condition holds and false once the timeout has passed. The condition
// is tested before the clock, so one that already holds needs no frame. The limit is real time
// because the answers come from another process, while each frame advances the runtime by a fixed
// 0.01 s.
bool PumpUntil(Engine::Runtime& rt, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        rt.Frame(0.01);
        // Work already posted is delivered by the next frame without delay; otherwise the short
        // sleep keeps the loop from spinning while the network is busy.
        if (!rt.HasPosted()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    return true;
}

// The services' own count of the lobbies that exist.
int OpenLobbies(int port) {
    const std::string text = ds::test::Http(port, "GET", "/metrics").text;
    // The newline ties the match to the start of a line and the trailing space excludes longer
    // metric names. A missing metric gives -1, which cannot be mistaken for a count of 0.
    const std::string key = "\nds_lobbies_open ";
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size()));
}

TEST(QuitWhileHosting, TheLobbyIsLeftOnTheServices) {
    Engine::Log::SetQuiet(true);
    ds::test::ServerProcess server({"--no-request-log"});
    ASSERT_TRUE(server.Running()) << server.Log();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ds-ads-quit-hosting-" + std::to_string(::getpid()));
    auto runtime = std::make_unique<Engine::Runtime>(7);
    runtime->systemLanguage = "en_US.UTF-8";
    auto online = std::make_unique<Platform::Net::DesktopOnline>(
        *runtime, "http://127.0.0.1:" + std::to_string(server.Port()));
    Engine::OnlineServices::SetCurrent(&online->Services());
    MatchmakingService::ResetStatics();
    auto services =
        std::make_unique<Scene::AppServices>(*runtime, DS_ASSETS_DIR, (dir / "settings.json").string());
    auto built = Scene::Build(*runtime);
    runtime->Frame(0);

    // A private match: this device creates the lobby and waits for the other player.
    built->game->gameMode = Game::GameMode::multiPlayer;
    built->networkManager->StartProcess(true, "", false);
    ASSERT_TRUE(PumpUntil(*runtime, [] { return MatchmakingService::CurrentLobby().has_value(); }))
        << server.Log();
    EXPECT_EQ(OpenLobbies(server.Port()), 1);

    runtime->Quit();
    EXPECT_TRUE(PumpUntil(
        *runtime, [] { return !MatchmakingService::CurrentLobby().has_value(); }, 2s))
        << "left within the two seconds the app waits";
    EXPECT_EQ(OpenLobbies(server.Port()), 0) << "the services hold no lobby";
    // As the app's quit does: calls still under way (a heartbeat sent just before the leave) end
    // before the online stack goes, or their waiting sequences would never be resumed nor freed.
    PumpUntil(
        *runtime, [&] { return online->Client().InFlight() == 0; }, 2s);
    online->Client().AbandonCalls("the app is closing");
    runtime->Frame(0.01);

    built.reset();
    services.reset();
    Engine::OnlineServices::SetCurrent(nullptr);
    online.reset();
    runtime.reset();
    MatchmakingService::ResetStatics();
    std::filesystem::remove_all(dir);
    Engine::Log::SetQuiet(false);
}

}  // namespace
