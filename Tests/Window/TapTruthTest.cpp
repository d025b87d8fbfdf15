// Taps where the tiles are drawn, at six screen shapes in a real window (under Xvfb): the frame is
// drawn and read back, each offered tile is found in it through the view and projection the
// renderer reports for that very frame (not through the camera helpers the bots aim with), the
// pixel there must show a tile (ivory or its glow, not felt, wood or a panel), and a tap there,
// through the window's own event queue, must be taken as exactly that tile: at the deal and on a
// turn of play. The same frames hold the whole deal inside the picture. On the menu's pages (walked
// by taps on the buttons where they were drawn) and in the game, every touch target drawn is at
// least 48 CSS pixels wide and tall and every text drawn at least 12 CSS pixels, all on the screen.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include "Apps/bots/Bots.h"
#include "Apps/double-six/GameApp.h"

namespace {

using Engine::Vector2;
using Engine::Vector3;

struct Shape {
    const char* name;
    int width, height;
    float density;  // pixels per CSS pixel
};
// The phone of 2340 x 1080 pixels has three to a CSS pixel, as such phones do.
const Shape kShapes[] = {{"390x844", 390, 844, 1},   {"360x800", 360, 800, 1},
                         {"844x390", 844, 390, 1},   {"2340x1080", 2340, 1080, 3},
                         {"768x1024", 768, 1024, 1}, {"1280x720", 1280, 720, 1}};
constexpr float kMinTargetCss = 48, kMinTextCss = 12;

struct Chosen : GameObserver {
    std::vector<Domino*> tiles;
    void OnSelect(Domino* tile, const char*, const std::vector<Domino*>&) override { tiles.push_back(tile); }
};

// A drawn frame: its pixels (rows from the top) and the projection it was drawn with.
struct Frame {
    Gles::DrawnView view;
    std::vector<unsigned char> rgba;

    // The pixel (from the bottom left) where the world point was drawn; z < 0 behind the camera.
    Vector3 Project(Vector3 p) const {
        const auto& m = view.viewProjection;
        const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
        const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
        const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
        if (w <= 0) {
            return {0, 0, -1};
        }
        return {(x / w + 1) * 0.5f * static_cast<float>(view.width),
                (y / w + 1) * 0.5f * static_cast<float>(view.height), w};
    }
    std::array<int, 3> At(Vector2 p) const {
        const int x = std::clamp(static_cast<int>(p.x), 0, view.width - 1);
        const int y = std::clamp(view.height - 1 - static_cast<int>(p.y), 0, view.height - 1);
        const unsigned char* px =
            &rgba[(static_cast<size_t>(y) * static_cast<size_t>(view.width) + static_cast<size_t>(x)) * 4];
        return {px[0], px[1], px[2]};
    }
    // Ivory, or ivory lit by the highlight's glow: bright and not green like the felt; a panel's
    // blue or orange, the wood and the felt are not.
    bool ShowsTile(Vector2 p) const {
        const auto c = At(p);
        const int lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
        return c[0] >= 150 && c[0] >= c[1] - 10 && (lo >= 110 || hi - lo > 60) && c[0] >= c[2];
    }
};

class TapTruth : public testing::TestWithParam<Shape> {
  protected:
    void SetUp() override {
        const Shape& shape = GetParam();
        App::StartOptions o;
        o.width = shape.width;
        o.height = shape.height;
        o.density = shape.density;
        o.seed = 5;
        o.language = "en";
        o.fixedStep = 0.05;
        o.settingsFile = testing::TempDir() + "double-six-tap-truth-settings.json";
        std::remove(o.settingsFile.c_str());
        o.sound = false;
        std::string error;
        ASSERT_TRUE(app_.Start(o, &error)) << error;
        started_ = true;
        // Frames between the checks only clear: the checks draw the scene themselves.
        app_.loop().draw = [](int w, int h) {
            glViewport(0, 0, w, h);
            glClear(GL_COLOR_BUFFER_BIT);
        };
        // The bots bring the game to the moments to check without presenting frames (a large
        // software-rendered window costs much per frame); the checked taps go through the window.
        Engine::Runtime& rt = app_.runtime();
        bots_ = std::make_unique<Bots::AutoPlayer>(rt, app_.built(), false, 5, [&rt](Vector2 p) {
            rt.QueuePointerDown(p);
            rt.QueuePointerUp(p);
        });
        bots_->winnerPause = -1;
        app_.game().observer = &chosen_;
    }
    void TearDown() override {
        if (started_) {
            app_.game().observer = nullptr;
        }
    }

    // Game frames, without the window, until `done` holds; false after `maxFrames`.
    bool RunUntil(const std::function<bool()>& done, int maxFrames) {
        for (int i = 0; i < maxFrames; ++i) {
            if (done()) {
                return true;
            }
            bots_->Step();
            app_.runtime().Frame(0.05);
        }
        return done();
    }
    // Window frames (events pumped, frames presented) until `done` holds.
    bool RunWindowUntil(const std::function<bool()>& done, int maxFrames) {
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

    Frame Draw() {
        Platform::Sdl::Window& w = app_.window();
        app_.renderer().Draw(app_.runtime(), w.widthPx(), w.heightPx());
        Frame f;
        EXPECT_TRUE(app_.renderer().LastWorldView(&f.view)) << "no world drawn";
        f.rgba = w.ReadPixels();
        return f;
    }

    // Every touch target and every text of the frame just drawn: at least a thumb's 48 CSS pixels and
    // a readable 12, and on the screen.
    void CheckSizes(const char* screen) {
        const float density = GetParam().density;
        const Platform::Sdl::Window& w = app_.window();
        const float width = static_cast<float>(w.widthPx()), height = static_cast<float>(w.heightPx());
        const auto onScreen = [&](float x0, float y0, float x1, float y1) {
            return x0 >= -0.5f && y0 >= -0.5f && x1 <= width + 0.5f && y1 <= height + 0.5f;
        };
        int targets = 0, texts = 0;
        for (const Gles::DrawnTarget& t : app_.renderer().LastDrawnTargets()) {
            const std::string& name = t.object->name();
            EXPECT_GE(t.width, kMinTargetCss * density - 0.5f) << screen << ": " << name << " is too narrow";
            EXPECT_GE(t.height, kMinTargetCss * density - 0.5f) << screen << ": " << name << " is too low";
            EXPECT_TRUE(onScreen(t.x, t.y, t.x + t.width, t.y + t.height))
                << screen << ": " << name << " at (" << t.x << ", " << t.y << ") " << t.width << "x"
                << t.height << " leaves the screen";
            ++targets;
        }
        for (const auto& o : app_.runtime().objects()) {
            const Engine::TextLabel* label = o->GetComponent<Engine::TextLabel>();
            Gles::DrawnText drawn;
            if (!label || !app_.renderer().TextOf(label, &drawn) || drawn.glyphs.empty()) {
                continue;
            }
            EXPECT_GE(static_cast<float>(drawn.pixelSize), kMinTextCss * density - 0.5f)
                << screen << ": \"" << label->text << "\" (" << o->name() << ") is drawn at "
                << drawn.pixelSize << " px";
            EXPECT_TRUE(onScreen(drawn.inkLeft, drawn.inkBottom, drawn.inkRight, drawn.inkTop))
                << screen << ": \"" << label->text << "\" (" << o->name() << ") runs off the screen";
            ++texts;
        }
        EXPECT_GT(targets + texts, 0) << screen << ": nothing of the interface was drawn";
    }
    // Taps the button `name` at the centre of where the last frame drew it; false when it was not
    // drawn.
    bool TapDrawn(const std::string& name) {
        for (const Gles::DrawnTarget& t : app_.renderer().LastDrawnTargets()) {
            if (t.object->name() == name) {
                app_.loop().InjectTap({t.x + t.width * 0.5f, t.y + t.height * 0.5f});
                RunWindowUntil([] { return false; }, 3);
                return true;
            }
        }
        return false;
    }

    // The eight corners of a tile's box, in the world.
    static std::array<Vector3, 8> Corners(const Domino& d) {
        std::array<Vector3, 8> out;
        const Engine::Transform* t = d.transform();
        size_t i = 0;
        for (float x : {-0.5f, 0.5f}) {
            for (float y : {-0.5f, 0.5f}) {
                for (float z : {-0.5f, 0.5f}) {
                    out[i++] = t->position() + t->rotation() * Vector3{x * Scene::kTileWidth,
                                                                       y * Scene::kTileThickness,
                                                                       z * Scene::kTileLength};
                }
            }
        }
        return out;
    }
    // Where the tile shows in the frame: its drawn centre, or else the drawn point of its box
    // nearest that centre that shows it; false when no such pixel shows the tile.
    static bool Where(const Frame& f, const Domino& d, Vector2* out) {
        const Vector3 c = f.Project(d.transform()->position());
        if (c.z > 0 && f.ShowsTile({c.x, c.y})) {
            *out = {c.x, c.y};
            return true;
        }
        // The top face's centre: a standing rack tile's centre can lie behind its own face.
        const Vector3 top =
            f.Project(d.transform()->position() +
                      d.transform()->rotation() * Vector3{0, Scene::kTileThickness * 0.5f, 0});
        if (top.z > 0 && f.ShowsTile({top.x, top.y})) {
            *out = {top.x, top.y};
            return true;
        }
        return false;
    }

    // Taps the offered tile drawn farthest from the screen's centre (the edges are where a
    // drawing and a ray that disagree part most) and expects the game to take exactly it.
    void TapAnOfferedTile(const char* phase) {
        Game& g = app_.game();
        const Frame f = Draw();
        const std::vector<Domino*> offered = Bots::Offered(g);
        ASSERT_FALSE(offered.empty());
        Domino* target = nullptr;
        Vector2 at;
        float farthest = -1;
        const Vector2 mid{f.view.width * 0.5f, f.view.height * 0.5f};
        for (Domino* d : offered) {
            Vector2 p;
            if (!Where(f, *d, &p)) {
                continue;
            }
            const float dist = std::hypot(p.x - mid.x, p.y - mid.y);
            if (dist > farthest) {
                farthest = dist;
                target = d;
                at = p;
            }
        }
        ASSERT_NE(target, nullptr) << phase << ": no offered tile shows in the frame";
        chosen_.tiles.clear();
        app_.loop().InjectTap(at);
        ASSERT_TRUE(RunWindowUntil([&] { return !chosen_.tiles.empty(); }, 10))
            << phase << ": the tap at (" << at.x << ", " << at.y << ") on the drawn tile chose nothing";
        EXPECT_EQ(chosen_.tiles.front(), target) << phase << ": the tap took another tile";
        ++taps_;
    }

    App::GameApp app_;
    bool started_ = false;
    std::unique_ptr<Bots::AutoPlayer> bots_;
    Chosen chosen_;
    int taps_ = 0;
};

TEST_P(TapTruth, TheDrawnTileIsTheTappedTileAndEverythingIsInView) {
    Game& g = app_.game();

    // The menu's pages, reached by taps where their buttons were drawn.
    ASSERT_TRUE(RunWindowUntil([&] { return g.isMenu; }, 20));
    Draw();
    CheckSizes("the start");
    const Engine::SceneObject* form = app_.runtime().Find("ConsentForm");
    if (form && form->activeSelf()) {
        ASSERT_TRUE(TapDrawn("ManageOptionsButton"));
        Draw();
        CheckSizes("the consent form's purposes");
        ASSERT_TRUE(TapDrawn("ConsentOptionsBack"));
        Draw();
        ASSERT_TRUE(TapDrawn("ConsentButton"));
        ASSERT_TRUE(RunWindowUntil([&] { return !form->activeSelf(); }, 20));
        Draw();
    }
    struct Step {
        const char* tap;
        const char* screen;  // the page the tap opens, checked
    };
    const Step walk[] = {{"Option0", "the page against the computer"},
                         {"BackButton", "the menu"},
                         {"Option1", "the two players' page"},
                         {"BackButton", nullptr},
                         {"Option2", "the online page"},
                         {"Option4", "the private match's page"},
                         {"OpenKeypad", "the keypad"},
                         {"BackButton", nullptr}};
    for (const Step& step : walk) {
        ASSERT_TRUE(TapDrawn(step.tap))
            << step.tap << " was not drawn before " << (step.screen ? step.screen : "");
        Draw();
        if (step.screen) {
            CheckSizes(step.screen);
        }
    }

    // The deal: all 28 tiles lie wholly inside the picture, and the drawn tile is the tapped one.
    ASSERT_TRUE(
        RunUntil([&] { return !g.isMenu && Bots::MayChoose(g) && Bots::Offered(g).size() == 28; }, 600))
        << "the deal never came";
    bots_->hold = true;
    {
        const Frame f = Draw();
        CheckSizes("the deal");
        int shown = 0;
        for (Domino* d : g.dominoes) {
            for (const Vector3& c : Corners(*d)) {
                const Vector3 s = f.Project(c);
                EXPECT_TRUE(s.z > 0 && s.x >= 0 && s.y >= 0 && s.x <= f.view.width && s.y <= f.view.height)
                    << d->gameObject()->name() << " is cut by the screen's edge at (" << s.x << ", " << s.y
                    << ")";
            }
            Vector2 p;
            shown += Where(f, *d, &p) ? 1 : 0;
        }
        EXPECT_EQ(shown, 28) << "tiles of the deal that show at their drawn place";
    }
    TapAnOfferedTile("the deal");

    // A turn of play: the player lays one of the tiles the game offers, or draws one.
    bots_->hold = false;
    ASSERT_TRUE(RunUntil(
        [&] {
            return !g.lineDominoes.empty() && Bots::MayChoose(g) && g.playerIndex == 0 &&
                   !Bots::Offered(g).empty();
        },
        6000))
        << "no turn of play came";
    bots_->hold = true;
    TapAnOfferedTile("a turn of play");
    EXPECT_EQ(taps_, 2);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TapTruth, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) {
                             return std::string("s") + info.param.name;
                         });

}  // namespace
