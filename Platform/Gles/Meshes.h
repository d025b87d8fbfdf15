// The meshes the scene names, made at start-up in their objects' local frames (scene units).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Engine/Math.h"

namespace Gles {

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

// The tile: a rounded ivory block kTileWidth x kTileThickness x kTileLength, submesh 0 its pip face
// (local +y, texture coordinates over the face: u along +x, v along +z), submesh 1 the body.
MeshData DominoMesh(float width, float thickness, float length);
// The table: felt top at y = 0 within +-half, a wooden rim, and a floor far below.
MeshData TableMesh(float half);
// A rack for one player, in the frame of its centre slot (x along the rack, the player at -z).
MeshData RackMesh(float length);
// A capsule of `radius` between `from` and `to`.
MeshData CapsuleMesh(Engine::Vector3 from, Engine::Vector3 to, float radius, float radiusTo);
// The mitten's palm (hand), its finger block (fingers) and thumb, in their bones' frames.
MeshData PalmMesh();
MeshData FingersMesh();
MeshData ThumbMesh();
// The trophy: a cup on a stem and a square base, its opening towards local -y.
MeshData TrophyMesh();

}  // namespace Gles
