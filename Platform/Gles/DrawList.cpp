/*
 * Turns a frame's items into instanced draws, one list for shadows and two for the lit passes.
 * Build first lets Patch walk the items beside the keys_ and parts_ kept from the last grouping,
 * overwriting poses and colours in place. At the first difference in grouping Patch gives up, and
 * Regroup starts over from the items, filling the batches, the instance arrays and the keys_ and
 * parts_ that the next Patch reads. LookOf decides for both how a part shows, and Add places each
 * lit part and notes where its instance went.
 */
#include "Platform/Gles/DrawList.h"

#include <algorithm>
#include <cstring>

namespace Gles {

namespace {

// uvRect doesn't count: Add stores it for each instance, so surfaces that differ only there, such
// as two regions of one texture, still share a draw.
bool SameSurface(const Surface& a, const Surface& b) {
    return a.texture == b.texture && a.tint.x == b.tint.x && a.tint.y == b.tint.y && a.tint.z == b.tint.z &&
           a.shading.x == b.shading.x && a.shading.y == b.shading.y && a.shading.z == b.shading.z;
}

std::array<float, 4> Rgba(Engine::Color c) {
    return {c.r, c.g, c.b, c.a};
}

// Compares bits, not values: 0 and -0 count as different, which at worst reports a caster as moved
// when it hasn't.
bool SameMatrix(const Mat4& a, const Mat4& b) {
    return std::memcmp(a.m.data(), b.m.data(), sizeof a.m) == 0;
}

}  // namespace

void DrawList::Build(const std::vector<DrawItem>& items, int maxInstances) {
    regrouped_ = !Patch(items);
    if (regrouped_) {
        Regroup(items, static_cast<size_t>(maxInstances));
        // Patch leaves castersChanged_ alone when it fails, so it is set here, even if the casters
        // turn out the same.
        castersChanged_ = true;
    }
}

DrawList::PartLook DrawList::LookOf(const DrawItem& item, size_t submesh) {
    // Parts beyond the materials take the last one.
    const size_t i = std::min(submesh, item.renderer->materials.size() - 1);
    const Engine::Material& m = item.renderer->materials[i];
    // Alpha 0.5 is see-through, while 0.999 and above goes with the opaque parts. Crossing either
    // limit changes the look and so forces a regrouping.
    const Show show = m.color.a <= 0 ? kHidden : m.color.a < 0.999f ? kSeeThrough : kOpaque;
    const Surface* surface = show == kHidden ? nullptr : item.surfaces[i];
    return {&m, surface ? show : kHidden, surface};
}

bool DrawList::Patch(const std::vector<DrawItem>& items) {
    if (keys_.size() != items.size()) {
        return false;
    }
    bool moved = false;
    size_t p = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        const DrawItem& item = items[k];
        const ItemKey& key = keys_[k];
        if (key.renderer != item.renderer || key.mesh != item.mesh || key.castsShadow != item.castsShadow) {
            return false;
        }
        if (key.shadow != kNone) {
            Mat4& caster = shadowInstances.models[key.shadow];
            if (!SameMatrix(caster, item.model)) {
                caster = item.model;
                moved = true;
            }
        }
        const size_t submeshes = item.mesh->submeshes.size();
        // p never passes parts_.size(), so the subtraction can't wrap.
        if (parts_.size() - p < submeshes) {
            return false;
        }
        for (size_t i = 0; i < submeshes; ++i) {
            const PartLook look = LookOf(item, i);
            const Part& part = parts_[p++];
            if (part.show != look.show || part.surface != look.surface) {
                return false;
            }
            // A hidden part has no instance, its index being kNone, so it must be skipped before
            // the arrays are touched.
            if (look.show == kHidden) {
                continue;
            }
            Instances& in = litInstances[part.pass];
            in.models[part.index] = item.model;
            in.colors[part.index] = Rgba(look.material->color);
            in.emissions[part.index] = Rgba(look.material->emission);
        }
    }
    castersChanged_ = moved;
    return p == parts_.size();
}

void DrawList::Regroup(const std::vector<DrawItem>& items, size_t most) {
    keys_.clear();
    for (const DrawItem& item : items) {
        keys_.push_back({item.renderer, item.mesh, item.castsShadow, kNone});
    }
    shadowBatches.clear();
    shadowInstances.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        const GpuMesh* mesh = items[i].mesh;
        bool done = !items[i].castsShadow;
        // Only the first caster of a mesh gets past this; the loop below then gathers that mesh's
        // other casters, wherever they stand in the items.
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
            // With most at 2, three casters of one mesh give a batch with start 0 and 2 instances,
            // then one with start 2 and 1 instance.
            if (shadowBatches.empty() || shadowBatches.back().mesh != mesh ||
                shadowBatches.back().instances == most) {
                shadowBatches.push_back({mesh, 0, count, {}, shadowInstances.models.size(), 0});
            }
            keys_[k].shadow = shadowInstances.models.size();
            shadowInstances.models.push_back(items[k].model);
            ++shadowBatches.back().instances;
        }
    }

    // The parts in the items' order; the opaque ones grouped by mesh part and surface, the groups
    // in the order of their first part and the parts of each in the items' order.
    parts_.clear();
    opaque_.clear();
    seeThrough_.clear();
    groupFirst_.clear();
    for (const DrawItem& item : items) {
        for (size_t i = 0; i < item.mesh->submeshes.size(); ++i) {
            const PartLook look = LookOf(item, i);
            parts_.push_back({look.surface, look.show, 0, kNone});
            if (look.show == kHidden) {
                continue;
            }
            Entry e{&item, i, look.material, parts_.size() - 1, 0};
            if (look.show == kSeeThrough) {
                seeThrough_.push_back(e);
                continue;
            }
            size_t g = 0;
            // groupFirst_ holds positions rather than pointers, as opaque_ may reallocate while it
            // grows.
            while (g < groupFirst_.size()) {
                const Entry& f = opaque_[groupFirst_[g]];
                if (f.item->mesh == item.mesh && f.submesh == i &&
                    SameSurface(*parts_[f.part].surface, *look.surface)) {
                    break;
                }
                ++g;
            }
            if (g == groupFirst_.size()) {
                groupFirst_.push_back(opaque_.size());
            }
            e.group = g;
            opaque_.push_back(e);
        }
    }
    // A stable counting sort. Groups of 2, 1 and 3 parts are counted as 0, 2, 1, 3, which the
    // running sum turns into the starts 0, 2, 3, 6. Placing the entries then moves each start on
    // to its group's end.
    groupStart_.assign(groupFirst_.size() + 1, 0);
    for (const Entry& e : opaque_) {
        ++groupStart_[e.group + 1];
    }
    for (size_t g = 1; g < groupStart_.size(); ++g) {
        groupStart_[g] += groupStart_[g - 1];
    }
    sorted_.resize(opaque_.size());
    for (const Entry& e : opaque_) {
        sorted_[groupStart_[e.group]++] = e;
    }

    for (int pass = 0; pass < 2; ++pass) {
        litBatches[pass].clear();
        litInstances[pass].clear();
    }
    for (size_t k = 0; k < sorted_.size(); ++k) {
        Add(0, sorted_[k], k > 0 && sorted_[k - 1].group == sorted_[k].group, most);
    }
    // Blending depends on the drawing order, so these are neither sorted nor grouped.
    for (const Entry& e : seeThrough_) {
        Add(1, e, true, most);
    }
}

void DrawList::Add(int pass, const Entry& e, bool mayJoin, size_t most) {
    std::vector<Batch>& batches = litBatches[pass];
    Instances& in = litInstances[pass];
    const GpuMesh* mesh = e.item->mesh;
    const Surface& surface = *parts_[e.part].surface;
    const auto [first, count] = mesh->submeshes[e.submesh];
    if (!mayJoin || batches.empty() || batches.back().mesh != mesh || batches.back().first != first ||
        !SameSurface(batches.back().surface, surface) || batches.back().instances == most) {
        batches.push_back({mesh, first, count, surface, in.models.size(), 0});
    }
    Part& part = parts_[e.part];
    part.pass = pass;
    // Taken before the push_back below, when the size is still the place this instance will get;
    // Patch writes there in later frames.
    part.index = in.models.size();
    in.models.push_back(e.item->model);
    in.uvRects.push_back(surface.uvRect);
    in.colors.push_back(Rgba(e.material->color));
    in.emissions.push_back(Rgba(e.material->emission));
    ++batches.back().instances;
}

}  // namespace Gles
