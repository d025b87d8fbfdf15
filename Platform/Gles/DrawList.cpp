#include "Platform/Gles/DrawList.h"

#include <algorithm>

namespace Gles {

namespace {

bool SameSurface(const Surface& a, const Surface& b) {
    return a.texture == b.texture && a.tint.x == b.tint.x && a.tint.y == b.tint.y && a.tint.z == b.tint.z &&
           a.shading.x == b.shading.x && a.shading.y == b.shading.y && a.shading.z == b.shading.z;
}

std::array<float, 4> Rgba(Engine::Color c) {
    return {c.r, c.g, c.b, c.a};
}

}  // namespace

void DrawList::Build(const std::vector<DrawItem>& items, const SurfaceOf& surfaceOf, int maxInstances) {
    const auto most = static_cast<size_t>(maxInstances);
    shadowBatches.clear();
    shadowInstances.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        const GpuMesh* mesh = items[i].mesh;
        bool done = !items[i].castsShadow;
        for (size_t k = 0; k < i && !done; ++k) {
            done = items[k].castsShadow && items[k].mesh == mesh;  // drawn with that one
        }
        if (done) {
            continue;
        }
        const auto& all = mesh->submeshes;
        const GLsizei count = all.back().first + all.back().second;
        for (size_t k = i; k < items.size(); ++k) {
            if (!items[k].castsShadow || items[k].mesh != mesh) {
                continue;
            }
            if (shadowBatches.empty() || shadowBatches.back().mesh != mesh ||
                shadowBatches.back().instances == most) {
                shadowBatches.push_back({mesh, 0, count, {}, shadowInstances.models.size(), 0});
            }
            shadowInstances.models.push_back(items[k].model);
            ++shadowBatches.back().instances;
        }
    }

    groups_.clear();
    seeThrough_.clear();
    for (int pass = 0; pass < 2; ++pass) {
        litBatches[pass].clear();
        litInstances[pass].clear();
    }
    for (const DrawItem& item : items) {
        const auto& materials = item.renderer->materials;
        for (size_t i = 0; i < item.mesh->submeshes.size(); ++i) {
            const Engine::Material& m = materials[std::min(i, materials.size() - 1)];
            if (m.color.a <= 0) {
                continue;
            }
            const Surface* surface = surfaceOf(m);
            if (!surface) {
                continue;
            }
            const Entry e{&item, i, *surface, &m};
            if (m.color.a < 0.999f) {
                seeThrough_.push_back(e);
                continue;
            }
            bool joined = false;
            for (auto& g : groups_) {
                const Entry& f = g.front();
                if (f.item->mesh == item.mesh && f.submesh == i && SameSurface(f.surface, e.surface)) {
                    g.push_back(e);
                    joined = true;
                    break;
                }
            }
            if (!joined) {
                groups_.push_back({e});
            }
        }
    }
    auto add = [this, most](int pass, const Entry& e, bool mayJoin) {
        std::vector<Batch>& batches = litBatches[pass];
        Instances& in = litInstances[pass];
        const GpuMesh* mesh = e.item->mesh;
        const auto [first, count] = mesh->submeshes[e.submesh];
        if (!mayJoin || batches.empty() || batches.back().mesh != mesh || batches.back().first != first ||
            !SameSurface(batches.back().surface, e.surface) || batches.back().instances == most) {
            batches.push_back({mesh, first, count, e.surface, in.models.size(), 0});
        }
        in.models.push_back(e.item->model);
        in.uvRects.push_back(e.surface.uvRect);
        in.colors.push_back(Rgba(e.material->color));
        in.emissions.push_back(Rgba(e.material->emission));
        ++batches.back().instances;
    };
    for (const auto& g : groups_) {
        for (size_t k = 0; k < g.size(); ++k) {
            add(0, g[k], k > 0);
        }
    }
    for (const Entry& e : seeThrough_) {
        add(1, e, true);
    }
}

}  // namespace Gles
