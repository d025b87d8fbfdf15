/*
 * Draws the scene's meshes with lighting and shadows, then darkens the picture with a vignette.
 * Init turns the render table into programs, textures, surfaces and meshes, and Rebuild pairs the
 * scene's renderers with those meshes. For a frame, Prepare poses what is visible and groups it
 * into list_, TakePictures fills textures the batches need, and Draw issues the calls; both of
 * these read list_, so Prepare comes first. kept_ mirrors what was last sent to the lit program
 * and whether the shadow map is drawn, so code that changes either must keep it in step.
 */
#include "Platform/Gles/WorldPass.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "Engine/Log.h"
#include "Platform/Gles/Art.h"
#include "Platform/Gles/Shaders.h"

namespace Gles {

using Engine::Quaternion;
using Engine::Vector3;

namespace {

Mat4 Ortho(float hw, float hh, float n, float f) {
    Mat4 r = Mat4::Identity();
    r.at(0, 0) = 1 / hw;
    r.at(1, 1) = 1 / hh;
    r.at(2, 2) = 2 / (f - n);
    r.at(2, 3) = -(f + n) / (f - n);
    return r;
}

// Compares bits, not values: 0 and -0 count as different, which costs no more than a needless
// upload.
bool SameMatrix(const Mat4& a, const Mat4& b) {
    return std::memcmp(a.m.data(), b.m.data(), sizeof a.m) == 0;
}

}  // namespace

// Pictures come before materials, which look up their textures by name. A false return leaves what
// was made so far for Release.
bool WorldPass::Init(const Engine::RenderTable& table, Painting* ahead, std::string* error) {
    table_ = table;
    lit_ = Program(Shaders::kLitVertex, Shaders::kLitFragment, error);
    if (!lit_ || !shadows_.Init(error)) {
        return false;
    }
    vignette_ = Program(Shaders::kVignetteVertex, Shaders::kVignetteFragment, error);
    if (!vignette_) {
        return false;
    }
    // A uniform the program does not use gives -1, and glUniform calls ignore that location.
    u_.models = glGetUniformLocation(lit_, "uModels");
    u_.uvRects = glGetUniformLocation(lit_, "uUvRects");
    u_.colors = glGetUniformLocation(lit_, "uColors");
    u_.emissions = glGetUniformLocation(lit_, "uEmissions");
    u_.viewProj = glGetUniformLocation(lit_, "uViewProj");
    u_.lightViewProj = glGetUniformLocation(lit_, "uLightViewProj");
    u_.tint = glGetUniformLocation(lit_, "uTint");
    u_.surface = glGetUniformLocation(lit_, "uSurface");
    u_.cameraPos = glGetUniformLocation(lit_, "uCameraPos");
    u_.keyDir = glGetUniformLocation(lit_, "uKeyDir");
    u_.keyColor = glGetUniformLocation(lit_, "uKeyColor");
    u_.fillDir = glGetUniformLocation(lit_, "uFillDir");
    u_.fillColor = glGetUniformLocation(lit_, "uFillColor");
    u_.sky = glGetUniformLocation(lit_, "uSky");
    u_.ground = glGetUniformLocation(lit_, "uGround");
    u_.shadowTexel = glGetUniformLocation(lit_, "uShadowTexel");
    u_.texture = glGetUniformLocation(lit_, "uTexture");
    u_.shadowMap = glGetUniformLocation(lit_, "uShadowMap");
    uVignetteAspect_ = glGetUniformLocation(vignette_, "uAspect");
    // The lights and the samplers' texture units never change: set once, kept by the program. The
    // warm key light from above and behind player 0's left shoulder.
    const Vector3 toKey = Vector3{-0.38f, 1.0f, -0.5f}.normalized();
    const Quaternion lightRot = Quaternion::LookRotation(-toKey, Vector3{0, 0, 1});
    // The light's eye stands 1.5 from the origin, and its box is 1.44 wide and high and reaches
    // from 0.05 to 3 ahead. Casters outside that box leave no depth in the map. The matrix is
    // fixed, so only the casters can make the map out of date.
    lightViewProj_ = Ortho(0.72f, 0.72f, 0.05f, 3.0f) * Mat4::WorldToLocal(toKey * 1.5f, lightRot);
    // glUniform calls write to the program in use, so it is bound for these and unbound
    // afterwards.
    glUseProgram(lit_);
    glUniformMatrix4fv(u_.lightViewProj, 1, GL_FALSE, lightViewProj_.m.data());
    glUniform3f(u_.keyDir, toKey.x, toKey.y, toKey.z);
    glUniform3f(u_.keyColor, 1.05f, 0.97f, 0.86f);
    const Vector3 fill = Vector3{0.6f, 0.55f, 0.7f}.normalized();
    glUniform3f(u_.fillDir, fill.x, fill.y, fill.z);
    glUniform3f(u_.fillColor, 0.16f, 0.2f, 0.27f);
    glUniform3f(u_.sky, 0.34f, 0.34f, 0.36f);
    glUniform3f(u_.ground, 0.14f, 0.12f, 0.1f);
    glUniform1f(u_.shadowTexel, 1.0f / ShadowMap::kSize);
    // Units 0 and 1 must match the ones Draw binds the picture and the shadow map to.
    glUniform1i(u_.texture, 0);
    glUniform1i(u_.shadowMap, 1);
    glUseProgram(0);
    // A new program holds none of the values sent to an earlier one, and the new shadow map is
    // still empty.
    kept_ = {};

    // The pictures are painted while the rest of the start-up goes on.
    for (const auto& [name, look] : table_.pictures) {
        Picture& p = pictures_[name];
        // The name exists before the pixels do, so surfaces can refer to it now and TakePictures
        // can fill it later.
        glGenTextures(1, &p.texture);
        p.repeat = look.repeat;
        // A painting started earlier is taken over and erased from `ahead`. With no `ahead` the
        // iterator is only a placeholder, and the condition stops before looking at it.
        if (auto started = ahead ? ahead->find(name) : Painting::iterator{};
            ahead && started != ahead->end()) {
            p.art = std::move(started->second);
            ahead->erase(started);
        }
        if (!p.art.valid() && look.paint) {
            p.art = PaintMipmapped(look.paint, look.mipLevels);
        }
        // Counts the futures still to be collected; TakePictures counts down by the same rule and
        // stops looking at zero.
        picturesPainting_ += p.art.valid() ? 1 : 0;
    }
    // Stands in for materials that name no picture, so each surface has a texture to bind.
    white_ = Texture(WhiteTexture(), true, false);
    for (const auto& [name, look] : table_.materials) {
        Surface s;
        s.texture = white_;
        if (!look.picture.empty()) {
            auto found = pictures_.find(look.picture);
            // A wrong picture name stops the start-up, unlike an unknown mesh or material name in
            // the scene, which only brings a warning.
            if (found == pictures_.end()) {
                *error = "material \"" + name + "\" names no picture \"" + look.picture + "\"";
                return false;
            }
            s.texture = found->second.texture;
        }
        s.tint = look.tint;
        s.shading = {look.specular, look.shininess, look.metal ? 1.0f : 0.0f};
        s.uvRect = look.pictureRect;
        surfaces_[name] = s;
    }
    for (const auto& [name, look] : table_.meshes) {
        // Meshes that are fitted to an object have no `make`; MeshFor builds those when it meets
        // the object.
        if (look.make) {
            meshes_[name] = Upload(look.make());
        }
    }
    glGenVertexArrays(1, &emptyVao_);
    items_.reserve(128);
    return true;
}

// Needs the context the objects were made in. Handles are tested before they are deleted and
// zeroed afterwards, so a second call finds nothing to delete.
void WorldPass::Release() {
    // Pictures still being painted are waited for and dropped.
    for (auto& [name, p] : pictures_) {
        if (p.art.valid()) {
            p.art.wait();
        }
        if (p.texture) {
            glDeleteTextures(1, &p.texture);
        }
    }
    pictures_.clear();
    picturesPainting_ = 0;
    for (auto& [name, m] : meshes_) {
        // The namespace is spelled out because the member Release hides the free function of that
        // name.
        Gles::Release(m);
    }
    for (auto& [r, m] : fitted_) {
        Gles::Release(m);
    }
    meshes_.clear();
    fitted_.clear();
    surfaces_.clear();
    shadows_.Release();
    if (white_) {
        glDeleteTextures(1, &white_);
    }
    if (emptyVao_) {
        glDeleteVertexArrays(1, &emptyVao_);
    }
    for (GLuint p : {lit_, vignette_}) {
        if (p) {
            glDeleteProgram(p);
        }
    }
    lit_ = vignette_ = white_ = emptyVao_ = 0;
    // Drawables point into the meshes and surfaces dropped above, so they go too.
    drawables_.clear();
    items_.clear();
    list_ = {};
    kept_ = {};
    refused_.clear();
}

void WorldPass::Refuse(const std::string& kind, const std::string& name) {
    // insert tells whether the pair is new, so a name is reported once although it may be asked
    // for again and again. The kind is part of the key: a mesh and a material of the same name
    // each get their warning.
    if (refused_.insert(kind + "\n" + name).second) {
        Engine::Log::Warning("renderer: the scene's table has no " + kind + " named \"" + name +
                             "\"; what uses it is not drawn");
    }
}

// A mesh with `make` is shared by the renderers that name it; one with `fit` is built for a single
// renderer and kept under its address. `castsShadow` is written only when a mesh is found.
const GpuMesh* WorldPass::MeshFor(const Engine::SceneObject& o, const Engine::Renderer& r,
                                  bool* castsShadow) {
    auto look = table_.meshes.find(r.mesh);
    if (look == table_.meshes.end() || (!look->second.make && !look->second.fit)) {
        Refuse("mesh", r.mesh);
        return nullptr;
    }
    *castsShadow = look->second.castsShadow;
    if (look->second.make) {
        // Cannot miss: Init uploaded each mesh of the table that has a `make`.
        return &meshes_.at(r.mesh);
    }
    // Once fitted, a mesh is not built again if its object changes; only another scene drops it.
    auto found = fitted_.find(&r);
    if (found != fitted_.end()) {
        return &found->second;
    }
    return &(fitted_[&r] = Upload(look->second.fit(o)));
}

// The material's `texture` is the name of an entry in the table's materials, not of a picture.
const Surface* WorldPass::SurfaceOf(const Engine::Material& m) {
    auto found = surfaces_.find(m.texture);
    if (found == surfaces_.end()) {
        Refuse("material", m.texture);
        return nullptr;
    }
    return &found->second;
}

// Drawables start afresh, so their surfaces and model matrices are found again in the next
// Prepare.
void WorldPass::Rebuild(const Engine::Runtime& runtime, bool another) {
    if (another) {
        // Fitted meshes are keyed by renderer address, and a new scene's renderer may get an old
        // address, so the old meshes must go first.
        for (auto& [r, m] : fitted_) {
            Gles::Release(m);
        }
        fitted_.clear();
    }
    drawables_.clear();
    for (const auto& o : runtime.objects()) {
        for (const Engine::Renderer* r : o->GetComponents<Engine::Renderer>()) {
            bool castsShadow = true;
            // A renderer with an unknown mesh gets no drawable, so Prepare never meets it.
            if (const GpuMesh* mesh = MeshFor(*o, *r, &castsShadow)) {
                Drawable& d = drawables_.emplace_back();
                d.object = o.get();
                d.renderer = r;
                d.mesh = mesh;
                d.castsShadow = castsShadow;
            }
        }
    }
}

// Compares each material's name with the one seen last time and looks up only those that differ.
// Returns false if one of them has no surface, and the whole object is then left out.
bool WorldPass::FindSurfaces(Drawable& d) {
    const std::vector<Engine::Material>& materials = d.renderer->materials;
    // Another number of materials makes the stored positions meaningless, so the names and
    // surfaces are all found again.
    if (d.names.size() != materials.size()) {
        d.names.assign(materials.size(), std::string());
        d.surfaces.assign(materials.size(), nullptr);
        for (size_t i = 0; i < materials.size(); ++i) {
            d.names[i] = materials[i].texture;
            d.surfaces[i] = SurfaceOf(materials[i]);
        }
    }
    bool known = true;
    for (size_t i = 0; i < materials.size(); ++i) {
        if (d.names[i] != materials[i].texture) {
            d.names[i] = materials[i].texture;
            d.surfaces[i] = SurfaceOf(materials[i]);
        }
        // The loop goes on after an unknown name, so the later entries are brought up to date as
        // well. The unknown one keeps its null and is not looked up again until its name changes.
        known = known && d.surfaces[i];
    }
    return known;
}

// Gathers what shows this frame, in the order of drawables_, and hands it to list_.
void WorldPass::Prepare() {
    items_.clear();
    for (Drawable& d : drawables_) {
        if (!d.renderer->enabled || d.renderer->materials.empty() || !d.object->activeInHierarchy()) {
            continue;
        }
        const Engine::Transform* t = d.object->transform();
        const Vector3 s = t->lossyScale();
        if (s.x == 0 || s.y == 0 || s.z == 0) {
            continue;  // scaled to nothing, as the trophy before a win
        }
        if (!FindSurfaces(d)) {
            continue;  // neither drawn nor casting a shadow
        }
        const Vector3 p = t->position();
        const Quaternion q = t->rotation();
        // The matrix is made again only when position, rotation or scale differ in their bits;
        // `posed` forces it the first time, when the stored values mean nothing.
        if (!d.posed || !Engine::SameBits(p, d.position) || !Engine::SameBits(q, d.rotation) ||
            !Engine::SameBits(s, d.scale)) {
            d.model = Mat4::TRS(p, q, s);
            d.position = p;
            d.rotation = q;
            d.scale = s;
            d.posed = true;
        }
        // Hands over a pointer into the drawable's surfaces, which stays good because neither
        // drawables_ nor this array changes before list_.Build reads it.
        items_.push_back({d.mesh, d.renderer, d.model, d.castsShadow, d.surfaces.data()});
    }
    // The limit is passed on because Draw sends a batch's instances as uniform arrays, whose
    // length the shader fixes.
    list_.Build(items_, Shaders::kMaxInstances);
}

// Run between Prepare and Draw: it needs this frame's batches, and the textures must be filled
// before they are sampled.
void WorldPass::TakePictures() {
    if (picturesPainting_ == 0) {
        return;
    }
    for (auto& [name, p] : pictures_) {
        if (!p.art.valid()) {
            continue;
        }
        bool drawn = false;
        for (const auto& batches : list_.litBatches) {
            for (const Batch& b : batches) {
                drawn = drawn || b.surface.texture == p.texture;
            }
        }
        // A picture on show is waited for; the others are taken only if they are ready. A deferred
        // painting reports neither ready nor timed out, so it is put off until something shows it.
        if (drawn || p.art.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            // get() leaves the future invalid, so later calls pass this picture over and the count
            // drops once for it.
            FillTexture(p.texture, p.art.get(), p.repeat);
            --picturesPainting_;
        }
    }
}

void WorldPass::Draw(const Engine::Camera& cam, int w, int h, GLint target, int* drawCalls) {
    const Vector3 camPos = cam.ViewPose({static_cast<float>(w), static_cast<float>(h)}).position;
    // The camera's own projection, the one tap rays and screen points use too.
    const Mat4 viewProj = cam.ViewProjection({static_cast<float>(w), static_cast<float>(h)});
    drawnViewProjection_ = viewProj;
    // The shadow map keeps its depths from one frame to the next: it is drawn again only when a
    // caster moved or came or went.
    if (!kept_.shadows || list_.castersChanged()) {
        shadows_.Draw(list_, lightViewProj_, drawCalls);
        kept_.shadows = true;
    }

    // Set after the shadow map, which binds a framebuffer of its own and leaves it bound.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    glViewport(0, 0, w, h);
    const Engine::Color bg = cam.backgroundColor;
    glClearColor(bg.r, bg.g, bg.b, 1);
    glEnable(GL_DEPTH_TEST);
    // glClear obeys the depth mask, so with writing off the old depths would stay.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(lit_);
    // The lights, the light's view and the samplers' units were set with the program; the rest is
    // set again only when it changes (the program keeps its uniforms).
    if (!kept_.view || !SameMatrix(viewProj, kept_.viewProj) || !Engine::SameBits(camPos, kept_.cameraPos)) {
        glUniformMatrix4fv(u_.viewProj, 1, GL_FALSE, viewProj.m.data());
        glUniform3f(u_.cameraPos, camPos.x, camPos.y, camPos.z);
        kept_.viewProj = viewProj;
        kept_.cameraPos = camPos;
        kept_.view = true;
    }
    // Bindings are tracked within one call only, since other passes bind their own between frames;
    // uniforms stay with the program, so kept_ outlives the call.
    const GpuMesh* boundMesh = nullptr;
    GLuint boundTexture = 0;
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, shadows_.texture());
    glActiveTexture(GL_TEXTURE0);
    for (int pass = 0; pass < 2; ++pass) {
        // Opaque first, then the see-through, without writing depth.
        if (pass == 1) {
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        }
        const Instances& in = list_.litInstances[pass];
        for (const Batch& b : list_.litBatches[pass]) {
            const auto n = static_cast<GLsizei>(b.instances);
            // Sends the batch's n instances, from b.start on, to the front of each array, so the
            // shader counts them from 0.
            glUniformMatrix4fv(u_.models, n, GL_FALSE, in.models[b.start].m.data());
            glUniform4fv(u_.uvRects, n, in.uvRects[b.start].data());
            glUniform4fv(u_.colors, n, in.colors[b.start].data());
            glUniform4fv(u_.emissions, n, in.emissions[b.start].data());
            if (b.mesh != boundMesh) {
                glBindVertexArray(b.mesh->vao);
                boundMesh = b.mesh;
            }
            if (b.surface.texture != boundTexture) {
                glBindTexture(GL_TEXTURE_2D, b.surface.texture);
                boundTexture = b.surface.texture;
            }
            // Tint and shading are shared by the whole batch and often by the next one, so they
            // are sent only when they differ from the last sent, even if that was a frame ago.
            if (!kept_.surface || !Engine::SameBits(b.surface.tint, kept_.tint) ||
                !Engine::SameBits(b.surface.shading, kept_.shading)) {
                glUniform3f(u_.tint, b.surface.tint.x, b.surface.tint.y, b.surface.tint.z);
                glUniform3f(u_.surface, b.surface.shading.x, b.surface.shading.y, b.surface.shading.z);
                kept_.tint = b.surface.tint;
                kept_.shading = b.surface.shading;
                kept_.surface = true;
            }
            // `first` counts indices and GL wants bytes: an index of 36 gives an offset of 144
            // into the mesh's element buffer.
            glDrawElementsInstanced(
                GL_TRIANGLES, b.count, GL_UNSIGNED_INT,
                reinterpret_cast<void*>(static_cast<uintptr_t>(b.first) * sizeof(uint32_t)), n);
            ++*drawCalls;
        }
    }
    // Turned on again because the next frame's shadow map is drawn before this method sets the
    // mask, and needs to write depth.
    glDepthMask(GL_TRUE);

    // The vignette.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    // The shader's colour is ignored: what is there is multiplied by 1 minus its alpha, so 0.25
    // leaves three quarters of the colour. The target's own alpha is unchanged.
    glBlendFuncSeparate(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    glUseProgram(vignette_);
    const float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
    // The two factors multiply to 1: 1600 by 900 gives about 1.33 and 0.75. A height of 0 counts
    // as square, which avoids dividing by zero.
    glUniform2f(uVignetteAspect_, std::sqrt(aspect), 1.0f / std::sqrt(aspect));
    // The one triangle is drawn without vertex attributes, so an empty vertex array is bound in
    // place of the last mesh's.
    glBindVertexArray(emptyVao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ++*drawCalls;
}

}  // namespace Gles
