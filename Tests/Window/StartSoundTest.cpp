// The sound device is opened beside the start-up, not before the first frame: the menu shows while
// it opens, a later frame takes it up, and a game that closes while it is still opening closes
// cleanly. Run with SDL's audio drivers chosen by name: "dummy" opens a device that plays nothing,
// "none" stands for a machine without any.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Apps/double-six/GameApp.h"
#include "Engine/Log.h"

namespace {

class StartSound : public testing::Test {
  protected:
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }

    bool Start(App::GameApp& app, const char* driver) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        App::StartOptions o;
        o.width = 320;
        o.height = 180;
        o.language = "en";
        o.settingsFile = testing::TempDir() + "double-six-start-sound-settings.json";
        std::remove(o.settingsFile.c_str());
        std::string error;
        const bool started = app.Start(o, &error);
        EXPECT_TRUE(started) << error;
        return started;
    }

    // Frames until `done` holds, for at most a few seconds.
    static bool FramesUntil(App::GameApp& app, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) {
            app.loop().RunFrame();
        }
        return done();
    }
};

TEST_F(StartSound, TheDeviceOpensBesideTheStartAndAFrameTakesItUp) {
    App::GameApp app;
    if (!Start(app, "dummy")) {
        return;
    }
    ASSERT_TRUE(FramesUntil(app, [&] { return app.runtime().audio != nullptr; }))
        << "no frame took up the opened device";
    EXPECT_TRUE(app.audio().open());
    EXPECT_EQ(app.runtime().audio, &app.audio());
    app.Shutdown();
    EXPECT_FALSE(app.audio().open());
}

TEST_F(StartSound, WithoutADeviceTheGameSaysItRunsMuted) {
    Engine::LogCapture log;
    App::GameApp app;
    if (!Start(app, "none")) {
        return;
    }
    EXPECT_TRUE(FramesUntil(app, [&] { return log.Contains("runs muted"); }));
    EXPECT_EQ(app.runtime().audio, nullptr);
    app.Shutdown();
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "runs muted"), 1);
}

TEST_F(StartSound, ClosingWhileTheDeviceStillOpensClosesIt) {
    for (const char* driver : {"dummy", "none"}) {
        SCOPED_TRACE(driver);
        Engine::LogCapture log;
        App::GameApp app;
        if (!Start(app, driver)) {
            return;
        }
        app.Shutdown();  // no frame has run: the device may still be opening
        EXPECT_FALSE(app.audio().open());
        EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "runs muted"), std::string(driver) == "none" ? 1 : 0);
    }
}

}  // namespace
