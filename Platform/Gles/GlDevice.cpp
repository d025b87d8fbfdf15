/*
 * Makes shader programs, textures and meshes in GL, and keeps the slow picture work apart from the
 * GL calls. PaintMipmapped and Paint run a painter, on a thread of its own where possible, and
 * hand back a future holding pixels only. FillTexture and FillRegion then upload such pixels on
 * the thread that has the GL context, FillRegion into storage that must already exist, as
 * AllocateTexture makes it. Half makes each smaller level, whether ahead of time in WithMipmaps or
 * during an upload. The texture functions leave their texture bound.
 */
#include "Platform/Gles/GlDevice.h"

#include <algorithm>
#include <cstddef>
#include <system_error>

namespace Gles {

namespace {

// Returns 0 and fills error on failure, with the log cut to the buffer's size and its line breaks
// turned into spaces. On success error is left as it was.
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

// The next smaller mipmap level: each pixel the mean of the 2 x 2 it covers (the last row or
// column of an odd size joins the one before).
Engine::Pixmap Half(const Engine::Pixmap& p) {
    Engine::Pixmap h(std::max(1, p.width / 2), std::max(1, p.height / 2));
    for (int y = 0; y < h.height; ++y) {
        for (int x = 0; x < h.width; ++x) {
            // The clamps matter when a side is 1 pixel long: both samples then fall on pixel 0, so
            // a 1 x 4 picture still halves to 1 x 2.
            const int x0 = std::min(2 * x, p.width - 1), x1 = std::min(2 * x + 1, p.width - 1);
            const int y0 = std::min(2 * y, p.height - 1), y1 = std::min(2 * y + 1, p.height - 1);
            const uint8_t *a = p.At(x0, y0), *b = p.At(x1, y0), *c = p.At(x0, y1), *d = p.At(x1, y1);
            uint8_t* o = h.At(x, y);
            for (int k = 0; k < 4; ++k) {
                // Adding 2 rounds to the nearest value: 10, 10, 11, 11 gives 44 / 4 = 11, where 42
                // / 4 would give 10. The sum is an int, so it doesn't wrap at 255.
                o[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k] + 2) / 4);
            }
        }
    }
    return h;
}

}  // namespace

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
    // Attached shaders are only marked for deletion and go when the program does, so this can come
    // before the link check and serve both outcomes.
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

Mipmapped WithMipmaps(Engine::Pixmap p, int maxLevel) {
    Mipmapped m{std::move(p), {}};
    const Engine::Pixmap* from = &m.picture;
    // An 8 x 2 picture with maxLevel 5 gets 4 x 1, 2 x 1 and 1 x 1, then stops.
    while (static_cast<int>(m.smaller.size()) < maxLevel && (from->width > 1 || from->height > 1)) {
        // Half has finished reading before push_back can reallocate smaller; the pointer must be
        // taken again afterwards.
        m.smaller.push_back(Half(*from));
        from = &m.smaller.back();
    }
    return m;
}

namespace {

void Sampling(bool repeat, bool mipmaps, int maxLevel) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (!mipmaps) {
        // GL's default filter expects mipmaps, and a texture with level 0 alone would be
        // incomplete under it.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        return;
    }
    // This must be the last level really uploaded: if GL looks for levels that aren't there, the
    // texture is incomplete and samples as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, maxLevel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

void Level(int level, const Engine::Pixmap& p) {
    glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, p.width, p.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 p.rgba.data());
}

}  // namespace

void FillTexture(GLuint t, const Engine::Pixmap& p, bool repeat, bool mipmaps, int maxLevel) {
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    Level(0, p);
    if (!mipmaps) {
        Sampling(repeat, false, 0);
        return;
    }
    int level = 0;
    Engine::Pixmap m;
    const Engine::Pixmap* from = &p;
    while (level < maxLevel && (from->width > 1 || from->height > 1)) {
        // From the second round on, from points at m itself; Half builds its result apart before
        // the assignment replaces what it read.
        m = Half(*from);
        from = &m;
        Level(++level, m);
    }
    // level can end below maxLevel: a 4 x 4 picture with maxLevel 5 stops at level 2, the 1 x 1
    // one.
    Sampling(repeat, true, level);
}

void FillTexture(GLuint t, const Mipmapped& p, bool repeat) {
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    Level(0, p.picture);
    for (size_t i = 0; i < p.smaller.size(); ++i) {
        Level(static_cast<int>(i) + 1, p.smaller[i]);
    }
    Sampling(repeat, true, static_cast<int>(p.smaller.size()));
}

void AllocateTexture(GLuint t, int width, int height, bool repeat, int maxLevel) {
    glBindTexture(GL_TEXTURE_2D, t);
    int level = 0;
    // Sides halve by the same rule as in Half, so 8 x 4 with maxLevel 2 reserves 8 x 4, 4 x 2 and
    // 2 x 1.
    for (int w = width, h = height;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (level == maxLevel || (w == 1 && h == 1)) {
            break;
        }
        ++level;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, level > 0 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
}

// x and y should be multiples of 2 to the power of maxLevel, or the shifts drop a remainder and
// the smaller levels land off their place. A 192-pixel square at x 384 with maxLevel 3 goes to
// 384, 192, 96 and 48, with widths 192, 96, 48 and 24.
void FillRegion(GLuint t, int x, int y, const Engine::Pixmap& p, int maxLevel) {
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    Engine::Pixmap m;
    const Engine::Pixmap* from = &p;
    for (int level = 0;; ++level) {
        glTexSubImage2D(GL_TEXTURE_2D, level, x >> level, y >> level, from->width, from->height, GL_RGBA,
                        GL_UNSIGNED_BYTE, from->rgba.data());
        if (level == maxLevel || (from->width == 1 && from->height == 1)) {
            break;
        }
        m = Half(*from);
        from = &m;
    }
}

// The caller owns the returned name and has to delete it.
GLuint Texture(const Engine::Pixmap& p, bool repeat, bool mipmaps, int maxLevel) {
    GLuint t = 0;
    glGenTextures(1, &t);
    FillTexture(t, p, repeat, mipmaps, maxLevel);
    return t;
}

namespace {

// Runs `work` on a thread of its own where there are threads (the browser build has none: there it
// runs when its result is first asked for).
template <class T>
std::future<T> OnAThread(std::function<T()> work) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return std::async(std::launch::deferred, std::move(work));
#else
    try {
        // work is copied, not moved, so that it is still whole for the fallback if the thread
        // can't start. What work itself throws isn't caught here; it comes out of the future's
        // get().
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));  // no thread to be had
    }
#endif
}

}  // namespace

std::future<Mipmapped> PaintMipmapped(std::function<Engine::Pixmap()> paint, int maxLevel) {
    // The halving runs with the painting, leaving only uploads for the GL thread. Whatever paint
    // refers to must live until it has run.
    return OnAThread<Mipmapped>(
        [paint = std::move(paint), maxLevel] { return WithMipmaps(paint(), maxLevel); });
}

std::future<Engine::Pixmap> Paint(std::function<Engine::Pixmap()> paint) {
    return OnAThread<Engine::Pixmap>(std::move(paint));
}

GpuMesh Upload(const Engine::MeshData& d) {
    GpuMesh g;
    glGenVertexArrays(1, &g.vao);
    glBindVertexArray(g.vao);
    glGenBuffers(1, &g.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(d.vertices.size() * sizeof(Engine::Vertex)),
                 d.vertices.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &g.ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(d.indices.size() * sizeof(uint32_t)),
                 d.indices.data(), GL_STATIC_DRAW);
    const auto stride = static_cast<GLsizei>(sizeof(Engine::Vertex));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(Engine::Vertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(Engine::Vertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(Engine::Vertex, uv)));
    glEnableVertexAttribArray(3);
    // GL_TRUE scales the colour bytes to 0..1, so 255 reaches the shader as 1.0.
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<void*>(offsetof(Engine::Vertex, color)));
    // The vertex array remembers the index buffer bound while it was, so it is unbound before
    // other code can bind another one into it.
    glBindVertexArray(0);
    for (size_t i = 0; i < d.submeshStarts.size(); ++i) {
        const uint32_t start = d.submeshStarts[i];
        // A submesh ends where the next starts, the last at the end of the indices: starts 0 and
        // 36 with 50 indices give (0, 36) and (36, 14). Starts must not descend, as the difference
        // is unsigned. DrawList takes the last pair's sum as the mesh's whole index count.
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
    // Drops the freed names, which GL may hand out again for new objects.
    g = {};
}

}  // namespace Gles
