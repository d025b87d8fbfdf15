// What the meshes and materials a scene's renderers name look like: the table a scene hands the
// renderer. The renderer knows no name of its own; a name missing from the table is not drawn.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <unordered_map>

#include "Engine/Math.h"
#include "Engine/MeshData.h"
#include "Engine/Pixmap.h"

namespace Engine {

class SceneObject;

struct MeshLook {
    // The mesh, made once when the renderer starts.
    std::function<MeshData()> make;
    // Or a mesh made for each object when it is first drawn, fitted to it (an arm bone reaching to
    // its next joint); used when `make` is empty. The object's pose then is the one it keeps.
    std::function<MeshData(const SceneObject&)> fit;
    bool castsShadow = true;
};

struct PictureLook {
    // Painted once, off the main thread where there are threads: it must touch nothing shared.
    std::function<Pixmap()> paint;
    bool repeat = false;   // tiles beyond texture coordinates 0 to 1
    int mipLevels = 1000;  // the smallest mipmap levels are left out past this many
};

struct MaterialLook {
    std::string picture;  // a picture of the table, or empty for plain white
    // The part of the picture a mesh's texture coordinates 0 to 1 cover: offset and size.
    std::array<float, 4> pictureRect{0, 0, 1, 1};
    Vector3 tint{1, 1, 1};  // multiplies the material's colour
    float specular = 0.1f, shininess = 16;
    bool metal = false;  // highlights take the surface's colour
};

// Keyed by Renderer::mesh, by the pictures' names and by Material::texture.
struct RenderTable {
    std::unordered_map<std::string, MeshLook> meshes;
    std::unordered_map<std::string, PictureLook> pictures;
    std::unordered_map<std::string, MaterialLook> materials;
};

}  // namespace Engine
