// The shapes of the meshes the scene names, in their objects' local frames (scene units).
#pragma once

#include "Engine/Math.h"
#include "Engine/MeshData.h"

namespace Scene {

using Engine::MeshData;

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

}  // namespace Scene
