// The world: the camera's view of the scene's meshes, lit by a shadow-casting key light, a fill
// light and the sky, then a vignette. What the meshes and materials are comes from the scene's
// table; a name it lacks is refused with a logged reason and not drawn.
#pragma once

#include <future>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/RenderTable.h"
#include "Engine/Runtime.h"
#include "Platform/Gles/DrawList.h"
#include "Platform/Gles/ShadowMap.h"

namespace Gles {

class WorldPass {
  public:
    // Pictures being painted, by name.
    using Painting = std::unordered_map<std::string, std::future<Mipmapped>>;
    // Needs a current context: compiles the shaders, uploads the table's meshes and starts
    // painting its pictures, taking those of `ahead` (may be null) that were started before.
    // False with a one-line reason (a material naming no picture too).
    bool Init(const Engine::RenderTable& table, Painting* ahead, std::string* error);
    void Release();

    // Finds the scene's renderers again: after the scene changed (`another`: a new scene, whose
    // objects nothing cached for the old one may be taken for).
    void Rebuild(const Engine::Runtime& runtime, bool another);
    // This frame's draws from the objects' poses, before any GL call.
    void Prepare();
    // Puts painted pictures into their textures: those this frame draws waited for, the others
    // when they are ready.
    void TakePictures();
    // Draws into `target` (widthPx x heightPx) with `camera`'s view.
    void Draw(const Engine::Camera& camera, int widthPx, int heightPx, GLint target, int* drawCalls);

    const Mat4& drawnViewProjection() const { return drawnViewProjection_; }

  private:
    struct Picture {
        GLuint texture = 0;
        std::future<Mipmapped> art;  // until it is put into the texture
        bool repeat = false;
    };
    struct Drawable {
        const Engine::SceneObject* object = nullptr;
        const Engine::Renderer* renderer = nullptr;
        const GpuMesh* mesh = nullptr;
        bool castsShadow = true;
        // Kept from the frames before: the world pose the model matrix was made from, and the
        // surface each material's name found (looked up again when a name changes).
        bool posed = false;
        Engine::Vector3 position{}, scale{};
        Engine::Quaternion rotation{};
        Mat4 model;
        std::vector<std::string> names;
        std::vector<const Surface*> surfaces;
    };

    const GpuMesh* MeshFor(const Engine::SceneObject& o, const Engine::Renderer& r, bool* castsShadow);
    const Surface* SurfaceOf(const Engine::Material& m);
    // The surfaces of the drawable's materials as they are now; false when one is not in the table.
    bool FindSurfaces(Drawable& d);
    // Logs once that the scene names something the table lacks.
    void Refuse(const std::string& kind, const std::string& name);

    Engine::RenderTable table_;
    GLuint lit_ = 0, vignette_ = 0, white_ = 0, emptyVao_ = 0;
    struct {
        GLint models, uvRects, colors, emissions, viewProj, lightViewProj, tint, surface, cameraPos, keyDir,
            keyColor, fillDir, fillColor, sky, ground, shadowTexel, texture, shadowMap;
    } u_{};
    GLint uVignetteAspect_ = -1;
    ShadowMap shadows_;
    std::unordered_map<std::string, Picture> pictures_;
    size_t picturesPainting_ = 0;                        // pictures not yet put into their textures
    std::unordered_map<std::string, Surface> surfaces_;  // by material name, from the table
    std::unordered_map<std::string, GpuMesh> meshes_;
    std::unordered_map<const Engine::Renderer*, GpuMesh> fitted_;  // meshes made for one object
    std::set<std::string> refused_;                                // names already reported missing

    // The key light's view and projection (the shadow map's).
    Mat4 lightViewProj_;
    // What the GL state holds from the frames before (false flags: not known to).
    struct {
        bool shadows = false;  // the shadow map has the list's casters
        bool view = false;     // the lit program has viewProj and cameraPos
        bool surface = false;  // and tint and shading
        Mat4 viewProj;
        Engine::Vector3 cameraPos{}, tint{}, shading{};
    } kept_;

    std::vector<Drawable> drawables_;
    std::vector<DrawItem> items_;
    DrawList list_;
    Mat4 drawnViewProjection_;
};

}  // namespace Gles
