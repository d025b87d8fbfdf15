// Triangle meshes as the scene makes them and a renderer uploads them: vertices in the object's
// local frame (scene units), indices in submeshes.
#pragma once

#include <cstdint>
#include <vector>

namespace Engine {

struct Vertex {
    float position[3];
    float normal[3];
    float uv[2];
    // rgb multiplies the surface colour; a is how far rgb replaces the material's own colour.
    uint8_t color[4];
};

// One mesh; submesh i is drawn with material i of its renderer (the last one when it has fewer).
struct MeshData {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> submeshStarts{0};  // first index of each submesh; one entry per submesh

    void BeginSubmesh() { submeshStarts.push_back(static_cast<uint32_t>(indices.size())); }
};

}  // namespace Engine
