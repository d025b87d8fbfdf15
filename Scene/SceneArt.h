// The world's pictures, painted at start-up: the felt, the wood and the tile faces.
#pragma once

#include "Engine/Pixmap.h"

namespace Scene {

// Greyscale felt weave and wood grain, both tiling.
Engine::Pixmap FeltTexture(int size);
Engine::Pixmap WoodTexture(int size);

// The 28 tile faces, 7 columns by 4 rows of cells of cellWidth x 2 cellWidth, tile i (the tile
// table's order) in cell (i % 7, i / 7); in a cell, the top half (the top value) is the upper half.
inline constexpr int kFaceColumns = 7, kFaceRows = 4;
Engine::Pixmap FaceAtlas(int cellWidth);
// The cell of the tile with values top and bottom (0 to 6 each).
int FaceCell(int top, int bottom);

}  // namespace Scene
