// The real scene on a headless loop with fake online services in the process.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Engine/Log.h"
#include "Engine/OnlineServices.h"
#include "Engine/PlayerPrefs.h"
#include "Engine/Runtime.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "Scene/DoubleSixScene.h"
#include "Scripts/MatchMakingService.h"
#include "Tests/Online/FakeOnline.h"

// The real scene runs over fakes: a test plays the other device with fakeNet->Deliver and reads
// this device's answers from fakeNet->sent. Time passes only when the test runs the loop.
class OnlineFixture : public ::testing::Test {
  protected:
    using Ev = MyNetworkManagerBase::NetworkEvents;

    void SetUp() override {
        Engine::Log::SetQuiet(true);
        dir_ = std::filesystem::temp_directory_path() /
               ("ds-online-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        runtime = std::make_unique<Engine::Runtime>(7);
        runtime->systemLanguage = "en_US.UTF-8";
        fakeNet = std::make_shared<Fakes::Network>();
        fakeTransport = std::make_shared<Fakes::Transport>();
        fake = std::make_shared<Fakes::Services>();
        online.network = fakeNet;
        online.transport = fakeTransport;
        online.core = fake;
        // One object stands behind core, authentication, lobbies and relay, so a test finds the
        // calls to all four in one place.
        online.authentication = fake;
        online.lobbies = fake;
        online.relay = fake;
        online.scheduler = &runtime->scheduler();
        // Set before the scene is built and before the first frame, in which Setup signs in
        // through it.
        Engine::OnlineServices::SetCurrent(&online);
        // Statics outlive a single test, so they are reset at both ends.
        MatchmakingService::ResetStatics();
        fakeTransport->calls.clear();

        // The settings file lies in the test's own directory, so a name or language set by one
        // test does not reach the next.
        services =
            std::make_unique<Scene::AppServices>(*runtime, DS_ASSETS_DIR, (dir_ / "settings.json").string());
        built = Scene::Build(*runtime);
        game = built->game;
        net = built->networkManager;
        net->eventObserver = [this](Ev e) { events.push_back(e); };
        loop = std::make_unique<Platform::Headless::HeadlessLoop>(*runtime);
        runtime->Frame(0);  // start-ups: Setup signs in
    }

    // The order matters: the loop, the scene and the services were built on the runtime and go
    // before it. The current online services are cleared at the end, because they point to a
    // member of this fixture.
    void TearDown() override {
        fake->FailHeld();
        MatchmakingService::ResetStatics();
        loop.reset();
        built.reset();
        services.reset();
        runtime.reset();
        Engine::OnlineServices::SetCurrent(nullptr);
        // With an error code remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        Engine::Log::SetQuiet(false);
    }

    void SetName(const std::string& name) { services->prefs().SetString("Player1Name", name); }

    // The payload of a text as the other device would send it.
    static std::vector<uint8_t> Payload(const std::string& text) {
        // Four bytes of length, lowest first, then the text: "0,3" becomes 03 00 00 00 30 2C 33,
        // and an empty text four zeros. Nothing is cut here, unlike in a real send.
        std::vector<uint8_t> b(4 + text.size());
        const auto n = static_cast<uint32_t>(text.size());
        b[0] = static_cast<uint8_t>(n);
        b[1] = static_cast<uint8_t>(n >> 8);
        b[2] = static_cast<uint8_t>(n >> 16);
        b[3] = static_cast<uint8_t>(n >> 24);
        std::copy(text.begin(), text.end(), b.begin() + 4);
        return b;
    }
    static std::string Text(const Fakes::SentMessage& m) {
        Engine::FastBufferReader r(m.bytes);
        // Reads with the long limit of 509 bytes, which also takes messages sent in the short form
        // of at most 61.
        return MyNetworkManagerBase::GetMsgString(r, false);
    }
    const Fakes::SentMessage* LastSent(const std::string& name) const {
        // Searches from the newest message back and gives null when none has that name. The
        // pointer leads into the fake's own list, so use it before more is sent.
        for (auto it = fakeNet->sent.rbegin(); it != fakeNet->sent.rend(); ++it) {
            if (it->name == name) {
                return &*it;
            }
        }
        return nullptr;
    }

    // Hosts a private match up to the joiner's connection and the lock (ServerConnected).
    void HostUntilConnected() {
        game->gameMode = Game::GameMode::multiPlayer;  // as the menu's online option sets it
        // An empty code makes this device the host; JoinGame passes one and so becomes the joiner.
        net->StartProcess(true, "", false);
        // The joiner is client 5 from here on, the id that tests expect as the receiver and raise
        // in disconnections.
        fakeNet->Connect(5);
        loop->RunFor(0.1);
    }

    // Hosts a match with Ann against Ben until the game runs.
    void HostGame() {
        // The name is stored before the match starts, since the host sends it in message "1".
        SetName("Ann");
        HostUntilConnected();
        ASSERT_TRUE(fakeNet->Deliver("2", Payload("Ben")));
        ASSERT_TRUE(loop->RunUntil([&] { return !game->isMenu; }, 10));
    }
    // Joins a match of Ann's as Ben until the game runs, with the host's start text.
    void JoinGame(const std::string& startText) {
        SetName("Ben");
        game->gameMode = Game::GameMode::multiPlayer;
        net->StartProcess(true, "ABCDEF", false);
        loop->RunFor(0.1);
        // The order is the protocol's: the host's name in "1", which the joiner answers with "2",
        // then the start text in "3".
        ASSERT_TRUE(fakeNet->Deliver("1", Payload("Ann")));
        ASSERT_TRUE(fakeNet->Deliver("3", Payload(startText)));
        ASSERT_TRUE(loop->RunUntil([&] { return !game->isMenu; }, 10));
    }
    static std::string SomeStartText() {
        std::vector<float> xs, zs, yaws;
        // One entry for each of the 28 tiles, all different: tile 0 gets -0.21, 0.20 and yaw 0,
        // tile 27 gets 0.195, -0.07 and yaw 337.5.
        for (int i = 0; i < 28; ++i) {
            xs.push_back(-0.21f + 0.015f * static_cast<float>(i));
            zs.push_back(0.2f - 0.01f * static_cast<float>(i));
            yaws.push_back(12.5f * static_cast<float>(i));
        }
        return MyNetworkManager::BuildStartPositions(xs, zs, yaws);
    }

    std::unique_ptr<Engine::Runtime> runtime;
    std::shared_ptr<Fakes::Network> fakeNet;
    std::shared_ptr<Fakes::Transport> fakeTransport;
    std::shared_ptr<Fakes::Services> fake;
    Engine::OnlineServices online;
    std::unique_ptr<Scene::AppServices> services;
    std::unique_ptr<Scene::Built> built;
    // Plain pointers into what built owns; they are good only between SetUp and the reset of built
    // in TearDown.
    Game* game = nullptr;
    MyNetworkManager* net = nullptr;
    std::unique_ptr<Platform::Headless::HeadlessLoop> loop;
    std::vector<Ev> events;

  private:
    std::filesystem::path dir_;
};
