// A frame's world as draws, worked out before any GL call: the shown meshes with their
// transforms, grouped into instanced draws of one mesh part with one surface.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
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
    // The surface a material draws with, or null when it is not drawn.
    using SurfaceOf = std::function<const Surface*(const Engine::Material&)>;

    // Shadows: every caster of a mesh in one draw (all of its indices), in runs of `maxInstances`.
    // Lit: opaque parts grouped by mesh, part and surface (depth sorts them out); see-through ones
    // in the items' order, joined only with the draw just before.
    void Build(const std::vector<DrawItem>& items, const SurfaceOf& surfaceOf, int maxInstances);

    std::vector<Batch> shadowBatches;
    Instances shadowInstances;
    std::vector<Batch> litBatches[2];  // opaque, then see-through
    Instances litInstances[2];

  private:
    struct Entry {
        const DrawItem* item;
        size_t submesh;
        Surface surface;
        const Engine::Material* material;
    };
    std::vector<std::vector<Entry>> groups_;  // scratch: the opaque draws by mesh and surface
    std::vector<Entry> seeThrough_;
};

}  // namespace Gles
