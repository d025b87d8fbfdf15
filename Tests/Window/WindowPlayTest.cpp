// Whole games in a real window (under Xvfb with Mesa's software rendering): bots play from the
// menu by taps injected into the window's event queue at the tiles' and buttons' screen points,
// and the drawn frames are read back at the menu, the deal, a turned line, a highlight and the
// winner.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include "Apps/bots/Bots.h"
#include "Apps/double-six/GameApp.h"
#include "Engine/UiLayout.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;  // rows from the top

    // The mean colour of the (2r+1)^2 pixels around a screen point (pixels from the bottom left).
    std::array<double, 3> Mean(Engine::Vector2 p, int r = 2) const {
        std::array<double, 3> sum{};
        int n = 0;
        const int cx = static_cast<int>(p.x), cy = height - 1 - static_cast<int>(p.y);
        for (int y = cy - r; y <= cy + r; ++y) {
            for (int x = cx - r; x <= cx + r; ++x) {
                if (x < 0 || y < 0 || x >= width || y >= height) {
                    continue;
                }
                const unsigned char* px =
                    &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
                for (int c = 0; c < 3; ++c) {
                    sum[static_cast<size_t>(c)] += px[c];
                }
                ++n;
            }
        }
        for (double& s : sum) {
            s /= n > 0 ? n : 1;
        }
        return sum;
    }
    // How far the picture is from one flat colour: the standard deviation of its brightness.
    double Spread() const {
        double sum = 0, sq = 0;
        const size_t n = rgba.size() / 4;
        for (size_t i = 0; i < n; ++i) {
            const double v = (rgba[i * 4] + rgba[i * 4 + 1] + rgba[i * 4 + 2]) / 3.0;
            sum += v;
            sq += v * v;
        }
        const double mean = sum / static_cast<double>(n);
        return std::sqrt(std::max(0.0, sq / static_cast<double>(n) - mean * mean));
    }
};

double Redness(const std::array<double, 3>& c) {
    return c[0] - (c[1] + c[2]) / 2;
}

class WindowPlay : public testing::Test {
  protected:
    void Start(bool twoPlayer, uint64_t seed) {
        App::StartOptions o;
        o.width = 640;
        o.height = 360;
        o.seed = seed;
        o.language = "en";
        // A fixed game step keeps the games the same from run to run whatever the machine's speed.
        o.fixedStep = 0.05;
        o.settingsFile = testing::TempDir() + "double-six-window-test-settings.json";
        std::remove(o.settingsFile.c_str());
        o.sound = false;
        std::string error;
        ASSERT_TRUE(app_.Start(o, &error)) << error;
        // Frames between the checks only clear: the checks draw the scene themselves.
        app_.loop().draw = [](int w, int h) {
            glViewport(0, 0, w, h);
            glClear(GL_COLOR_BUFFER_BIT);
        };
        Platform::Sdl::Loop& loop = app_.loop();
        bots_ = std::make_unique<Bots::AutoPlayer>(app_.runtime(), app_.built(), twoPlayer, seed,
                                                   [&loop](Engine::Vector2 p) { loop.InjectTap(p); });
        bots_->winnerPause = -1;  // stay on the winner
        loop.beforeFrame = [this] { bots_->Step(); };
    }

    // Runs frames until `done` holds; false after `maxFrames`.
    bool RunUntil(const std::function<bool()>& done, int maxFrames) {
        for (int i = 0; i < maxFrames; ++i) {
            if (done()) {
                return true;
            }
            if (!app_.loop().RunFrame()) {
                return false;
            }
        }
        return done();
    }

    // Draws the scene as it stands now and reads the frame back.
    Picture Draw() {
        Platform::Sdl::Window& w = app_.window();
        app_.renderer().Draw(app_.runtime(), w.widthPx(), w.heightPx());
        lastDrawCalls_ = app_.renderer().stats().drawCalls;
        return {w.widthPx(), w.heightPx(), w.ReadPixels()};
    }

    // The renderer of this build draws the scene (not only a cleared background).
    bool DrawsScene() const { return lastDrawCalls_ > 1; }

    void ExpectNotBlank(const Picture& p, const char* what) {
        if (!DrawsScene()) {
            return;
        }
        EXPECT_GT(p.Spread(), 8.0) << what << " is one flat colour";
    }

    // The highlighted tiles are redder than the same tiles drawn at rest, at the blink's peak.
    void CheckHighlight() {
        Game& g = app_.game();
        ASSERT_TRUE(RunUntil([&] { return Bots::MayChoose(g) && !Bots::Offered(g).empty(); }, 400));
        bots_->hold = true;
        ASSERT_TRUE(RunUntil([&] { return 0.56f + 0.18f * std::sin(8.5f * g.selectionTimer) > 0.7f; }, 100));
        bots_->hold = false;
        const std::vector<Domino*> lit = Bots::Offered(g);
        ASSERT_FALSE(lit.empty());
        const Picture glowing = Draw();
        std::vector<std::array<Engine::Color, 4>> saved;
        for (Domino* d : lit) {
            saved.push_back({d->dominoMats[0]->color, d->dominoMats[0]->emission, d->dominoMats[1]->color,
                             d->dominoMats[1]->emission});
            g.SetDominoColor(d, Engine::Color::white(), Engine::Color::black());
        }
        const Picture rest = Draw();
        for (size_t i = 0; i < lit.size(); ++i) {
            lit[i]->dominoMats[0]->color = saved[i][0];
            lit[i]->dominoMats[0]->emission = saved[i][1];
            lit[i]->dominoMats[1]->color = saved[i][2];
            lit[i]->dominoMats[1]->emission = saved[i][3];
        }
        if (!DrawsScene()) {
            return;
        }
        double glow = 0, plain = 0;
        for (Domino* d : lit) {
            const Engine::Vector2 p = Bots::ScreenPoint(app_.runtime(), *d);
            glow += Redness(glowing.Mean(p));
            plain += Redness(rest.Mean(p));
        }
        glow /= static_cast<double>(lit.size());
        plain /= static_cast<double>(lit.size());
        EXPECT_GT(glow, plain + 20) << "highlighted tiles' redness " << glow << ", at rest " << plain;
    }

    // The winner panel is drawn where the layout puts it: hiding it changes those pixels.
    void CheckWinner() {
        Game& g = app_.game();
        ASSERT_TRUE(RunUntil(
            [&] {
                return g.gameFinished && !g.isMenu && g.winnerBack &&
                       g.winnerBack->transform()->localScale().x > 0.99f && !app_.runtime().IsAnimating();
            },
            40000));
        Engine::SceneObject* panel = g.winnerBack->gameObject();
        const Picture shown = Draw();
        ExpectNotBlank(shown, "the winner");
        Engine::Vector2 centre;
        ASSERT_TRUE(Bots::WidgetPoint(app_.runtime(), panel, &centre));
        panel->SetActive(false);
        const Picture hidden = Draw();
        panel->SetActive(true);
        if (!DrawsScene()) {
            return;
        }
        const auto a = shown.Mean(centre, 6), b = hidden.Mean(centre, 6);
        const double diff = std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
        EXPECT_GT(diff, 30) << "the winner panel does not show at its place";
    }

    App::GameApp app_;
    std::unique_ptr<Bots::AutoPlayer> bots_;
    int lastDrawCalls_ = 0;
};

TEST_F(WindowPlay, OnePlayerFromTheMenuToTheWinnerByTaps) {
    Start(false, 3);
    Game& g = app_.game();
    ASSERT_TRUE(RunUntil([&] { return app_.loop().framesDrawn() >= 2; }, 10));
    ExpectNotBlank(Draw(), "the menu");
    std::printf("image checks %s (draw calls %d)\n",
                DrawsScene() ? "on" : "off: the renderer draws only a background", lastDrawCalls_);

    // The deal: the tiles lie face down and player 0 picks.
    ASSERT_TRUE(RunUntil([&] { return !g.isMenu && Bots::MayChoose(g); }, 400)) << "the game never started";
    ExpectNotBlank(Draw(), "the deal");
    CheckHighlight();

    // A line that has turned at the table's edge, at rest.
    const bool turned = RunUntil(
        [&] {
            if (g.gameFinished || g.moveArm) {
                return false;
            }
            for (size_t i = 0; i + 1 < g.lineDominoes.size(); ++i) {
                if (g.lineDominoes[i]->endOfLine) {
                    return true;
                }
            }
            return false;
        },
        20000);
    if (turned) {
        ExpectNotBlank(Draw(), "the turned line");
    }
    CheckWinner();
    EXPECT_TRUE(turned) << "the line never turned in this game";
    EXPECT_EQ(bots_->counts().games, 1);
    EXPECT_EQ(bots_->counts().tapMisses, 0) << "taps at tiles' screen points chose nothing";
}

TEST_F(WindowPlay, TwoPlayersThroughTheHandOver) {
    Start(true, 5);
    Game& g = app_.game();
    int handOvers = 0;
    bool waiting = false;
    ASSERT_TRUE(RunUntil(
        [&] {
            if (g.waitingNext && !waiting) {
                ++handOvers;
            }
            waiting = g.waitingNext;
            return g.gameFinished && !g.isMenu && bots_->counts().games > 0;
        },
        40000))
        << "the game did not finish";
    CheckWinner();
    EXPECT_GT(handOvers, 10) << "the turns did not pass through the hand-over screen";
    EXPECT_EQ(bots_->counts().tapMisses, 0);
}

// A font file that is not there stops the start with one line that names it.
TEST(WindowStart, AMissingFontFileIsNamedInOneLine) {
    App::GameApp app;
    App::StartOptions o;
    o.width = 320;
    o.height = 180;
    o.sound = false;
    o.settingsFile = testing::TempDir() + "double-six-window-font-test-settings.json";
    const std::string missing = testing::TempDir() + "no-such-font.ttf";
    o.editScene = [&](Scene::Built& built) { built.fonts.back().file = missing; };
    std::string error;
    EXPECT_FALSE(app.Start(o, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

}  // namespace
