#include "Platform/Sdl/SdlWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <GLES3/gl3.h>
#include <SDL.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Platform::Sdl {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The leak check runs at exit, after SDL has unloaded the GL driver, and cannot name the driver's
// own leaks then. Keeping every loaded library mapped lets it name them, so that the suppressions
// file can list them by library.
void KeepLibrariesLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && info->dlpi_name[0]) {
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}
#else
void KeepLibrariesLoaded() {}
#endif

// A rasteriser that runs on the CPU (Mesa's llvmpipe and softpipe, SwiftShader): there
// multisampling keeps every sample in memory and shades them all, four times the memory and much
// of the frame time of the window for a smoothing the player barely sees.
bool IsSoftwareRasteriser(const char* renderer) {
    if (!renderer) {
        return false;
    }
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "SwiftShader", "Software Rasterizer"}) {
        if (std::strstr(renderer, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

Window::~Window() {
    Close();
}

bool Window::Open(const WindowOptions& options, std::string* error) {
    fixedDensity_ = options.density;
    // On X11, SDL asks EGL for OpenGL ES contexts; Mesa offers them there without any GPU.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    // A window that has lost the focus keeps running and drawing; minimising pauses it.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
#if defined(__linux__) && !defined(__ANDROID__)
    // Without a display server SDL would fall back to drawing off screen, where no player sees
    // the game (and Wayland's client library complains on stderr while SDL looks for one).
    if (!asked && !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY")) {
        *error = "no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return false;
    }
#endif
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            *error = std::string("no display to open a window on (") + SDL_GetError() + ")";
            return false;
        }
        ownsVideo_ = true;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!asked && driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        *error = std::string("no display to open a window on (only SDL's ") + driver +
                 " video driver is available)";
        Close();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // First a hidden window without multisampling, which tells which rasteriser draws. On a GPU
    // it gives way to a window with 4 samples (or none, where the driver refuses them); with a
    // software rasteriser it is shown as it is.
    bool software = false;
    for (int samples : {-1, 4, 0}) {
        if (samples >= 0 && software) {
            break;
        }
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, std::max(samples, 0));
        window_ =
            SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             options.width, options.height, flags | (samples < 0 ? SDL_WINDOW_HIDDEN : 0));
        if (!window_) {
            continue;
        }
        context_ = SDL_GL_CreateContext(window_);
        if (context_ && samples < 0) {
            software = SDL_GL_MakeCurrent(window_, context_) == 0 &&
                       IsSoftwareRasteriser(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
            if (software) {
                SDL_ShowWindow(window_);
                samples_ = 0;
                break;
            }
        } else if (context_) {
            samples_ = samples;
            break;
        }
        KeepLibrariesLoaded();  // destroying the window unloads the GL driver
        if (context_) {
            SDL_GL_DeleteContext(context_);
            context_ = nullptr;
        }
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    if (!window_) {
        *error = std::string("no OpenGL ES 3.0 context (") + SDL_GetError() + ")";
        Close();
        return false;
    }
    if (SDL_GL_MakeCurrent(window_, context_) != 0) {
        *error = std::string("no OpenGL ES 3.0 context (") + SDL_GetError() + ")";
        Close();
        return false;
    }
    // The driver may hand out another API than asked for; only OpenGL ES 3 will do.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version || std::strncmp(version, "OpenGL ES 3", 11) != 0) {
        *error =
            std::string("no OpenGL ES 3.0 context (the driver offers ") + (version ? version : "none") + ")";
        Close();
        return false;
    }
    SDL_GL_SetSwapInterval(1);
    UpdateSize();
    return true;
}

void Window::Close() {
    if (window_ || context_ || ownsVideo_) {
        KeepLibrariesLoaded();
    }
    if (context_) {
        SDL_GL_DeleteContext(context_);
        context_ = nullptr;
    }
    if (window_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    if (ownsVideo_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        ownsVideo_ = false;
    }
}

void Window::UpdateSize() {
    if (!window_) {
        return;
    }
    SDL_GL_GetDrawableSize(window_, &widthPx_, &heightPx_);
    SDL_GetWindowSize(window_, &widthPt_, &heightPt_);
    if (fixedDensity_ > 0) {
        density_ = fixedDensity_;
        return;
    }
    // A system that scales the window's points (a high-DPI display on macOS or Wayland) says so in
    // the drawable's size; elsewhere the display's DPI tells, 96 being one CSS pixel a pixel. Taken
    // in quarter steps, so a display that reports 100 or 110 DPI keeps whole pixels.
    const float scaled = widthPt_ > 0 ? static_cast<float>(widthPx_) / static_cast<float>(widthPt_) : 1.0f;
    if (scaled > 1.05f) {
        density_ = scaled;
        return;
    }
    float ddpi = 0;
    const int display = SDL_GetWindowDisplayIndex(window_);
    density_ = 1;
    if (display >= 0 && SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) == 0 && ddpi > 0) {
        density_ = std::clamp(std::round(ddpi / 96.0f * 4) / 4, 1.0f, 4.0f);
    }
}

double Window::refreshRate() const {
    SDL_DisplayMode mode;
    if (window_ && SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0) {
        return mode.refresh_rate;
    }
    return 60;
}

std::string Window::glVersion() const {
    const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return v ? v : "";
}

Engine::Vector2 Window::ToScreen(float x, float y) const {
    const float sx = widthPt_ > 0 ? static_cast<float>(widthPx_) / static_cast<float>(widthPt_) : 1.0f;
    const float sy = heightPt_ > 0 ? static_cast<float>(heightPx_) / static_cast<float>(heightPt_) : 1.0f;
    return {x * sx, static_cast<float>(heightPx_) - y * sy};
}

Engine::Vector2 Window::ToWindow(Engine::Vector2 screen) const {
    const float sx = widthPx_ > 0 ? static_cast<float>(widthPt_) / static_cast<float>(widthPx_) : 1.0f;
    const float sy = heightPx_ > 0 ? static_cast<float>(heightPt_) / static_cast<float>(heightPx_) : 1.0f;
    return {screen.x * sx, (static_cast<float>(heightPx_) - screen.y) * sy};
}

void Window::Swap() {
    if (window_) {
        SDL_GL_SwapWindow(window_);
    }
}

std::vector<unsigned char> Window::ReadPixels() const {
    const size_t row = static_cast<size_t>(widthPx_) * 4;
    std::vector<unsigned char> pixels(row * static_cast<size_t>(heightPx_));
    if (pixels.empty()) {
        return pixels;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, widthPx_, heightPx_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // OpenGL counts rows from the bottom; images from the top.
    std::vector<unsigned char> tmp(row);
    for (int y = 0; y < heightPx_ / 2; ++y) {
        unsigned char* a = pixels.data() + static_cast<size_t>(y) * row;
        unsigned char* b = pixels.data() + static_cast<size_t>(heightPx_ - 1 - y) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    // The back buffer's alpha is whatever blending left; a screenshot is opaque.
    for (size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = 255;
    }
    return pixels;
}

bool WritePng(const std::string& path, const std::vector<unsigned char>& rgba, int width, int height,
              std::string* error) {
    if (width <= 0 || height <= 0 ||
        rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        *error = "nothing to write";
        return false;
    }
    if (!stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace Platform::Sdl
