// The world's draw list kept from frame to frame: after every change a frame can bring (a pose, a
// colour, a part turning see-through or hidden, another surface, an item gone or moved in the
// order, more instances than a draw takes), the list a kept DrawList gives is the one a DrawList
// built from nothing gives, draw for draw and instance for instance; and it tells when the shadow
// casters changed, since the shadow map is drawn again only then.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Renderer.h"
#include "Platform/Gles/DrawList.h"

namespace {

using Gles::Batch;
using Gles::DrawItem;
using Gles::DrawList;
using Gles::Instances;
using Gles::Mat4;
using Gles::Surface;

void ExpectSameBatches(const std::vector<Batch>& kept, const std::vector<Batch>& fresh, const char* what) {
    ASSERT_EQ(kept.size(), fresh.size()) << what;
    for (size_t i = 0; i < kept.size(); ++i) {
        const Batch &a = kept[i], &b = fresh[i];
        EXPECT_EQ(a.mesh, b.mesh) << what << " draw " << i;
        EXPECT_EQ(a.first, b.first) << what << " draw " << i;
        EXPECT_EQ(a.count, b.count) << what << " draw " << i;
        EXPECT_EQ(a.surface.texture, b.surface.texture) << what << " draw " << i;
        EXPECT_EQ(a.surface.tint.x, b.surface.tint.x) << what << " draw " << i;
        EXPECT_EQ(a.surface.shading.y, b.surface.shading.y) << what << " draw " << i;
        EXPECT_EQ(a.start, b.start) << what << " draw " << i;
        EXPECT_EQ(a.instances, b.instances) << what << " draw " << i;
    }
}

void ExpectSameInstances(const Instances& kept, const Instances& fresh, const char* what) {
    ASSERT_EQ(kept.models.size(), fresh.models.size()) << what;
    for (size_t i = 0; i < kept.models.size(); ++i) {
        EXPECT_EQ(0, std::memcmp(kept.models[i].m.data(), fresh.models[i].m.data(), sizeof(Mat4)))
            << what << " instance " << i;
    }
    EXPECT_EQ(kept.uvRects, fresh.uvRects) << what;
    EXPECT_EQ(kept.colors, fresh.colors) << what;
    EXPECT_EQ(kept.emissions, fresh.emissions) << what;
}

Mat4 At(float x) {
    return Mat4::TRS({x, 0, 0}, {}, {1, 1, 1});
}

struct Scene {
    Gles::GpuMesh tile, bar, cup;  // tile: two parts
    Surface ivory, pips, ivoryAgain, glass;
    std::vector<Engine::Renderer> renderers = std::vector<Engine::Renderer>(7);
    struct Thing {
        const Gles::GpuMesh* mesh;
        bool castsShadow;
        float x;
        std::vector<const Surface*> surfaces;
        bool shown = true;
    };
    std::vector<Thing> things;
    std::vector<size_t> order;

    Scene() {
        tile.submeshes = {{0, 36}, {36, 12}};
        bar.submeshes = {{0, 24}};
        cup.submeshes = {{0, 60}};
        ivory.texture = 1;
        pips.texture = 2;
        pips.uvRect = {0.5f, 0, 1, 0.5f};
        ivoryAgain = ivory;  // another material that draws the same
        ivoryAgain.uvRect = {0, 0.5f, 0.5f, 1};
        glass.texture = 3;
        glass.tint = {0.9f, 0.95f, 1};
        for (int i = 0; i < 4; ++i) {
            things.push_back({&tile, true, static_cast<float>(i), {&ivory, &pips}});
        }
        things.push_back({&bar, true, 5, {&ivoryAgain}});
        things.push_back({&cup, false, 6, {&glass}});
        things.push_back({&tile, true, 7, {&ivoryAgain}});  // one material for both parts
        for (size_t i = 0; i < things.size(); ++i) {
            renderers[i].materials.assign(things[i].surfaces.size(), Engine::Material{});
            order.push_back(i);
        }
    }
    std::vector<DrawItem> Items() const {
        std::vector<DrawItem> items;
        for (size_t i : order) {
            const Thing& t = things[i];
            if (t.shown) {
                items.push_back({t.mesh, &renderers[i], At(t.x), t.castsShadow, t.surfaces.data()});
            }
        }
        return items;
    }
};

TEST(DrawListTest, AKeptListIsTheListBuiltAfreshAfterEveryChange) {
    Scene s;
    DrawList kept;
    constexpr int kMost = 3;  // four tiles: two draws of the same mesh part
    struct Step {
        const char* what;
        std::function<void(Scene&)> change;
        bool regroups, castersChange;
    };
    const std::vector<Step> steps = {
        {"first frame", [](Scene&) {}, true, true},
        {"nothing changes", [](Scene&) {}, false, false},
        {"a colour and a glow",
         [](Scene& sc) {
             sc.renderers[1].materials[0].color = {1, 0.9f, 0.8f, 1};
             sc.renderers[2].materials[1].emission = {0.4f, 0.3f, 0, 1};
         },
         false, false},
        {"a tile moves", [](Scene& sc) { sc.things[2].x = 2.5f; }, false, true},
        {"what casts no shadow moves", [](Scene& sc) { sc.things[5].x = 6.5f; }, false, false},
        {"a part turns see-through", [](Scene& sc) { sc.renderers[0].materials[1].color.a = 0.5f; }, true,
         true},
        {"its see-through colour fades", [](Scene& sc) { sc.renderers[0].materials[1].color.a = 0.25f; },
         false, false},
        {"a part is hidden", [](Scene& sc) { sc.renderers[3].materials[0].color.a = 0; }, true, true},
        {"a part shows again, opaque",
         [](Scene& sc) {
             sc.renderers[0].materials[1].color.a = 1;
             sc.renderers[3].materials[0].color.a = 1;
         },
         true, true},
        {"another surface", [](Scene& sc) { sc.things[1].surfaces[0] = &sc.glass; }, true, true},
        {"an item goes", [](Scene& sc) { sc.things[4].shown = false; }, true, true},
        {"the order changes", [](Scene& sc) { std::swap(sc.order[0], sc.order[6]); }, true, true},
        {"it comes back", [](Scene& sc) { sc.things[4].shown = true; }, true, true},
        {"everything moves",
         [](Scene& sc) {
             for (auto& t : sc.things) {
                 t.x += 10;
             }
         },
         false, true},
    };
    for (const Step& step : steps) {
        step.change(s);
        const std::vector<DrawItem> items = s.Items();
        kept.Build(items, kMost);
        DrawList fresh;
        fresh.Build(items, kMost);
        ExpectSameBatches(kept.shadowBatches, fresh.shadowBatches, step.what);
        ExpectSameInstances(kept.shadowInstances, fresh.shadowInstances, step.what);
        for (int pass = 0; pass < 2; ++pass) {
            ExpectSameBatches(kept.litBatches[pass], fresh.litBatches[pass], step.what);
            ExpectSameInstances(kept.litInstances[pass], fresh.litInstances[pass], step.what);
        }
        EXPECT_EQ(kept.regrouped(), step.regroups) << step.what;
        EXPECT_EQ(kept.castersChanged(), step.castersChange) << step.what;
    }
}

TEST(DrawListTest, OpaquePartsOfOneSurfaceShareDrawsInRunsOfTheMost) {
    Scene s;
    DrawList list;
    list.Build(s.Items(), 3);
    // The tiles' ivory with the bar's and the last tile's look-alike; the pips; the glass; each
    // in runs of at most three.
    std::vector<size_t> sizes;
    for (const Batch& b : list.litBatches[0]) {
        sizes.push_back(b.instances);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 2, 3, 1, 1, 1, 1}));
    EXPECT_TRUE(list.litBatches[1].empty());
    // Casters: five tiles (two draws) and the bar; the cup casts none.
    ASSERT_EQ(list.shadowBatches.size(), 3u);
    EXPECT_EQ(list.shadowInstances.models.size(), 6u);
}

}  // namespace
