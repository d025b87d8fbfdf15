// How the scene's meshes and materials look: the table the renderer draws them by.
#pragma once

#include "Engine/RenderTable.h"

namespace Scene {

// Every mesh and material name the scene's renderers use, with their pictures.
Engine::RenderTable RenderLook();

}  // namespace Scene
