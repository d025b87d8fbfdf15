// The scene model's kept answers: world poses stay right after every kind of change above them,
// active-in-hierarchy follows flags and parents, and the frame calls each component's hooks
// (Start, update, late pass, motion) as if it walked every component.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Behaviour.h"
#include "Engine/Runtime.h"

namespace {

using Engine::Quaternion;
using Engine::Transform;
using Engine::Vector3;

// An absolute distance, strictly under 1e-5, used for positions, directions and scales alike.
// Turning through quaternions leaves rounding in the floats, so an exact comparison would fail on
// cases such as the quarter turn.
bool Near(Vector3 a, Vector3 b) {
    return (a - b).magnitude() < 1e-5f;
}

// A chain root -> mid -> leaf, each one unit along its parent's x, every world pose read once so
// that it is kept; each case changes something and says where the leaf must then be.
TEST(SceneModel, KeptWorldPosesFollowEveryChangeAbove) {
    // One change and the leaf's world pose that must follow from it. The apply member is a plain
    // function pointer, so a case's lambda can capture nothing and works only through the four
    // transforms it is handed.
    struct Case {
        const char* change;
        void (*apply)(Transform* root, Transform* mid, Transform* leaf, Transform* other);
        Vector3 leafPosition;
        Vector3 leafForward;  // the leaf's local +z in the world
        Vector3 leafScale;
    };
    const Case cases[] = {
        {"nothing", [](Transform*, Transform*, Transform*, Transform*) {}, {2, 0, 0}, {0, 0, 1}, {1, 1, 1}},
        {"the root moved",
         [](Transform* r, Transform*, Transform*, Transform*) {
             r->SetLocalPosition({0, 5, 0});
         },
         {2, 5, 0},
         {0, 0, 1},
         {1, 1, 1}},
        {"the root turned a quarter about y",
         [](Transform* r, Transform*, Transform*, Transform*) {
             // A quarter turn about y takes +x to -z and +z to +x, so the leaf, two units along x,
             // lands at (0, 0, -2) and faces (1, 0, 0).
             r->SetLocalEulerAngles({0, 90, 0});
         },
         {0, 0, -2},
         {1, 0, 0},
         {1, 1, 1}},
        {"the middle scaled",
         [](Transform*, Transform* m, Transform*, Transform*) {
             // The middle itself stays at x = 1; its x scale stretches the leaf's local offset of
             // 1 to 3, giving 1 + 3 = 4. The offset has no y or z part, so those two factors show
             // only in the leaf's scale.
             m->SetLocalScale({3, 2, 1});
         },
         {4, 0, 0},
         {0, 0, 1},
         {3, 2, 1}},
        {"the middle placed in the world",
         [](Transform*, Transform* m, Transform*, Transform*) {
             m->SetPosition({0, 0, 7});
         },
         {1, 0, 7},
         {0, 0, 1},
         {1, 1, 1}},
        {"the middle turned in the world",
         [](Transform*, Transform* m, Transform*, Transform*) {
             // The middle stays at (1, 0, 0) and its +x now points along the world's +z, so the
             // leaf's offset of 1 puts it at (1, 0, 1).
             m->SetRotation(Quaternion::Euler(0, -90, 0));
         },
         {1, 0, 1},
         {-1, 0, 0},
         {1, 1, 1}},
        {"the leaf moved under another parent, keeping its world pose",
         [](Transform*, Transform*, Transform* l, Transform* o) { l->SetParent(o, true); },
         {2, 0, 0},
         {0, 0, 1},
         {1, 1, 1}},
        {"the leaf moved under another parent, keeping its local pose",
         [](Transform*, Transform*, Transform* l, Transform* o) { l->SetParent(o, false); },
         {1, 10, 0},
         {0, 0, 1},
         {1, 1, 1}},
        {"the middle moved under another parent, keeping its local pose",
         [](Transform*, Transform* m, Transform*, Transform* o) { m->SetParent(o, false); },
         {2, 10, 0},
         {0, 0, 1},
         {1, 1, 1}},
        {"the other parent moved after the leaf went under it",
         [](Transform*, Transform*, Transform* l, Transform* o) {
             // The read between the two steps gets the leaf's pose worked out under its new
             // parent. Without it the parent's later move would meet no answer from after the
             // move, and the case would not show that the new link is followed.
             l->SetParent(o, false);
             (void)l->position();
             o->SetLocalPosition({0, 20, 0});
         },
         {1, 20, 0},
         {0, 0, 1},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // A new runtime for each case, so no change carries over into the next one's expected
        // numbers.
        Engine::Runtime rt;
        Transform* root = rt.CreateObject("root")->transform();
        Transform* mid = rt.CreateObject("mid", root)->transform();
        Transform* leaf = rt.CreateObject("leaf", mid)->transform();
        Transform* other = rt.CreateObject("other")->transform();
        // The leaf starts at 1 + 1 = 2 along x. The other parent stands 10 up, which tells the two
        // ways of moving under it apart: keeping the world pose leaves the leaf at (2, 0, 0),
        // keeping the local one gives (1, 10, 0).
        mid->SetLocalPosition({1, 0, 0});
        leaf->SetLocalPosition({1, 0, 0});
        other->SetLocalPosition({0, 10, 0});
        // Without these reads the checks below would be the first to ask, and an answer left stale
        // by the change could not show up.
        for (Transform* t : {root, mid, leaf, other}) {
            (void)t->position(), (void)t->rotation(), (void)t->lossyScale();
        }
        c.apply(root, mid, leaf, other);
        EXPECT_TRUE(Near(leaf->position(), c.leafPosition)) << "expected " << Engine::ToString(c.leafPosition)
                                                            << " got " << Engine::ToString(leaf->position());
        EXPECT_TRUE(Near(leaf->forward(), c.leafForward))
            << "expected " << Engine::ToString(c.leafForward) << " got " << Engine::ToString(leaf->forward());
        EXPECT_TRUE(Near(leaf->lossyScale(), c.leafScale)) << "expected " << Engine::ToString(c.leafScale)
                                                           << " got " << Engine::ToString(leaf->lossyScale());
        EXPECT_TRUE(Near(leaf->TransformPoint({0, 0, 0}), leaf->position())) << "the uncached path agrees";
    }
}

// Each step starts from the flags and parents the one before it left, so the order of the steps
// matters.
TEST(SceneModel, ActiveInHierarchyFollowsFlagsAndParents) {
    Engine::Runtime rt;
    Engine::SceneObject* root = rt.CreateObject("root");
    Engine::SceneObject* mid = rt.CreateObject("mid", root->transform());
    Engine::SceneObject* leaf = rt.CreateObject("leaf", mid->transform());
    Engine::SceneObject* off = rt.CreateObject("off");
    off->SetActive(false);
    // One digit each for root, middle and leaf, read afresh at every call: "100" means that only
    // the root is active.
    auto state = [&] {
        return std::string(root->activeInHierarchy() ? "1" : "0") + (mid->activeInHierarchy() ? "1" : "0") +
               (leaf->activeInHierarchy() ? "1" : "0");
    };
    EXPECT_EQ(state(), "111");
    root->SetActive(false);
    EXPECT_EQ(state(), "000") << "a parent's flag hides the whole subtree";
    // Switched off while the root already hides it, so nothing visible changes yet; only the
    // root's return shows that the middle's own flag was kept.
    mid->SetActive(false);
    root->SetActive(true);
    EXPECT_EQ(state(), "100") << "the middle's own flag still hides it and the leaf";
    mid->SetActive(true);
    EXPECT_EQ(state(), "111");
    // The leaf's own flag is not touched here or below: its answer changes through its parent
    // alone.
    leaf->transform()->SetParent(off->transform());
    EXPECT_FALSE(leaf->activeInHierarchy()) << "under an inactive parent";
    EXPECT_TRUE(leaf->activeSelf());
    off->SetActive(true);
    EXPECT_TRUE(leaf->activeInHierarchy());
    off->SetActive(false);
    leaf->transform()->SetParent(nullptr);
    EXPECT_TRUE(leaf->activeInHierarchy()) << "a root of its own again";
    // Neither a flag nor a parent changes after the creation, so the very first answer has to take
    // the parent into account.
    Engine::SceneObject* late = rt.CreateObject("late", off->transform());
    EXPECT_FALSE(late->activeInHierarchy()) << "created under an inactive parent";
}

// Components that override some of the frame's hooks and count what the frame calls.
struct Calls {
    // One log shared by the components, so a test can check the order of calls across them as well
    // as their number.
    std::vector<std::string> log;
};
class Updating : public Engine::Behaviour {
  public:
    explicit Updating(Calls& c) : calls(c) {}
    void Start() override { calls.log.push_back("start U"); }
    void Update() override { calls.log.push_back("update U"); }
    Calls& calls;
};
class LateOnly : public Engine::Behaviour {
  public:
    explicit LateOnly(Calls& c) : calls(c) {}
    void Start() override { calls.log.push_back("start L"); }
    void LateUpdate() override { calls.log.push_back("late L"); }
    Calls& calls;
};
// Overrides only the animating hook, while the test expects the runtime to report shown motion for
// it as well.
class Moving : public Engine::Behaviour {
  public:
    bool moving = false;
    bool IsAnimating() const override { return moving; }
};
class Blinking : public Engine::Behaviour {
  public:
    bool blinking = false;
    bool IsShowingMotion() const override { return blinking; }
};
// Overrides through a class between it and Behaviour.
class Between : public Engine::Behaviour {
  public:
    explicit Between(Calls& c) : calls(c) {}
    void Update() override { calls.log.push_back("update B"); }
    Calls& calls;
};
// Declares no hook of its own: its Update is the one inherited from Between, and the frame must
// still find and call it.
class Below : public Between {
  public:
    using Between::Between;
};

TEST(SceneModel, TheFrameCallsTheHooksEachComponentOverrides) {
    Engine::Runtime rt;
    Calls calls;
    Engine::SceneObject* hidden = rt.CreateObject("hidden");
    hidden->SetActive(false);
    rt.CreateObject("u")->AddComponent<Updating>(calls);
    hidden->AddComponent<LateOnly>(calls);
    rt.CreateObject("b")->AddComponent<Below>(calls);
    auto* moving = rt.CreateObject("m")->AddComponent<Moving>();
    auto* blinking = rt.CreateObject("k")->AddComponent<Blinking>();

    rt.Frame(0.1);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"start U", "update U", "update B"}))
        << "a component on an inactive object neither starts nor runs";
    calls.log.clear();
    hidden->SetActive(true);
    rt.Frame(0.1);
    // The late component was added between the other two, yet its start comes ahead of both
    // updates and its late call after both. "start U" is missing because that component already
    // started in the first frame.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"start L", "update U", "update B", "late L"}))
        << "it starts in the first frame it is active, before the frame's passes";

    EXPECT_FALSE(rt.IsAnimating());
    EXPECT_FALSE(rt.IsShowingMotion());
    // The flag is flipped behind the runtime's back and no frame runs before the question, so the
    // answer must come from the component's present state.
    moving->moving = true;
    EXPECT_TRUE(rt.IsAnimating());
    EXPECT_TRUE(rt.IsShowingMotion()) << "a motion shows";
    moving->moving = false;
    blinking->blinking = true;
    EXPECT_FALSE(rt.IsAnimating()) << "a blink is no motion the game waits for";
    EXPECT_TRUE(rt.IsShowingMotion());
    // The blinking flag stays true, so only the object's inactivity can turn the answer to false.
    blinking->gameObject()->SetActive(false);
    EXPECT_FALSE(rt.IsShowingMotion()) << "nor does an inactive one show it";
}

}  // namespace
