// How much of the table the view frames on the real scene, headless: on an upright phone what lies
// on the table now, larger than the whole table's framing shows it, every tile on the screen and
// clear of the panels, following changes without a jump; sideways, the whole table.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/UiLayout.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "ScreensFixture.h"

namespace {

using Engine::Vector2;
using Engine::Vector3;
using ScreensTest::App;
using ScreensTest::TempDir;

struct Shape {
    const char* name;
    Vector2 screen;
};

bool PlayerMayChoose(const Game& g) {
    if (g.gameFinished || !g.showSelection || g.moveArm || g.IsComputersTurn()) {
        return false;
    }
    return std::any_of(g.dominoes.begin(), g.dominoes.end(), [](const Domino* d) { return d->isSelectable; });
}

bool SameFrame(const std::vector<Vector3>& a, const std::vector<Vector3>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Vector3 p, Vector3 q) {
               return p.x == q.x && p.y == q.y && p.z == q.z;
           });
}

// A tile that lies on the table or stands on a rack (not carried, not put away under the table).
bool AtRest(const Domino* d) {
    return d->transform()->parent() == nullptr && d->transform()->position().y >= 0;
}

class TableFraming : public testing::Test {
  protected:
    void Start(Vector2 screen) {
        app = std::make_unique<App>("en_US.UTF-8", dir / "settings.json");
        app->runtime->screenSize = screen;
        loop = std::make_unique<Platform::Headless::HeadlessLoop>(*app->runtime);
        loop->SetJumping(false);  // every frame a 60th of a second: motion is watched frame by frame
        loop->Tick();
    }
    Engine::Camera& Cam() const { return *app->built->camera; }
    // The box on the screen of the tile's eight corners; false when part of it is behind the camera.
    bool ScreenBox(const Domino& d, Engine::ScreenRect* box) const {
        const Engine::Transform* t = d.transform();
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (float x : {-0.5f, 0.5f}) {
            for (float y : {-0.5f, 0.5f}) {
                for (float z : {-0.5f, 0.5f}) {
                    const Vector3 s = Cam().WorldToScreenPoint(
                        t->position() + t->rotation() * Vector3{x * Scene::kTileWidth,
                                                                y * Scene::kTileThickness,
                                                                z * Scene::kTileLength});
                    if (s.z <= 0) {
                        return false;
                    }
                    x0 = std::min(x0, s.x), x1 = std::max(x1, s.x);
                    y0 = std::min(y0, s.y), y1 = std::max(y1, s.y);
                }
            }
        }
        *box = {x0, y0, x1 - x0, y1 - y0};
        return true;
    }
    Engine::ScreenRect RectOf(const char* name) const {
        const Engine::SceneObject* o = app->Object(name);
        return Engine::UiLayout::RectOf(*o->GetComponent<Engine::RectTransform>(), app->runtime->screenSize);
    }

    TempDir dir;
    std::unique_ptr<App> app;
    std::unique_ptr<Platform::Headless::HeadlessLoop> loop;
};

// Rule: on an upright screen, a game against the computer played to its end: whenever the player
// may choose and the view is at rest, every tile on the table or a rack lies wholly on the screen
// and clear of Back, the name panel and the prompt; the player's rack tiles show at least a fifth
// wider than the whole table's framing shows them; and a tile that has not moved moves on the
// screen as a smooth motion does (until the winner's view rises): it never covers in one frame
// more than three times what it covered in the frame before and a hundredth of the screen's
// diagonal, as a snap would, though the view changes while the game goes on.
TEST_F(TableFraming, AnUprightScreenFramesWhatLiesOnTheTableAndFollowsItSmoothly) {
    const Shape shapes[] = {
        {"360x800", {360, 800}}, {"390x844", {390, 844}}, {"tablet 768x1024", {768, 1024}}};
    for (const Shape& shape : shapes) {
        const float slack = std::hypot(shape.screen.x, shape.screen.y) * 0.01f;
        SCOPED_TRACE(shape.name);
        Start(shape.screen);
        Game& g = *app->game;
        const std::vector<Vector3> whole = Cam().frame;  // the menu frames the whole table
        ASSERT_TRUE(app->Press("Option0"));
        ASSERT_TRUE(app->Press("PlayButton"));

        std::array<Vector3, Game::kTileCount> lastWorld{};
        std::array<Vector3, Game::kTileCount> lastScreen{};
        std::array<float, Game::kTileCount> lastStep{};
        std::array<bool, Game::kTileCount> seen{};
        std::vector<Vector3> lastFrame = Cam().frame;
        int viewChanges = 0, checks = 0, jumps = 0;
        std::vector<float> gains;
        const double end = app->runtime->time() + 1200;
        while (!g.gameFinished && app->runtime->time() < end) {
            const bool still = SameFrame(lastFrame, Cam().frame);
            viewChanges += still ? 0 : 1;
            lastFrame = Cam().frame;
            for (size_t i = 0; i < g.dominoes.size(); ++i) {
                const Domino* d = g.dominoes[i];
                const Vector3 world = d->transform()->position();
                const Vector3 s = Cam().WorldToScreenPoint(world);
                const bool rests = AtRest(d) && seen[i] && world.x == lastWorld[i].x &&
                                   world.y == lastWorld[i].y && world.z == lastWorld[i].z;
                const float step = rests ? std::hypot(s.x - lastScreen[i].x, s.y - lastScreen[i].y) : 0;
                if (step > 3 * lastStep[i] + slack) {
                    if (jumps++ == 0) {
                        ADD_FAILURE() << d->gameObject()->name() << " jumped from (" << lastScreen[i].x
                                      << ", " << lastScreen[i].y << ") to (" << s.x << ", " << s.y << ") at "
                                      << app->runtime->time() << " s, after a step of " << lastStep[i];
                    }
                }
                lastWorld[i] = world, lastScreen[i] = s, lastStep[i] = step, seen[i] = AtRest(d);
            }
            if (PlayerMayChoose(g) && still) {
                ++checks;
                const Engine::ScreenRect panels[] = {RectOf("BackButton"), RectOf("NameBack"),
                                                     RectOf("PromptBack")};
                for (const Domino* d : g.dominoes) {
                    Engine::ScreenRect b;
                    if (!AtRest(d)) {
                        continue;
                    }
                    ASSERT_TRUE(ScreenBox(*d, &b)) << d->gameObject()->name();
                    EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.width <= shape.screen.x &&
                                b.y + b.height <= shape.screen.y)
                        << d->gameObject()->name() << " is cut by the screen's edge: " << b.x << ".."
                        << b.x + b.width << " x " << b.y << ".." << b.y + b.height;
                    for (const Engine::ScreenRect& p : panels) {
                        EXPECT_TRUE(b.x + b.width <= p.x || b.x >= p.x + p.width || b.y + b.height <= p.y ||
                                    b.y >= p.y + p.height)
                            << d->gameObject()->name() << " lies under a panel at " << p.x << ", " << p.y;
                    }
                }
                // How wide the player's rack tiles show, against the whole table's framing.
                const std::vector<Domino*>& hand = g.playerDominoes[0];
                if (!hand.empty() && AtRest(hand.front())) {
                    Engine::ScreenRect now, before;
                    ASSERT_TRUE(ScreenBox(*hand.front(), &now));
                    const std::vector<Vector3> framed = Cam().frame;
                    Cam().frame = whole;
                    ASSERT_TRUE(ScreenBox(*hand.front(), &before));
                    Cam().frame = framed;
                    gains.push_back(now.width / before.width);
                }
            }
            if (PlayerMayChoose(g) && still) {
                for (Domino* d : g.dominoes) {
                    if (d->isSelectable) {
                        g.DominoSelected(d);
                        break;
                    }
                }
            }
            loop->Tick();
        }
        ASSERT_TRUE(g.gameFinished) << "the game did not end";
        EXPECT_GT(checks, 10);
        EXPECT_GT(viewChanges, 10) << "the view never followed what lies on the table";
        EXPECT_EQ(jumps, 0) << "frames in which a resting tile jumped on the screen";
        ASSERT_FALSE(gains.empty());
        std::sort(gains.begin(), gains.end());
        EXPECT_GE(gains[gains.size() / 2], 1.2f) << "median width of a rack tile against the whole table's";
        EXPECT_GE(gains.front(), 0.999f) << "the view framed more than the whole table";

        // Turned sideways, the view takes the whole table again.
        app->runtime->screenSize = {shape.screen.y, shape.screen.x};
        loop->Tick();
        EXPECT_TRUE(SameFrame(Cam().frame, whole)) << "sideways after upright";
        loop.reset();
        app.reset();
    }
}

// Rule: on a sideways screen the whole table is framed from the menu through a game to its end.
TEST_F(TableFraming, ASidewaysScreenKeepsTheWholeTable) {
    Start({800, 360});
    Game& g = *app->game;
    const std::vector<Vector3> whole = Cam().frame;
    const std::vector<const Engine::RectTransform*> clear = Cam().keepClear;
    ASSERT_TRUE(app->Press("Option0"));
    ASSERT_TRUE(app->Press("PlayButton"));
    loop->SetJumping(true);
    int changed = 0;
    while (!g.gameFinished && app->runtime->time() < 1200) {
        changed += SameFrame(Cam().frame, whole) && Cam().keepClear == clear ? 0 : 1;
        if (PlayerMayChoose(g)) {
            for (Domino* d : g.dominoes) {
                if (d->isSelectable) {
                    g.DominoSelected(d);
                    break;
                }
            }
        }
        loop->Tick();
    }
    ASSERT_TRUE(g.gameFinished);
    EXPECT_EQ(changed, 0)
        << "frames in which the sideways view framed other points or kept other panels clear";
}

}  // namespace
