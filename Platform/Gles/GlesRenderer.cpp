#include "Platform/Gles/GlesRenderer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "Engine/Log.h"
#include "Engine/Matrix4x4.h"
#include "Engine/Runtime.h"
#include "Engine/UiLayout.h"
#include "Platform/Gles/Art.h"
#include "Platform/Gles/Gl.h"
#include "Platform/Gles/GlyphSource.h"
#include "Platform/Gles/Meshes.h"
#include "Platform/Gles/Shaders.h"

namespace Gles {

using Engine::Color;
using Engine::Quaternion;
using Engine::Vector2;
using Engine::Vector3;

namespace {

// Column-major, as uploaded: exactly 16 floats each.
using Mat4 = Engine::Matrix4x4;

Mat4 Trs(Vector3 p, Quaternion q, Vector3 s) {
    return Mat4::TRS(p, q, s);
}

Mat4 ViewOf(Vector3 p, Quaternion q) {
    return Mat4::WorldToLocal(p, q);
}

Mat4 Ortho(float hw, float hh, float n, float f) {
    Mat4 r = Mat4::Identity();
    r.at(0, 0) = 1 / hw;
    r.at(1, 1) = 1 / hh;
    r.at(2, 2) = 2 / (f - n);
    r.at(2, 3) = -(f + n) / (f - n);
    return r;
}

GLuint Compile(GLenum type, const char* src, std::string* error) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        *error = std::string("a shader does not compile: ") + log;
        for (char& c : *error) {
            if (c == '\n') {
                c = ' ';
            }
        }
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint Program(const char* vs, const char* fs, std::string* error) {
    GLuint v = Compile(GL_VERTEX_SHADER, vs, error);
    if (!v) {
        return 0;
    }
    GLuint f = Compile(GL_FRAGMENT_SHADER, fs, error);
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        *error = std::string("a shader program does not link: ") + log;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// The next smaller mipmap level: each pixel the mean of the 2 x 2 it covers (the last row or
// column of an odd size joins the one before).
Pixmap Half(const Pixmap& p) {
    Pixmap h(std::max(1, p.width / 2), std::max(1, p.height / 2));
    for (int y = 0; y < h.height; ++y) {
        for (int x = 0; x < h.width; ++x) {
            const int x0 = std::min(2 * x, p.width - 1), x1 = std::min(2 * x + 1, p.width - 1);
            const int y0 = std::min(2 * y, p.height - 1), y1 = std::min(2 * y + 1, p.height - 1);
            const uint8_t *a = p.At(x0, y0), *b = p.At(x1, y0), *c = p.At(x0, y1), *d = p.At(x1, y1);
            uint8_t* o = h.At(x, y);
            for (int k = 0; k < 4; ++k) {
                o[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k] + 2) / 4);
            }
        }
    }
    return h;
}

// Fills texture `t` from `p`, with mipmap levels up to `maxLevel` made here rather than by the
// driver (a software rasteriser compiles a program of its own for that the first time).
void FillTexture(GLuint t, const Pixmap& p, bool repeat, bool mipmaps, int maxLevel = 1000) {
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, p.width, p.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (!mipmaps) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        return;
    }
    int level = 0;
    Pixmap m;
    const Pixmap* from = &p;
    while (level < maxLevel && (from->width > 1 || from->height > 1)) {
        m = Half(*from);
        from = &m;
        ++level;
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, m.width, m.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     m.rgba.data());
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

GLuint Texture(const Pixmap& p, bool repeat, bool mipmaps, int maxLevel = 1000) {
    GLuint t = 0;
    glGenTextures(1, &t);
    FillTexture(t, p, repeat, mipmaps, maxLevel);
    return t;
}

// Start-up pictures are painted on threads of their own where there are threads (the browser
// build has none: there they are painted when first needed).
std::future<Pixmap> Paint(std::function<Pixmap()> paint) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return std::async(std::launch::deferred, std::move(paint));
#else
    try {
        return std::async(std::launch::async, paint);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(paint));  // no thread to be had
    }
#endif
}

struct GpuMesh {
    GLuint vao = 0, vbo = 0, ibo = 0;
    std::vector<std::pair<GLsizei, GLsizei>> submeshes;  // first index, count
};

GpuMesh Upload(const MeshData& d) {
    GpuMesh g;
    glGenVertexArrays(1, &g.vao);
    glBindVertexArray(g.vao);
    glGenBuffers(1, &g.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(d.vertices.size() * sizeof(Vertex)),
                 d.vertices.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &g.ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(d.indices.size() * sizeof(uint32_t)),
                 d.indices.data(), GL_STATIC_DRAW);
    const auto stride = static_cast<GLsizei>(sizeof(Vertex));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(Vertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(Vertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, uv)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<void*>(offsetof(Vertex, color)));
    glBindVertexArray(0);
    for (size_t i = 0; i < d.submeshStarts.size(); ++i) {
        const uint32_t start = d.submeshStarts[i];
        const uint32_t end =
            i + 1 < d.submeshStarts.size() ? d.submeshStarts[i + 1] : static_cast<uint32_t>(d.indices.size());
        g.submeshes.emplace_back(static_cast<GLsizei>(start), static_cast<GLsizei>(end - start));
    }
    return g;
}

void Release(GpuMesh& g) {
    glDeleteBuffers(1, &g.vbo);
    glDeleteBuffers(1, &g.ibo);
    glDeleteVertexArrays(1, &g.vao);
    g = {};
}

struct UiVertex {
    float x, y, u, v;
    uint8_t color[4];
    float lx, ly;
    float hw, hh, radius, mode;
};

uint8_t Byte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

bool IsRightToLeft(std::string_view text) {
    for (char32_t c : DecodeUtf8(text)) {
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) {
            return true;
        }
    }
    return false;
}

// How a material's texture name draws: texture, tint, specular strength, shininess, metal.
struct Surface {
    GLuint texture = 0;
    Vector3 tint{1, 1, 1};
    Vector3 shading{0.1f, 16, 0};
    std::array<float, 4> uvRect{0, 0, 1, 1};
};

}  // namespace

struct Renderer::Impl {
    bool ready = false;
    FrameStats stats;
    // The world's view and projection of the last frame drawn, and that frame's size.
    Mat4 drawnViewProjection;
    int drawnWidth = 0, drawnHeight = 0;
    std::unique_ptr<GlyphSource> glyphs;

    GLuint lit = 0, shadow = 0, vignette = 0, ui = 0;
    struct {
        GLint models, uvRects, colors, emissions, viewProj, lightViewProj, tint, surface, cameraPos, keyDir,
            keyColor, fillDir, fillColor, sky, ground, shadowTexel, texture, shadowMap;
    } u{};
    GLint uShadowViewProj = -1, uShadowModels = -1, uVignetteAspect = -1, uUiScreen = -1, uUiIcons = -1,
          uUiGlyphs = -1;

    static constexpr int kShadowSize = 1024;
    GLuint shadowFbo = 0, shadowTex = 0;
    GLuint texFelt = 0, texWood = 0, texWhite = 0, texFaces = 0, texIcons = 0, texGlyphs = 0;
    // The pictures being painted since Init; each is put into its texture when it is first drawn
    // (the tile faces as soon as they are ready, or when a tile first shows).
    std::future<Pixmap> feltArt, woodArt, facesArt, iconsArt;
    GLuint emptyVao = 0;

    std::unordered_map<std::string, GpuMesh> meshes;
    std::unordered_map<const Engine::Renderer*, GpuMesh> ownMeshes;  // capsules fitted to their bones

    // The scene as last seen; rebuilt when objects come or the hierarchy changes.
    const Engine::Runtime* seen = nullptr;
    size_t seenObjects = 0;
    uint64_t seenVersion = 0;
    struct Drawable {
        const Engine::SceneObject* object;
        const Engine::Renderer* renderer;
        const GpuMesh* mesh;
        bool castsShadow;
    };
    std::vector<Drawable> drawables;
    // This frame's shown meshes with their transforms, worked out before any GL call.
    struct Item {
        const Drawable* drawable;
        Mat4 model;
        bool castsShadow;
    };
    std::vector<Item> items;
    // This frame's draw list, also worked out before any GL call: instanced draws of one mesh's
    // indices with one surface, and the per-instance data they take in order.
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
    std::vector<Batch> shadowBatches;
    Instances shadowInstances;
    std::vector<Batch> litBatches[2];  // opaque, then see-through
    Instances litInstances[2];
    struct Entry {
        const Item* item;
        size_t submesh;
        Surface surface;
        const Engine::Material* material;
    };
    std::vector<std::vector<Entry>> groups;  // scratch: the opaque draws by mesh and surface
    std::vector<const Engine::SceneObject*> uiRoots;
    std::vector<const Engine::TextLabel*> startAligned;  // labels of input fields
    // An input field's text label and its placeholder, whose direction an empty text takes.
    std::unordered_map<const Engine::TextLabel*, const Engine::TextLabel*> placeholders;

    // Glyph atlas: one channel, shelves filled left to right.
    static constexpr int kAtlasSize = 1024;
    struct AtlasGlyph {
        float u0, v0, u1, v1;
        int width, height, left, top;
    };
    struct GlyphKeyHash {
        size_t operator()(uint64_t k) const { return std::hash<uint64_t>()(k); }
    };
    std::unordered_map<uint64_t, AtlasGlyph, GlyphKeyHash> atlas;
    int shelfX = 0, shelfY = 0, shelfHeight = 0;
    uint64_t atlasGeneration = 0;
    std::unordered_map<const Engine::Font*, int> fontIds;
    std::vector<std::string> failedFonts;

    struct GlyphQuad {
        float x0, y0, x1, y1;  // relative to the rectangle's centre, pixels
        float u0, v0, u1, v1;
    };
    struct TextCache {
        std::string text;
        const Engine::Font* font = nullptr;
        int px = 0;
        float width = 0, height = 0;
        uint64_t generation = 0;
        int pixelSize = 0;
        int lines = 0;
        std::vector<GlyphQuad> quads;
        std::vector<DrawnText::Glyph> glyphs;  // relative to the centre
        // Where typing goes on: the end of the last line in its writing direction, relative to
        // the centre (the text cursor stands there while the label's field is edited).
        float caretX = 0, caretBaseline = 0, ascent = 0, descent = 0;
        Vector2 center{};
        bool drawn = false;
    };
    std::unordered_map<const Engine::TextLabel*, TextCache> texts;
    // The interface's objects under uiRoots, depth first, with the components drawing them asks
    // for, found once per scene change instead of looked up on every object every frame.
    struct Widget {
        const Engine::SceneObject* object;
        const Engine::RectTransform* rect;
        const Engine::Button* button;
        const Engine::Image* image;
        const Engine::TextLabel* label;
        const Engine::InputField* field;
        TextCache* text;  // the label's
        size_t end;       // one past the last object under this one
    };
    std::vector<Widget> widgets;
    std::vector<size_t> widgetRoots;  // where each of uiRoots begins in widgets
    void AddWidgets(const Engine::SceneObject& o);
    ShapedRun run;  // scratch
    std::vector<ShapedRun> words;
    std::vector<std::vector<size_t>> lineWords;
    GlyphBitmap bitmap;

    std::vector<UiVertex> uiVertices;
    GLuint uiVao = 0, uiVbo = 0, uiIbo = 0;
    size_t uiQuadCapacity = 0;
    Vector2 screen{};
    const Engine::Button* pressed = nullptr;
    const Engine::InputField* editing = nullptr;  // the focused field while its cursor shows
    bool upright = false;                         // the screen takes the layout's upright placements
    int minTextPx = 12;                           // the smallest readable text, pixels (12 CSS pixels)

    bool Init(const RendererOptions& options, std::string* error);
    void Shutdown();
    void Refresh(const Engine::Runtime& runtime);
    const GpuMesh* MeshFor(const Engine::SceneObject& o, const Engine::Renderer& r);
    Surface SurfaceOf(const Engine::Material& m) const;
    void PrepareWorld();
    void PrepareBatches();
    void TakeArt(bool needFaces);
    void DrawWorld(const Engine::Runtime& runtime, int w, int h, GLint target);
    void BuildUi(const Engine::Runtime& runtime);
    void DrawUi();
    void DrawWidget(size_t index, const Engine::ScreenRect& parent, Vector2 parentScale, float darken);
    void DrawCaret(const Engine::InputField& field, float unit, float darken);
    void Quad(const Engine::ScreenRect& r, Color c, float mode, float radius, std::array<float, 4> uv);
    int FontId(const Engine::Font* font);
    const AtlasGlyph* Glyph(int face, uint32_t glyph, int px);
    void LayOut(const Engine::TextLabel& label, TextCache& cache, float width, float height, float scale);
    bool Fits(int font, std::string_view text, int px, float width, float height, bool rtl);
};

bool Renderer::Impl::Init(const RendererOptions& options, std::string* error) {
    std::string reason;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version || !std::string_view(version).starts_with("OpenGL ES 3")) {
        // A desktop context names itself "4.5 ..."; WebGL 2 says "OpenGL ES 3.0 (WebGL 2.0)".
        if (!version || std::string_view(version).find("WebGL 2") == std::string_view::npos) {
            *error = std::string("no OpenGL ES 3 context (the driver offers ") +
                     (version ? version : "none") + ")";
            return false;
        }
    }
    glyphs = MakeFreeTypeGlyphSource(options.emojiFont);
    for (const Engine::Font* f : options.fonts) {
        if (f && !f->file.empty() && !fontIds.contains(f)) {
            const int id = glyphs->LoadFont(f->file, f->fallbackFiles, error);
            if (id < 0) {
                return false;
            }
            fontIds[f] = id;
        }
    }
    lit = Program(Shaders::kLitVertex, Shaders::kLitFragment, error);
    shadow = lit ? Program(Shaders::kShadowVertex, Shaders::kShadowFragment, error) : 0;
    vignette = shadow ? Program(Shaders::kVignetteVertex, Shaders::kVignetteFragment, error) : 0;
    ui = vignette ? Program(Shaders::kUiVertex, Shaders::kUiFragment, error) : 0;
    if (!ui) {
        return false;
    }
#define DS_UNIFORM(name) u.name = glGetUniformLocation(lit, "u" #name)
    u.models = glGetUniformLocation(lit, "uModels");
    u.uvRects = glGetUniformLocation(lit, "uUvRects");
    u.colors = glGetUniformLocation(lit, "uColors");
    u.emissions = glGetUniformLocation(lit, "uEmissions");
    u.viewProj = glGetUniformLocation(lit, "uViewProj");
    u.lightViewProj = glGetUniformLocation(lit, "uLightViewProj");
    u.tint = glGetUniformLocation(lit, "uTint");
    u.surface = glGetUniformLocation(lit, "uSurface");
    u.cameraPos = glGetUniformLocation(lit, "uCameraPos");
    u.keyDir = glGetUniformLocation(lit, "uKeyDir");
    u.keyColor = glGetUniformLocation(lit, "uKeyColor");
    u.fillDir = glGetUniformLocation(lit, "uFillDir");
    u.fillColor = glGetUniformLocation(lit, "uFillColor");
    u.sky = glGetUniformLocation(lit, "uSky");
    u.ground = glGetUniformLocation(lit, "uGround");
    u.shadowTexel = glGetUniformLocation(lit, "uShadowTexel");
    u.texture = glGetUniformLocation(lit, "uTexture");
    u.shadowMap = glGetUniformLocation(lit, "uShadowMap");
#undef DS_UNIFORM
    uShadowViewProj = glGetUniformLocation(shadow, "uLightViewProj");
    uShadowModels = glGetUniformLocation(shadow, "uModels");
    uVignetteAspect = glGetUniformLocation(vignette, "uAspect");
    uUiScreen = glGetUniformLocation(ui, "uScreen");
    uUiIcons = glGetUniformLocation(ui, "uIcons");
    uUiGlyphs = glGetUniformLocation(ui, "uGlyphs");

    // The shadow map.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGenTextures(1, &shadowTex);
    glBindTexture(GL_TEXTURE_2D, shadowTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kShadowSize, kShadowSize, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_INT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &shadowFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTex, 0);
    const GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!complete) {
        *error = "the driver cannot render the shadow map";
        return false;
    }

    // The icons (with the emoji, through a FreeType of their own), the felt and wood, and the tile
    // faces are painted while the rest of the start-up goes on.
    iconsArt = Paint([emojiFont = options.emojiFont] {
        std::unique_ptr<GlyphSource> emoji = MakeFreeTypeGlyphSource(emojiFont);
        return IconAtlas(emoji.get());
    });
    feltArt = Paint([] { return FeltTexture(256); });
    woodArt = Paint([] { return WoodTexture(256); });
    facesArt = Paint([] { return FaceAtlas(96); });
    GLuint art[4] = {};
    glGenTextures(4, art);
    texFelt = art[0];
    texWood = art[1];
    texFaces = art[2];
    texIcons = art[3];
    texWhite = Texture(WhiteTexture(), true, false);
    glGenTextures(1, &texGlyphs);
    glBindTexture(GL_TEXTURE_2D, texGlyphs);
    std::vector<uint8_t> zeros(static_cast<size_t>(kAtlasSize) * kAtlasSize, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    meshes["domino"] = Upload(DominoMesh(0.025f, 0.009f, 0.05f));
    meshes["table"] = Upload(TableMesh(0.8f));
    meshes["rack"] = Upload(RackMesh(0.62f));
    meshes["hand"] = Upload(PalmMesh());
    meshes["fingers"] = Upload(FingersMesh());
    meshes["thumb"] = Upload(ThumbMesh());
    meshes["trophy"] = Upload(TrophyMesh());
    {
        MeshData cube;
        cube = DominoMesh(0.05f, 0.05f, 0.05f);
        meshes[""] = Upload(cube);
    }

    glGenVertexArrays(1, &emptyVao);
    glGenVertexArrays(1, &uiVao);
    glBindVertexArray(uiVao);
    glGenBuffers(1, &uiVbo);
    glGenBuffers(1, &uiIbo);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
    const auto stride = static_cast<GLsizei>(sizeof(UiVertex));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(UiVertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(UiVertex, u)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<void*>(offsetof(UiVertex, color)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(UiVertex, lx)));
    glEnableVertexAttribArray(4);
    glVertexAttribPointer(4, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(UiVertex, hw)));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiIbo);
    glBindVertexArray(0);
    uiVertices.reserve(4096);
    items.reserve(128);
    ready = glGetError() == GL_NO_ERROR;
    if (!ready) {
        *error = "the driver refused the renderer's set-up";
    }
    return ready;
}

void Renderer::Impl::TakeArt(bool needFaces) {
    auto take = [](std::future<Pixmap>& art, bool need, GLuint texture, bool repeat, int maxLevel) {
        if (!art.valid() || (!need && art.wait_for(std::chrono::seconds(0)) != std::future_status::ready)) {
            return;
        }
        FillTexture(texture, art.get(), repeat, true, maxLevel);
    };
    take(feltArt, true, texFelt, true, 1000);
    take(woodArt, true, texWood, true, 1000);
    take(iconsArt, true, texIcons, false, 3);
    take(facesArt, needFaces, texFaces, false, 4);
}

void Renderer::Impl::Shutdown() {
    // Pictures still being painted are waited for and dropped.
    for (std::future<Pixmap>* art : {&feltArt, &woodArt, &facesArt, &iconsArt}) {
        if (art->valid()) {
            art->wait();
            *art = {};
        }
    }
    // A later Init starts the fonts afresh, also after an Init that failed.
    fontIds.clear();
    failedFonts.clear();
    glyphs.reset();
    if (!lit && !ui) {
        return;
    }
    for (auto& [name, m] : meshes) {
        Release(m);
    }
    for (auto& [r, m] : ownMeshes) {
        Release(m);
    }
    meshes.clear();
    ownMeshes.clear();
    const GLuint textures[] = {shadowTex, texFelt, texWood, texWhite, texFaces, texIcons, texGlyphs};
    glDeleteTextures(static_cast<GLsizei>(std::size(textures)), textures);
    glDeleteFramebuffers(1, &shadowFbo);
    glDeleteBuffers(1, &uiVbo);
    glDeleteBuffers(1, &uiIbo);
    glDeleteVertexArrays(1, &uiVao);
    glDeleteVertexArrays(1, &emptyVao);
    for (GLuint p : {lit, shadow, vignette, ui}) {
        glDeleteProgram(p);
    }
    lit = shadow = vignette = ui = 0;
    ready = false;
    drawables.clear();
    items.clear();
    shadowBatches.clear();
    litBatches[0].clear();
    litBatches[1].clear();
    uiRoots.clear();
    widgets.clear();
    widgetRoots.clear();
    texts.clear();
    seen = nullptr;
    atlas.clear();
    shelfX = shelfY = shelfHeight = 0;
    uiQuadCapacity = 0;
}

const GpuMesh* Renderer::Impl::MeshFor(const Engine::SceneObject& o, const Engine::Renderer& r) {
    if (r.mesh == "upper-arm" || r.mesh == "forearm") {
        // A capsule from the bone to its first child (the next joint), resting on the table:
        // both ends are raised along the world's up by the radius.
        auto found = ownMeshes.find(&r);
        if (found != ownMeshes.end()) {
            return &found->second;
        }
        const Engine::Transform* child = o.transform()->GetChild(0);
        const bool upper = r.mesh == "upper-arm";
        const float r0 = upper ? 0.017f : 0.0135f, r1 = upper ? 0.0135f : 0.0105f;
        const Vector3 up = Quaternion::Inverse(o.transform()->rotation()) * Vector3{0, 1, 0};
        const Vector3 to = child ? child->localPosition() : Vector3{0, 0, 0.1f};
        return &(ownMeshes[&r] = Upload(
                     CapsuleMesh(up * (upper ? 0.0f : r0), to + up * (upper ? r1 : r1 + 0.003f), r0, r1)));
    }
    auto found = meshes.find(r.mesh);
    if (found == meshes.end()) {
        Engine::Log::Warning("renderer: no mesh named \"" + r.mesh + "\"; drawn as a cube");
        meshes[r.mesh] = meshes[""];
        return &meshes[""];
    }
    return &found->second;
}

void Renderer::Impl::Refresh(const Engine::Runtime& runtime) {
    if (seen == &runtime && seenObjects == runtime.objects().size() &&
        seenVersion == runtime.hierarchyVersion()) {
        return;
    }
    if (seen != &runtime) {
        // Another scene: nothing cached for the old one's objects may be used for the new.
        for (auto& [r, m] : ownMeshes) {
            Release(m);
        }
        ownMeshes.clear();
        texts.clear();
    }
    seen = &runtime;
    seenObjects = runtime.objects().size();
    seenVersion = runtime.hierarchyVersion();
    drawables.clear();
    uiRoots.clear();
    startAligned.clear();
    placeholders.clear();
    for (const auto& o : runtime.objects()) {
        for (const Engine::Renderer* r : o->GetComponents<Engine::Renderer>()) {
            drawables.push_back({o.get(), r, MeshFor(*o, *r), r->mesh != "table"});
        }
        if (!o->transform()->parent() && o->GetComponent<Engine::RectTransform>()) {
            uiRoots.push_back(o.get());
        }
        if (const auto* field = o->GetComponent<Engine::InputField>()) {
            startAligned.push_back(field->textComponent);
            startAligned.push_back(field->placeholder);
            placeholders[field->textComponent] = field->placeholder;
        }
    }
    widgets.clear();
    widgetRoots.clear();
    for (const Engine::SceneObject* root : uiRoots) {
        widgetRoots.push_back(widgets.size());
        AddWidgets(*root);
    }
}

void Renderer::Impl::AddWidgets(const Engine::SceneObject& o) {
    const size_t at = widgets.size();
    const auto* label = o.GetComponent<Engine::TextLabel>();
    widgets.push_back({&o, o.GetComponent<Engine::RectTransform>(), o.GetComponent<Engine::Button>(),
                       o.GetComponent<Engine::Image>(), label, o.GetComponent<Engine::InputField>(),
                       label ? &texts[label] : nullptr, 0});
    for (const Engine::Transform* child : o.transform()->children()) {
        AddWidgets(*child->gameObject());
    }
    widgets[at].end = widgets.size();
}

Surface Renderer::Impl::SurfaceOf(const Engine::Material& m) const {
    Surface s;
    s.texture = texWhite;
    const std::string_view t = m.texture;
    if (t == "felt") {
        s.texture = texFelt;
        s.shading = {0.02f, 8, 0};
    } else if (t == "ivory") {
        s.tint = {0.953f, 0.925f, 0.863f};
        s.shading = {0.45f, 70, 0};
    } else if (t.starts_with("pips-") && t.size() == 8 && t[5] >= '0' && t[5] <= '6' && t[7] >= '0' &&
               t[7] <= '6') {
        s.texture = texFaces;
        s.shading = {0.45f, 70, 0};
        const int cell = FaceCell(t[5] - '0', t[7] - '0');
        const float cw = 1.0f / kFaceColumns, ch = 1.0f / kFaceRows;
        s.uvRect = {static_cast<float>(cell % kFaceColumns) * cw,
                    static_cast<float>(cell / kFaceColumns) * ch, cw, ch};
    } else if (t == "gold") {
        s.shading = {1.2f, 40, 1};
    } else if (t == "wood") {
        s.texture = texWood;
        s.uvRect = {0, 0, 4, 1};
        s.shading = {0.25f, 30, 0};
    } else {
        s.shading = {0.08f, 10, 0};  // cloth and skin: matte
    }
    return s;
}

void Renderer::Impl::PrepareWorld() {
    items.clear();
    for (const Drawable& d : drawables) {
        if (!d.renderer->enabled || d.renderer->materials.empty() || !d.object->activeInHierarchy()) {
            continue;
        }
        const Engine::Transform* t = d.object->transform();
        const Vector3 s = t->lossyScale();
        if (s.x == 0 || s.y == 0 || s.z == 0) {
            continue;  // scaled to nothing, as the trophy before a win
        }
        items.push_back({&d, Trs(t->position(), t->rotation(), s), d.castsShadow});
    }
    PrepareBatches();
}

namespace {

bool SameSurface(const Surface& a, const Surface& b) {
    return a.texture == b.texture && a.tint.x == b.tint.x && a.tint.y == b.tint.y && a.tint.z == b.tint.z &&
           a.shading.x == b.shading.x && a.shading.y == b.shading.y && a.shading.z == b.shading.z;
}

std::array<float, 4> Rgba(Color c) {
    return {c.r, c.g, c.b, c.a};
}

}  // namespace

void Renderer::Impl::PrepareBatches() {
    // Shadows: every caster of a mesh in one draw (all of its indices), in runs of kMaxInstances.
    shadowBatches.clear();
    shadowInstances.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        const GpuMesh* mesh = items[i].drawable->mesh;
        bool done = !items[i].castsShadow;
        for (size_t k = 0; k < i && !done; ++k) {
            done = items[k].castsShadow && items[k].drawable->mesh == mesh;  // drawn with that one
        }
        if (done) {
            continue;
        }
        const auto& all = mesh->submeshes;
        const GLsizei count = all.back().first + all.back().second;
        for (size_t k = i; k < items.size(); ++k) {
            if (!items[k].castsShadow || items[k].drawable->mesh != mesh) {
                continue;
            }
            if (shadowBatches.empty() || shadowBatches.back().mesh != mesh ||
                shadowBatches.back().instances == static_cast<size_t>(Shaders::kMaxInstances)) {
                shadowBatches.push_back({mesh, 0, count, {}, shadowInstances.models.size(), 0});
            }
            shadowInstances.models.push_back(items[k].model);
            ++shadowBatches.back().instances;
        }
    }

    // Lit: opaque submeshes grouped by mesh, part and surface (depth sorts them out); see-through
    // ones in the scene's order, joined only with the draw just before.
    groups.clear();
    for (int pass = 0; pass < 2; ++pass) {
        litBatches[pass].clear();
        litInstances[pass].clear();
    }
    std::vector<Entry> seeThrough;
    for (const Item& item : items) {
        const Drawable& d = *item.drawable;
        for (size_t i = 0; i < d.mesh->submeshes.size(); ++i) {
            const Engine::Material& m = d.renderer->materials[std::min(i, d.renderer->materials.size() - 1)];
            if (m.color.a <= 0) {
                continue;
            }
            const Entry e{&item, i, SurfaceOf(m), &m};
            if (m.color.a < 0.999f) {
                seeThrough.push_back(e);
                continue;
            }
            bool joined = false;
            for (auto& g : groups) {
                const Entry& f = g.front();
                if (f.item->drawable->mesh == d.mesh && f.submesh == i && SameSurface(f.surface, e.surface)) {
                    g.push_back(e);
                    joined = true;
                    break;
                }
            }
            if (!joined) {
                groups.push_back({e});
            }
        }
    }
    auto add = [this](int pass, const Entry& e, bool mayJoin) {
        std::vector<Batch>& batches = litBatches[pass];
        Instances& in = litInstances[pass];
        const GpuMesh* mesh = e.item->drawable->mesh;
        const auto [first, count] = mesh->submeshes[e.submesh];
        if (!mayJoin || batches.empty() || batches.back().mesh != mesh || batches.back().first != first ||
            !SameSurface(batches.back().surface, e.surface) ||
            batches.back().instances == static_cast<size_t>(Shaders::kMaxInstances)) {
            batches.push_back({mesh, first, count, e.surface, in.models.size(), 0});
        }
        in.models.push_back(e.item->model);
        in.uvRects.push_back(e.surface.uvRect);
        in.colors.push_back(Rgba(e.material->color));
        in.emissions.push_back(Rgba(e.material->emission));
        ++batches.back().instances;
    };
    for (const auto& g : groups) {
        for (size_t k = 0; k < g.size(); ++k) {
            add(0, g[k], k > 0);
        }
    }
    for (const Entry& e : seeThrough) {
        add(1, e, true);
    }
}

void Renderer::Impl::DrawWorld(const Engine::Runtime& runtime, int w, int h, GLint target) {
    const Engine::Camera* cam = runtime.mainCamera;
    const Vector3 camPos = cam->transform()->position();
    // The camera's own projection, the one tap rays and screen points use too.
    const Mat4 viewProj = cam->ViewProjection({static_cast<float>(w), static_cast<float>(h)});
    drawnViewProjection = viewProj;
    drawnWidth = w;
    drawnHeight = h;
    // The warm key light from above and behind player 0's left shoulder.
    const Vector3 toKey = Vector3{-0.38f, 1.0f, -0.5f}.normalized();
    const Quaternion lightRot = Quaternion::LookRotation(-toKey, Vector3{0, 0, 1});
    const Mat4 lightViewProj = Ortho(0.72f, 0.72f, 0.05f, 3.0f) * ViewOf(toKey * 1.5f, lightRot);

    // Shadow pass.
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    glViewport(0, 0, kShadowSize, kShadowSize);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.5f, 3.0f);
    glUseProgram(shadow);
    glUniformMatrix4fv(uShadowViewProj, 1, GL_FALSE, lightViewProj.m.data());
    for (const Batch& b : shadowBatches) {
        const auto n = static_cast<GLsizei>(b.instances);
        glUniformMatrix4fv(uShadowModels, n, GL_FALSE, shadowInstances.models[b.start].m.data());
        glBindVertexArray(b.mesh->vao);
        glDrawElementsInstanced(GL_TRIANGLES, b.count, GL_UNSIGNED_INT, nullptr, n);
        ++stats.drawCalls;
    }
    glDisable(GL_POLYGON_OFFSET_FILL);

    // Main pass.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    glViewport(0, 0, w, h);
    const Color bg = cam->backgroundColor;
    glClearColor(bg.r, bg.g, bg.b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(lit);
    glUniformMatrix4fv(u.viewProj, 1, GL_FALSE, viewProj.m.data());
    glUniformMatrix4fv(u.lightViewProj, 1, GL_FALSE, lightViewProj.m.data());
    glUniform3f(u.cameraPos, camPos.x, camPos.y, camPos.z);
    glUniform3f(u.keyDir, toKey.x, toKey.y, toKey.z);
    glUniform3f(u.keyColor, 1.05f, 0.97f, 0.86f);
    const Vector3 fill = Vector3{0.6f, 0.55f, 0.7f}.normalized();
    glUniform3f(u.fillDir, fill.x, fill.y, fill.z);
    glUniform3f(u.fillColor, 0.16f, 0.2f, 0.27f);
    glUniform3f(u.sky, 0.34f, 0.34f, 0.36f);
    glUniform3f(u.ground, 0.14f, 0.12f, 0.1f);
    glUniform1f(u.shadowTexel, 1.0f / kShadowSize);
    glUniform1i(u.texture, 0);
    glUniform1i(u.shadowMap, 1);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, shadowTex);
    glActiveTexture(GL_TEXTURE0);
    for (int pass = 0; pass < 2; ++pass) {
        // Opaque first, then the see-through, without writing depth.
        if (pass == 1) {
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        }
        const Instances& in = litInstances[pass];
        for (const Batch& b : litBatches[pass]) {
            const auto n = static_cast<GLsizei>(b.instances);
            glUniformMatrix4fv(u.models, n, GL_FALSE, in.models[b.start].m.data());
            glUniform4fv(u.uvRects, n, in.uvRects[b.start].data());
            glUniform4fv(u.colors, n, in.colors[b.start].data());
            glUniform4fv(u.emissions, n, in.emissions[b.start].data());
            glBindVertexArray(b.mesh->vao);
            glBindTexture(GL_TEXTURE_2D, b.surface.texture);
            glUniform3f(u.tint, b.surface.tint.x, b.surface.tint.y, b.surface.tint.z);
            glUniform3f(u.surface, b.surface.shading.x, b.surface.shading.y, b.surface.shading.z);
            glDrawElementsInstanced(
                GL_TRIANGLES, b.count, GL_UNSIGNED_INT,
                reinterpret_cast<void*>(static_cast<uintptr_t>(b.first) * sizeof(uint32_t)), n);
            ++stats.drawCalls;
        }
    }
    glDepthMask(GL_TRUE);

    // The vignette.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    glUseProgram(vignette);
    const float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
    glUniform2f(uVignetteAspect, std::sqrt(aspect), 1.0f / std::sqrt(aspect));
    glBindVertexArray(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ++stats.drawCalls;
}

int Renderer::Impl::FontId(const Engine::Font* font) {
    if (!font || font->file.empty()) {
        // The default font: the first one loaded.
        return fontIds.empty() ? -1 : fontIds.begin()->second;
    }
    auto found = fontIds.find(font);
    if (found != fontIds.end()) {
        return found->second;
    }
    std::string error;
    const int id = glyphs->LoadFont(font->file, font->fallbackFiles, &error);
    if (id < 0) {
        if (std::find(failedFonts.begin(), failedFonts.end(), font->file) == failedFonts.end()) {
            failedFonts.push_back(font->file);
            Engine::Log::Error("renderer: " + error);
        }
        return fontIds.empty() ? -1 : fontIds.begin()->second;
    }
    fontIds[font] = id;
    return id;
}

const Renderer::Impl::AtlasGlyph* Renderer::Impl::Glyph(int face, uint32_t glyph, int px) {
    const uint64_t key = (static_cast<uint64_t>(face) << 48) ^ (static_cast<uint64_t>(px) << 32) ^ glyph;
    auto found = atlas.find(key);
    if (found != atlas.end()) {
        return &found->second;
    }
    if (!glyphs->Rasterize(face, glyph, px, &bitmap)) {
        bitmap = {};
    }
    const int pad = 1;
    if (shelfX + bitmap.width + pad > kAtlasSize) {
        shelfX = 0;
        shelfY += shelfHeight + pad;
        shelfHeight = 0;
    }
    if (shelfY + bitmap.height + pad > kAtlasSize) {
        return nullptr;  // full: the caller starts the atlas afresh
    }
    AtlasGlyph g{};
    g.width = bitmap.width;
    g.height = bitmap.height;
    g.left = bitmap.left;
    g.top = bitmap.top;
    if (bitmap.width > 0 && bitmap.height > 0) {
        glBindTexture(GL_TEXTURE_2D, texGlyphs);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, shelfX, shelfY, bitmap.width, bitmap.height, GL_RED,
                        GL_UNSIGNED_BYTE, bitmap.alpha.data());
    }
    const float inv = 1.0f / kAtlasSize;
    g.u0 = static_cast<float>(shelfX) * inv;
    g.v0 = static_cast<float>(shelfY) * inv;  // the bitmap's top row
    g.u1 = static_cast<float>(shelfX + bitmap.width) * inv;
    g.v1 = static_cast<float>(shelfY + bitmap.height) * inv;
    shelfX += bitmap.width + pad;
    shelfHeight = std::max(shelfHeight, bitmap.height);
    return &(atlas[key] = g);
}

namespace {

// Splits text at spaces; the pieces keep no spaces.
template <class F>
void ForEachWord(std::string_view text, F f) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            f(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

}  // namespace

// Lines of `text` at px: whole paragraphs when they fit the width, else words filled greedily
// (right to left text fills from its right end, where it begins). Returns whether every line
// fits the width and all lines the height; lineWords and words hold the lines.
bool Renderer::Impl::Fits(int font, std::string_view text, int px, float width, float height, bool rtl) {
    words.clear();
    lineWords.clear();
    float asc = 0, desc = 0, lineHeight = 0;
    glyphs->Metrics(font, px, &asc, &desc, &lineHeight);
    ShapedRun space;
    glyphs->Shape(font, " ", px, &space);
    bool fits = true;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view para = text.substr(start, end - start);
        ShapedRun whole;
        glyphs->Shape(font, para, px, &whole);
        if (whole.width <= width) {
            words.push_back(std::move(whole));
            lineWords.push_back({words.size() - 1});
        } else {
            const size_t first = words.size();
            ForEachWord(para, [&](std::string_view w) {
                words.emplace_back();
                glyphs->Shape(font, w, px, &words.back());
            });
            const size_t last = words.size();
            std::vector<size_t> line;
            float lineWidth = 0;
            // Fill in reading order: left to right, or from the right end for right-to-left text.
            for (size_t k = 0; k < last - first; ++k) {
                const size_t i = rtl ? last - 1 - k : first + k;
                const float add = words[i].width + (line.empty() ? 0 : space.width);
                if (!line.empty() && lineWidth + add > width) {
                    if (rtl) {
                        std::reverse(line.begin(), line.end());
                    }
                    lineWords.push_back(std::move(line));
                    line.clear();
                    lineWidth = 0;
                }
                lineWidth += words[i].width + (line.empty() ? 0 : space.width);
                if (words[i].width > width) {
                    fits = false;
                }
                line.push_back(i);
            }
            if (!line.empty()) {
                if (rtl) {
                    std::reverse(line.begin(), line.end());
                }
                lineWords.push_back(std::move(line));
            }
        }
        start = end + 1;
    }
    const float total = static_cast<float>(lineWords.size() - 1) * lineHeight + (asc - desc);
    return fits && total <= height;
}

void Renderer::Impl::LayOut(const Engine::TextLabel& label, TextCache& cache, float width, float height,
                            float scale) {
    cache.quads.clear();
    cache.glyphs.clear();
    cache.caretX = cache.caretBaseline = cache.ascent = cache.descent = 0;
    const int font = FontId(label.font);
    if (font < 0 || width <= 0 || height <= 0) {
        return;
    }
    const bool start = std::find(startAligned.begin(), startAligned.end(), &label) != startAligned.end();
    const float margin = start ? std::min(width * 0.04f, 12 * scale) : 0;
    const int wanted = std::max(1, static_cast<int>(std::lround(label.fontSize * scale)));
    if (label.text.empty()) {
        // Nothing typed yet: the cursor stands at the field's start, on the side its placeholder
        // reads from.
        auto holder = placeholders.find(&label);
        const bool rtlField =
            holder != placeholders.end() && holder->second && IsRightToLeft(holder->second->text);
        float asc = 0, desc = 0, lineHeight = 0;
        glyphs->Metrics(font, wanted, &asc, &desc, &lineHeight);
        cache.ascent = asc;
        cache.descent = desc;
        cache.caretBaseline = -(asc + desc) * 0.5f;
        cache.caretX = !start ? 0 : rtlField ? width * 0.5f - margin : -width * 0.5f + margin;
        return;
    }
    const bool rtl = IsRightToLeft(label.text);
    // Shrink to fit on the lines the text has; below 70% of the size, wrap as well; shrink further
    // only when even wrapped lines overflow.
    int px = wanted;
    bool ok = false;
    ShapedRun probe;
    float widest = 0;
    {
        size_t start = 0;
        int paragraphs = 0;
        while (start <= label.text.size()) {
            size_t end = label.text.find('\n', start);
            if (end == std::string::npos) {
                end = label.text.size();
            }
            glyphs->Shape(font, std::string_view(label.text).substr(start, end - start), wanted, &probe);
            widest = std::max(widest, probe.width);
            ++paragraphs;
            start = end + 1;
        }
        (void)paragraphs;
    }
    if (widest > width) {
        px = std::max(1, static_cast<int>(std::floor(static_cast<float>(wanted) * width / widest)));
    }
    // Never below a readable size (about 2 mm) while wrapped lines still fit.
    const int floorPx = std::max(
        {6, static_cast<int>(std::lround(static_cast<float>(wanted) * 0.7f)), std::min(wanted, minTextPx)});
    if (px < floorPx) {
        px = floorPx;
    }
    for (; px >= 4; px = px > 8 ? static_cast<int>(static_cast<float>(px) * 0.92f) : px - 1) {
        if (Fits(font, label.text, px, width, height, rtl)) {
            ok = true;
            break;
        }
    }
    if (!ok) {
        px = 4;
        Fits(font, label.text, px, width, height, rtl);
    }
    float asc = 0, desc = 0, lineHeight = 0;
    glyphs->Metrics(font, px, &asc, &desc, &lineHeight);
    ShapedRun space;
    glyphs->Shape(font, " ", px, &space);
    const size_t n = lineWords.size();
    float baseline = static_cast<float>(n - 1) * lineHeight * 0.5f - (asc + desc) * 0.5f;
    cache.ascent = asc;
    cache.descent = desc;
    for (const auto& line : lineWords) {
        float lineWidth = 0;
        for (size_t k = 0; k < line.size(); ++k) {
            lineWidth += words[line[k]].width + (k ? space.width : 0);
        }
        // Centred; input fields' text from its start; wrapped right-to-left text right-aligned.
        float x = -lineWidth * 0.5f;
        if ((start || n > 1) && rtl) {
            x = width * 0.5f - margin - lineWidth;
        } else if (start) {
            x = -width * 0.5f + margin;
        }
        cache.caretX = rtl ? x : x + lineWidth;
        cache.caretBaseline = baseline;
        for (size_t k = 0; k < line.size(); ++k) {
            for (const ShapedGlyph& g : words[line[k]].glyphs) {
                const float gx = std::round(x + g.x), gy = std::round(baseline + g.y);
                cache.glyphs.push_back({g.face, g.glyph, gx, gy});
                const AtlasGlyph* a = Glyph(g.face, g.glyph, px);
                if (!a) {
                    // The atlas is full: start it afresh; every label lays itself out again.
                    atlas.clear();
                    shelfX = shelfY = shelfHeight = 0;
                    ++atlasGeneration;
                    a = Glyph(g.face, g.glyph, px);
                    if (!a) {
                        continue;
                    }
                }
                if (a->width > 0) {
                    const float x0 = gx + static_cast<float>(a->left), y1 = gy + static_cast<float>(a->top);
                    cache.quads.push_back({x0, y1 - static_cast<float>(a->height),
                                           x0 + static_cast<float>(a->width), y1, a->u0, a->v1, a->u1,
                                           a->v0});
                }
            }
            x += words[line[k]].width + space.width;
        }
        baseline -= lineHeight;
    }
    cache.pixelSize = px;
    cache.lines = static_cast<int>(n);
}

void Renderer::Impl::Quad(const Engine::ScreenRect& r, Color c, float mode, float radius,
                          std::array<float, 4> uv) {
    const uint8_t col[4] = {Byte(c.r), Byte(c.g), Byte(c.b), Byte(c.a)};
    if (col[3] == 0 || r.width <= 0 || r.height <= 0) {
        return;
    }
    // Shapes grow by a pixel so their anti-aliased edge is not cut off.
    const float grow = mode < 0.5f ? 1.0f : 0.0f;
    const float hw = r.width * 0.5f, hh = r.height * 0.5f;
    const float cx = r.x + hw, cy = r.y + hh;
    const float xs[2] = {-hw - grow, hw + grow}, ys[2] = {-hh - grow, hh + grow};
    const float us[2] = {uv[0], uv[2]}, vs[2] = {uv[1], uv[3]};
    const float rad = std::min(radius, std::min(hw, hh));
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            UiVertex v{cx + xs[i], cy + ys[j], us[i], vs[j], {col[0], col[1], col[2], col[3]}, xs[i], ys[j],
                       hw,         hh,         rad,   mode};
            uiVertices.push_back(v);
        }
    }
}

void Renderer::Impl::DrawWidget(size_t index, const Engine::ScreenRect& parent, Vector2 parentScale,
                                float darken) {
    const Widget& widget = widgets[index];
    const Engine::SceneObject& o = *widget.object;
    if (!o.activeSelf()) {
        return;
    }
    const auto* rect = widget.rect;
    Engine::ScreenRect r = parent;
    Vector2 scale = parentScale;
    if (rect && o.transform()->parent()) {
        r = Engine::UiLayout::Place(*rect, parent, parentScale, &scale, upright);
    }
    if (r.width <= 0 || r.height <= 0) {
        return;  // scaled to nothing: neither it nor its children show
    }
    // A held button looks pressed: darker and a little smaller, with everything on it.
    const auto* button = widget.button;
    if (button && button == pressed) {
        darken *= 0.78f;
        const float shrink = 0.05f;
        r = {r.x + r.width * shrink * 0.5f, r.y + r.height * shrink * 0.5f, r.width * (1 - shrink),
             r.height * (1 - shrink)};
        scale = scale * (1 - shrink);
    }
    const float unit = std::min(scale.x, scale.y);
    if (const auto* img = widget.image) {
        Color c = img->color;
        c.a *= img->alpha;
        c.r *= darken;
        c.g *= darken;
        c.b *= darken;
        if (c.a > 0) {
            if (!img->sprite) {
                Quad(r, c, 0, 0, {0, 0, 0, 0});
            } else {
                const SpriteStyle st = StyleOf(img->sprite->name);
                if (st.background) {
                    const Color bg{c.r * st.backgroundColor.r, c.g * st.backgroundColor.g,
                                   c.b * st.backgroundColor.b, c.a * st.backgroundColor.a};
                    Quad(r, bg, 0, st.radius * unit, {0, 0, 0, 0});
                }
                if (st.icon >= 0) {
                    const float side = std::min(r.width, r.height) * st.iconSize;
                    const Engine::ScreenRect ir{r.x + (r.width - side) * 0.5f, r.y + (r.height - side) * 0.5f,
                                                side, side};
                    const float cu = 1.0f / kIconColumns, cv = 1.0f / kIconRows;
                    const float u0 = static_cast<float>(st.icon % kIconColumns) * cu;
                    const float v0 = static_cast<float>(st.icon / kIconColumns) * cv;
                    Quad(ir, c, 1, 0, {u0, v0, u0 + cu, v0 + cv});
                }
            }
        }
    }
    if (const auto* label = widget.label) {
        TextCache& cache = *widget.text;
        if (cache.text != label->text || cache.font != label->font || cache.width != r.width ||
            cache.height != r.height || cache.px != static_cast<int>(label->fontSize * unit * 64) ||
            cache.generation != atlasGeneration) {
            cache.text = label->text;
            cache.font = label->font;
            cache.width = r.width;
            cache.height = r.height;
            cache.px = static_cast<int>(label->fontSize * unit * 64);
            LayOut(*label, cache, r.width, r.height, unit);
            cache.generation = atlasGeneration;
        }
        cache.center = r.center();
        cache.drawn = true;
        Color c = label->color;
        c.r *= darken;
        c.g *= darken;
        c.b *= darken;
        const Vector2 ctr = r.center();
        // Light text gets a soft dark shadow, so it reads over the felt as well as on a panel.
        if (0.3f * c.r + 0.59f * c.g + 0.11f * c.b > 0.6f && c.a > 0) {
            const float off = std::max(1.0f, std::round(unit * 1.5f));
            const Color shade{0, 0, 0, c.a * 0.45f};
            for (const GlyphQuad& q : cache.quads) {
                Quad({ctr.x + q.x0 + off, ctr.y + q.y0 - off, q.x1 - q.x0, q.y1 - q.y0}, shade, 2, 0,
                     {q.u0, q.v0, q.u1, q.v1});
            }
        }
        for (const GlyphQuad& q : cache.quads) {
            Quad({ctr.x + q.x0, ctr.y + q.y0, q.x1 - q.x0, q.y1 - q.y0}, c, 2, 0, {q.u0, q.v0, q.u1, q.v1});
        }
    }
    for (size_t child = index + 1; child < widget.end; child = widgets[child].end) {
        DrawWidget(child, r, scale, darken);
    }
    if (editing) {
        if (const auto* field = widget.field; field == editing) {
            DrawCaret(*field, unit, darken);
        }
    }
}

void Renderer::Impl::DrawCaret(const Engine::InputField& field, float unit, float darken) {
    const Engine::TextLabel* label = field.textComponent;
    auto found = label ? texts.find(label) : texts.end();
    if (found == texts.end() || !found->second.drawn) {
        return;
    }
    const TextCache& t = found->second;
    // A bar of the text's colour from the descent to the ascent of its line, at least a pixel wide.
    const float w = std::max(1.0f, std::round(2 * unit));
    const float x = std::round(t.center.x + t.caretX - w * 0.5f);
    const float y0 = t.center.y + t.caretBaseline + t.descent, y1 = t.center.y + t.caretBaseline + t.ascent;
    Color c = label->color;
    c.r *= darken;
    c.g *= darken;
    c.b *= darken;
    Quad({x, y0, w, y1 - y0}, c, 0, 0, {0, 0, 0, 0});
}

void Renderer::Impl::BuildUi(const Engine::Runtime& runtime) {
    uiVertices.clear();
    for (auto& [label, cache] : texts) {
        cache.drawn = false;
    }
    pressed = nullptr;
    editing = runtime.ui().CaretShown(runtime.time()) ? runtime.ui().focused() : nullptr;
    if (runtime.input().GetPointer()) {
        pressed = Engine::UiLayout::ButtonAt(runtime, runtime.input().pointerPosition());
    }
    const float px = Engine::UiLayout::Scale(screen, runtime.screenDensity);
    upright = Engine::UiLayout::Upright(screen, runtime.screenDensity);
    minTextPx = static_cast<int>(std::lround(12 * std::max(runtime.screenDensity, 0.5f)));
    for (size_t root : widgetRoots) {
        DrawWidget(root, {0, 0, screen.x, screen.y}, {px, px}, 1.0f);
    }
}

void Renderer::Impl::DrawUi() {
    if (uiVertices.empty()) {
        return;
    }
    const size_t quads = uiVertices.size() / 4;
    glBindVertexArray(uiVao);
    if (quads > uiQuadCapacity) {
        uiQuadCapacity = std::max(quads, uiQuadCapacity * 2);
        std::vector<uint32_t> idx;
        idx.reserve(uiQuadCapacity * 6);
        for (uint32_t q = 0; q < uiQuadCapacity; ++q) {
            const uint32_t b = q * 4;
            idx.insert(idx.end(), {b, b + 1, b + 3, b, b + 3, b + 2});
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiIbo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * sizeof(uint32_t)),
                     idx.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uiQuadCapacity * 4 * sizeof(UiVertex)), nullptr,
                     GL_DYNAMIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(uiVertices.size() * sizeof(UiVertex)),
                    uiVertices.data());
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(ui);
    glUniform2f(uUiScreen, screen.x, screen.y);
    glUniform1i(uUiIcons, 0);
    glUniform1i(uUiGlyphs, 1);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texGlyphs);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texIcons);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(quads * 6), GL_UNSIGNED_INT, nullptr);
    ++stats.drawCalls;
    glBindVertexArray(0);
}

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}

Renderer::~Renderer() = default;

bool Renderer::Init(const RendererOptions& options, std::string* error) {
    std::string ignored;
    if (!error) {
        error = &ignored;
    }
    if (impl_->ready) {
        return true;
    }
    return impl_->Init(options, error);
}

bool Renderer::LoadFonts(const std::vector<const Engine::Font*>& fonts, std::string* error) {
    std::string ignored;
    if (!error) {
        error = &ignored;
    }
    Impl& im = *impl_;
    if (!im.glyphs) {
        *error = "the renderer is not started";
        return false;
    }
    for (const Engine::Font* f : fonts) {
        if (f && !f->file.empty() && !im.fontIds.contains(f)) {
            const int id = im.glyphs->LoadFont(f->file, f->fallbackFiles, error);
            if (id < 0) {
                return false;
            }
            im.fontIds[f] = id;
        }
    }
    return true;
}

void Renderer::Draw(const Engine::Runtime& runtime, int widthPx, int heightPx) {
    const auto start = std::chrono::steady_clock::now();
    Impl& im = *impl_;
    im.stats.drawCalls = 0;
    GLint target = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
    if (!im.ready || widthPx <= 0 || heightPx <= 0) {
        glViewport(0, 0, std::max(0, widthPx), std::max(0, heightPx));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // Our own work before the first drawing call, timed apart from the GL query above (which
    // may wait for the driver).
    const auto prepareStart = std::chrono::steady_clock::now();
    im.screen = {static_cast<float>(widthPx), static_cast<float>(heightPx)};
    im.Refresh(runtime);
    const bool world = runtime.mainCamera && runtime.mainCamera->gameObject()->activeInHierarchy();
    if (world) {
        im.PrepareWorld();
    }
    im.BuildUi(runtime);
    // Whether a tile face is drawn matters only while its picture is still being painted.
    bool faces = false;
    if (im.facesArt.valid()) {
        for (const auto& batches : im.litBatches) {
            for (const Impl::Batch& b : batches) {
                faces = faces || b.surface.texture == im.texFaces;
            }
        }
    }
    im.stats.prepareMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - prepareStart).count();
    im.TakeArt(world && faces);
    im.drawnWidth = im.drawnHeight = 0;
    if (world) {
        im.DrawWorld(runtime, widthPx, heightPx, target);
    } else {
        glViewport(0, 0, widthPx, heightPx);
        glClearColor(0.05f, 0.05f, 0.05f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    im.DrawUi();
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_BLEND);
    im.stats.submitMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

FrameStats Renderer::stats() const {
    return impl_->stats;
}

bool Renderer::LastWorldView(DrawnView* out) const {
    const Impl& im = *impl_;
    if (im.drawnWidth <= 0 || im.drawnHeight <= 0) {
        return false;
    }
    out->viewProjection = im.drawnViewProjection.m;
    out->width = im.drawnWidth;
    out->height = im.drawnHeight;
    return true;
}

bool Renderer::TextOf(const Engine::TextLabel* label, DrawnText* out) const {
    auto found = impl_->texts.find(label);
    if (found == impl_->texts.end() || !found->second.drawn) {
        return false;
    }
    const Impl::TextCache& c = found->second;
    out->pixelSize = c.pixelSize;
    out->lines = c.lines;
    out->glyphs = c.glyphs;
    out->inkLeft = out->inkBottom = out->inkRight = out->inkTop = 0;
    for (size_t i = 0; i < c.quads.size(); ++i) {
        const Impl::GlyphQuad& q = c.quads[i];
        out->inkLeft = i ? std::min(out->inkLeft, q.x0) : q.x0;
        out->inkBottom = i ? std::min(out->inkBottom, q.y0) : q.y0;
        out->inkRight = i ? std::max(out->inkRight, q.x1) : q.x1;
        out->inkTop = i ? std::max(out->inkTop, q.y1) : q.y1;
    }
    if (!c.quads.empty()) {
        out->inkLeft += c.center.x;
        out->inkRight += c.center.x;
        out->inkBottom += c.center.y;
        out->inkTop += c.center.y;
    }
    for (DrawnText::Glyph& g : out->glyphs) {
        g.x += c.center.x;
        g.y += c.center.y;
    }
    return true;
}

void Renderer::Shutdown() {
    impl_->Shutdown();
}

}  // namespace Gles
