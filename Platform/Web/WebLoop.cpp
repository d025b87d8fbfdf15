/*
 * Runs the game in a browser page: input callbacks queue presses and releases in the runtime, and
 * the animation frame callback advances and draws it. CreateContext comes first, since it makes
 * the WebGL context current and measures the canvas; Start then registers callbacks that hold a
 * pointer to the loop, so the loop has to outlive them. Drawing is on demand: callbacks set
 * dirty_, and Frame leaves early when neither that nor motion, a held pointer, posted work or a
 * due wait asks for a picture.
 */
#include "Platform/Web/WebLoop.h"

#include <algorithm>
#include <cmath>

#include <emscripten.h>
#include <emscripten/em_js.h>
#include <emscripten/html5.h>
#include <emscripten/html5_webgl.h>

#include "Engine/Log.h"
#include "Engine/UiLayout.h"
#include "Engine/Widgets.h"
#include "Platform/Web/WebPage.h"

// Asks the page to store the settings folder (the page's dsPersist; nothing when it has none).
// clang-format off
EM_JS(void, ds_js_persist, (), {
    if (typeof window.dsPersist === "function") window.dsPersist();
});
// clang-format on

namespace Platform::Web {

namespace {
constexpr const char* kCanvas = "#canvas";
}

// The browser's event callbacks, as plain functions with the loop as their user data.
struct WebCallbacks {
    // Serves all four touch events. touch_ holds the primary finger's identifier, or -1 for none,
    // and other fingers are ignored while it is down. Moves queue nothing; they are taken and ask
    // for a frame.
    static EM_BOOL Touch(int type, const EmscriptenTouchEvent* e, void* data) {
        auto* loop = static_cast<WebLoop*>(data);
        for (int i = 0; i < e->numTouches; ++i) {
            const EmscriptenTouchPoint& t = e->touches[i];
            // The list also holds fingers that this event is not about. Without the test, lifting
            // a second finger would end the primary one's press.
            if (!t.isChanged) {
                continue;
            }
            const Engine::Vector2 p = loop->ToScreen(t.targetX, t.targetY);
            if (type == EMSCRIPTEN_EVENT_TOUCHSTART && loop->touch_ < 0) {
                // The first finger down is the primary pointer until it lifts.
                loop->touch_ = t.identifier;
                loop->runtime_.QueuePointerDown(p);
            } else if ((type == EMSCRIPTEN_EVENT_TOUCHEND || type == EMSCRIPTEN_EVENT_TOUCHCANCEL) &&
                       t.identifier == loop->touch_) {
                loop->touch_ = -1;
                loop->runtime_.QueuePointerUp(p);
                if (loop->onRelease) {
                    loop->onRelease();
                }
            }
        }
        loop->dirty_ = true;
        // Taken here: no scrolling, no zoom and no copied mouse events on a phone.
        return EM_TRUE;
    }

    static EM_BOOL Mouse(int type, const EmscriptenMouseEvent* e, void* data) {
        auto* loop = static_cast<WebLoop*>(data);
        if (e->button != 0) {
            return EM_FALSE;
        }
        // The canvas fills the page from its top left corner, so page coordinates are the canvas's.
        const Engine::Vector2 p = loop->ToScreen(e->clientX, e->clientY);
        // A mouse press is ignored while a finger is down, so there is one pointer at a time.
        if (type == EMSCRIPTEN_EVENT_MOUSEDOWN && !loop->mouseHeld_ && loop->touch_ < 0) {
            loop->mouseHeld_ = true;
            loop->runtime_.QueuePointerDown(p);
        } else if (type == EMSCRIPTEN_EVENT_MOUSEUP && loop->mouseHeld_) {
            // Releases are heard on the whole window, so only one that ends a press begun on the
            // canvas counts.
            loop->mouseHeld_ = false;
            loop->runtime_.QueuePointerUp(p);
            if (loop->onRelease) {
                loop->onRelease();
            }
        }
        loop->dirty_ = true;
        return EM_FALSE;
    }

    static EM_BOOL Visibility(int, const EmscriptenVisibilityChangeEvent* e, void* data) {
        auto* loop = static_cast<WebLoop*>(data);
        if (e->hidden != loop->hidden_) {
            loop->hidden_ = e->hidden;
            loop->runtime_.Pause(loop->hidden_);
            loop->lastMs_ = -1;  // the time away is no frame step
            loop->dirty_ = true;
        }
        return EM_FALSE;
    }

    static EM_BOOL Resize(int, const EmscriptenUiEvent*, void* data) {
        static_cast<WebLoop*>(data)->dirty_ = true;
        return EM_FALSE;
    }

    static const char* BeforeUnload(int, const void*, void* data) {
        static_cast<WebLoop*>(data)->runtime_.Quit();
        return nullptr;  // no question to the player
    }
};

WebLoop::WebLoop(Engine::Runtime& runtime, WebLoopOptions options) : runtime_(runtime), options_(options) {}

WebLoop::~WebLoop() {
    if (context_ > 0) {
        emscripten_webgl_destroy_context(static_cast<EMSCRIPTEN_WEBGL_CONTEXT_HANDLE>(context_));
    }
}

bool WebLoop::CreateContext(std::string* error) {
    EmscriptenWebGLContextAttributes attrs;
    emscripten_webgl_init_context_attributes(&attrs);
    attrs.majorVersion = 2;
    attrs.minorVersion = 0;
    // Makes the canvas opaque, so alpha left by the drawing does not let the page show through.
    attrs.alpha = EM_FALSE;
    attrs.depth = EM_TRUE;
    attrs.stencil = EM_FALSE;
    attrs.antialias = EM_FALSE;
    attrs.premultipliedAlpha = EM_FALSE;
    attrs.powerPreference = EM_WEBGL_POWER_PREFERENCE_DEFAULT;
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE ctx = emscripten_webgl_create_context(kCanvas, &attrs);
    // Emscripten reports failure as zero or a negative code, which goes into the message.
    if (ctx <= 0) {
        if (error) {
            *error =
                "this browser offers no WebGL 2 on the page's canvas (error " + std::to_string(ctx) + ")";
        }
        return false;
    }
    context_ = static_cast<intptr_t>(ctx);
    emscripten_webgl_make_context_current(ctx);
    UpdateSize();
    return true;
}

void WebLoop::Start() {
    // Taps reach the interface's buttons and fields, as in the window.
    runtime_.ui().SetEnabled(true);
    emscripten_set_touchstart_callback(kCanvas, this, EM_TRUE, WebCallbacks::Touch);
    emscripten_set_touchend_callback(kCanvas, this, EM_TRUE, WebCallbacks::Touch);
    emscripten_set_touchcancel_callback(kCanvas, this, EM_TRUE, WebCallbacks::Touch);
    emscripten_set_touchmove_callback(kCanvas, this, EM_TRUE, WebCallbacks::Touch);
    emscripten_set_mousedown_callback(kCanvas, this, EM_TRUE, WebCallbacks::Mouse);
    // A release outside the canvas still ends the press.
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, WebCallbacks::Mouse);
    emscripten_set_visibilitychange_callback(this, EM_TRUE, WebCallbacks::Visibility);
    emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, WebCallbacks::Resize);
    emscripten_set_beforeunload_callback(this, WebCallbacks::BeforeUnload);
    emscripten_request_animation_frame_loop(&WebLoop::OnAnimationFrame, this);
}

int WebLoop::OnAnimationFrame(double nowMs, void* self) {
    static_cast<WebLoop*>(self)->Frame(nowMs);
    return EM_TRUE;  // the browser calls again at its next frame
}

bool WebLoop::NeedsFrame() const {
    if (options_.continuous || dirty_ || mouseHeld_ || touch_ >= 0 || runtime_.IsShowingMotion() ||
        runtime_.HasPosted()) {
        return true;
    }
    const double next = runtime_.scheduler().NextWakeTime();
    // A wake time that is not finite counts as nothing waiting. The small margin lets a wait that
    // rounding leaves just ahead of the clock count as due.
    return std::isfinite(next) && next <= runtime_.time() + 1e-9;
}

void WebLoop::Frame(double nowMs) {
    // Runs at each browser frame, also when the page is hidden or the game's frame is skipped.
    if (beforeFrame) {
        beforeFrame();
    }
    // At the first frame, and after the page's visibility changed, the step is measured from now
    // and comes out as 0.
    if (lastMs_ < 0) {
        lastMs_ = nowMs;
    }
    if (hidden_) {
        lastMs_ = nowMs;  // the time away is no step of the game
        return;
    }
    // Stands before the early return below, so settings are stored about every two seconds even
    // while nothing is drawn.
    if (nowMs - lastPersist_ > 2000) {
        lastPersist_ = nowMs;
        ds_js_persist();
    }
    // The game's clock catches up with the real one at the next frame that runs, so a skipped
    // frame costs nothing and every wait still ends on time.
    double dt = (nowMs - lastMs_) / 1000.0 * options_.timeScale;
    if (!NeedsFrame()) {
        const double next = runtime_.scheduler().NextWakeTime();
        // Leaving without moving lastMs_ lets dt grow from call to call. With the clock at 10.0
        // and a wait ending at 10.5, a dt of 0.3 returns here; once dt reaches 0.5 the frame runs
        // with the whole step.
        if (!std::isfinite(next) || next > runtime_.time() + dt) {
            return;
        }
    }
    lastMs_ = nowMs;
    // A fixed step replaces the measured time only once a frame is due; it does not decide when
    // one is.
    if (options_.fixedStep > 0) {
        dt = options_.fixedStep;
    } else if (runtime_.IsShowingMotion()) {
        // Keeps a stall from making motion jump. lastMs_ has already moved on, so the time cut off
        // is dropped, not made up later.
        dt = std::min(dt, options_.maxMotionStep);
    }
    const double start = emscripten_get_now();
    UpdateSize();
    // Cleared after UpdateSize, whose size change this frame already shows, and before the game
    // runs, so that a mark set during the frame asks for another one.
    dirty_ = false;
    runtime_.screenSize = {static_cast<float>(widthPx_), static_cast<float>(heightPx_)};
    runtime_.screenDensity = static_cast<float>(widthPx_ / cssWidth_);
    runtime_.Frame(std::max(dt, 0.0));
    if (draw) {
        draw(widthPx_, heightPx_);
    }
    ++framesDrawn_;
    // Comes after the runtime's frame, so the keyboard follows the focus as that frame left it.
    FollowFocus();
    if (afterFrame) {
        afterFrame(emscripten_get_now() - start);
    }
}

// Sets the drawing size from the canvas's page size: 400 by 800 at a device ratio of 3, with
// maxPixelRatio 2, gives 800 by 1600. std::clamp needs maxPixelRatio to be at least 0.5, the
// lowest value the dpr option accepts.
void WebLoop::UpdateSize() {
    double w = 0, h = 0;
    emscripten_get_element_css_size(kCanvas, &w, &h);
    const double ratio = std::clamp(emscripten_get_device_pixel_ratio(), 0.5, options_.maxPixelRatio);
    const int pw = std::max(1, static_cast<int>(std::lround(w * ratio)));
    const int ph = std::max(1, static_cast<int>(std::lround(h * ratio)));
    // At least 1, because ToScreen and Frame divide by these.
    cssWidth_ = std::max(w, 1.0);
    cssHeight_ = std::max(h, 1.0);
    // Setting a canvas's size clears it, even to the same numbers, so it is done only on a change.
    if (pw != widthPx_ || ph != heightPx_) {
        widthPx_ = pw;
        heightPx_ = ph;
        emscripten_set_canvas_element_size(kCanvas, pw, ph);
        dirty_ = true;
    }
}

// On a canvas of 400 by 800 drawn at 800 by 1600, the page point (100, 200) becomes (200, 1200): x
// doubles, and y is (1 - 0.25) * 1600.
Engine::Vector2 WebLoop::ToScreen(double cssX, double cssY) const {
    // Screen points are drawn pixels from the bottom left.
    return {static_cast<float>(cssX / cssWidth_ * widthPx_),
            static_cast<float>((1 - cssY / cssHeight_) * heightPx_)};
}

// The inverse of ToScreen: (200, 1200) gives (100, 200) again.
Engine::Vector2 WebLoop::ToCss(Engine::Vector2 screen) const {
    return {static_cast<float>(screen.x / widthPx_ * cssWidth_),
            static_cast<float>((1 - screen.y / heightPx_) * cssHeight_)};
}

// Acts only when the focus changes, by comparing it with the field the keyboard was last shown
// for. Going straight from one field to another shows the keyboard anew without hiding it first.
void WebLoop::FollowFocus() {
    const Engine::InputField* field = runtime_.ui().focused();
    if (field && field != keyboardFor_) {
        keyboardFor_ = field;
        Engine::Runtime* rt = &runtime_;
        ShowKeyboard(
            field->text(),
            [rt](const std::string& text) {
                // The edit is posted rather than made inside the keyboard's callback, and
                // NeedsFrame sees the posted work. The focused field is looked up when it runs,
                // not captured, since the focus may have gone by then.
                rt->Post([rt, text] {
                    if (Engine::InputField* f = rt->ui().focused()) {
                        f->UserEdit(text);
                    }
                });
            },
            [rt] { rt->Post([rt] { rt->ui().EndEdit(); }); });
    } else if (!field && keyboardFor_) {
        keyboardFor_ = nullptr;
        HideKeyboard();
    }
}

}  // namespace Platform::Web
