// The small GL device the passes share: shader programs, textures from pictures, meshes in
// buffers. It only uploads; the passes draw.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "Engine/MeshData.h"
#include "Engine/Pixmap.h"
#include "Platform/Gles/Gl.h"

namespace Gles {

// A linked program of the two shaders, or 0 with a one-line reason.
GLuint Program(const char* vertexSource, const char* fragmentSource, std::string* error);

// A picture with the smaller levels of its mipmap chain (each the 2 x 2 mean of the one before),
// made where the picture is painted rather than on the thread that draws.
struct Mipmapped {
    Engine::Pixmap picture;
    std::vector<Engine::Pixmap> smaller;
};
// `p` with its levels up to `maxLevel` (or down to 1 x 1).
Mipmapped WithMipmaps(Engine::Pixmap p, int maxLevel);

// Fills texture `t` from `p`, with mipmap levels up to `maxLevel` made here rather than by the
// driver (a software rasteriser compiles a program of its own for that the first time).
void FillTexture(GLuint t, const Engine::Pixmap& p, bool repeat, bool mipmaps, int maxLevel = 1000);
// Fills texture `t` from a picture and the levels made with it.
void FillTexture(GLuint t, const Mipmapped& p, bool repeat);
GLuint Texture(const Engine::Pixmap& p, bool repeat, bool mipmaps, int maxLevel = 1000);
// Gives texture `t` room for a width x height picture and its mipmap levels up to `maxLevel`, all
// clear, sampled as FillTexture's are; FillRegion then puts pictures into parts of it.
void AllocateTexture(GLuint t, int width, int height, bool repeat, int maxLevel);
// Puts `p` at (x, y) of texture `t`, and its smaller levels (made here, as FillTexture makes them)
// up to `maxLevel` at (x, y) halved: the same pixels as a whole picture's levels where x, y and
// p's sides divide by 2^maxLevel.
void FillRegion(GLuint t, int x, int y, const Engine::Pixmap& p, int maxLevel);

// A picture painted on a thread of its own where there are threads (the browser build has none:
// there it is painted when first needed).
std::future<Engine::Pixmap> Paint(std::function<Engine::Pixmap()> paint);
// The same, with the picture's mipmap levels up to `maxLevel` made with it.
std::future<Mipmapped> PaintMipmapped(std::function<Engine::Pixmap()> paint, int maxLevel);

struct GpuMesh {
    GLuint vao = 0, vbo = 0, ibo = 0;
    std::vector<std::pair<GLsizei, GLsizei>> submeshes;  // first index, count
};

GpuMesh Upload(const Engine::MeshData& d);
void Release(GpuMesh& g);

}  // namespace Gles
