// A frame's world as draws, worked out before any GL call: the shown meshes with their
// transforms, grouped into instanced draws of one mesh part with one surface. The grouping is kept
// from one frame to the next: while the same meshes show with the same surfaces, in the same
// order, a frame only writes its poses and colours into the instances where they were before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Engine/Components.h"
#include "Engine/Matrix4x4.h"
#include "Platform/Gles/GlDevice.h"

namespace Gles {

using Mat4 = Engine::Matrix4x4;

// How a material draws: its texture and the lighting terms of the lit shader.
struct Surface {
    GLuint texture = 0;
    Engine::Vector3 tint{1, 1, 1};
    Engine::Vector3 shading{0.1f, 16, 0};  // specular strength, shininess, metal
    std::array<float, 4> uvRect{0, 0, 1, 1};
};

struct DrawItem {
    const GpuMesh* mesh;
    const Engine::Renderer* renderer;
    Mat4 model;
    bool castsShadow;
    // The surface of each of the renderer's materials, in their order (null: not drawn).
    const Surface* const* surfaces;
};

// Instanced draws of one mesh's indices with one surface, and the per-instance data they take in
// order.
struct Batch {
    const GpuMesh* mesh;
    GLsizei first, count;  // indices
    Surface surface;
    size_t start, instances;  // into the pass's instance data
};

struct Instances {
    std::vector<Mat4> models;
    std::vector<std::array<float, 4>> uvRects, colors, emissions;
    void clear() {
        models.clear();
        uvRects.clear();
        colors.clear();
        emissions.clear();
    }
};

class DrawList {
  public:
    // Shadows: every caster of a mesh in one draw (all of its indices), in runs of `maxInstances`.
    // Lit: opaque parts grouped by mesh, part and surface (depth sorts them out); see-through ones
    // in the items' order, joined only with the draw just before. The same draws in the same
    // order as a build from nothing gives, whether the frame before's grouping is kept or not.
    void Build(const std::vector<DrawItem>& items, int maxInstances);

    // Whether the last Build grouped the draws afresh (false: it kept the frame before's).
    bool regrouped() const { return regrouped_; }
    // Whether the last Build changed the shadow casters' instances (their meshes or poses).
    bool castersChanged() const { return castersChanged_; }

    std::vector<Batch> shadowBatches;
    Instances shadowInstances;
    std::vector<Batch> litBatches[2];  // opaque, then see-through
    Instances litInstances[2];

  private:
    // How a mesh part shows: not at all, see-through or opaque.
    enum Show : uint8_t { kHidden, kSeeThrough, kOpaque };
    // What the grouping of one item was made from, and where its caster instance went.
    struct ItemKey {
        const Engine::Renderer* renderer;
        const GpuMesh* mesh;
        bool castsShadow;
        size_t shadow;  // into shadowInstances, or kNone
    };
    // One part of one item's mesh, in the items' order: what it was grouped by and its instance.
    struct Part {
        const Surface* surface;
        Show show;
        int pass;
        size_t index;  // into litInstances[pass]
    };
    struct Entry {
        const DrawItem* item;
        size_t submesh;
        const Engine::Material* material;
        size_t part;   // into parts_
        size_t group;  // opaque ones: which group of one mesh part and one surface
    };
    struct PartLook {
        const Engine::Material* material;
        Show show;
        const Surface* surface;  // null when hidden
    };
    static constexpr size_t kNone = ~size_t{0};

    // The material a mesh part draws with, how it shows and with which surface.
    static PartLook LookOf(const DrawItem& item, size_t submesh);

    // Writes this frame's poses and colours where the frame before's grouping put them; false
    // (and nothing to be trusted written) when the items no longer group the same.
    bool Patch(const std::vector<DrawItem>& items);
    void Regroup(const std::vector<DrawItem>& items, size_t most);
    void Add(int pass, const Entry& e, bool mayJoin, size_t most);

    std::vector<ItemKey> keys_;
    std::vector<Part> parts_;
    bool regrouped_ = false, castersChanged_ = true;
    // Scratch of a regrouping, kept for its capacity.
    std::vector<Entry> opaque_, seeThrough_, sorted_;
    std::vector<size_t> groupFirst_;  // where each group's first part is in opaque_
    std::vector<size_t> groupStart_;
};

}  // namespace Gles
