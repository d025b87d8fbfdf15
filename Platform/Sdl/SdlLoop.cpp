/*
 * Drives the runtime from SDL's event queue, one frame at a time. Run sleeps in PumpEvents while
 * NeedsFrame finds no cause for a frame, and then RunFrame handles input, advances game time,
 * presents, follows the text focus and paces itself. Handle only queues or posts input for the
 * runtime, and sets flags such as dirty_ and minimised_ that later decide whether to sleep, draw
 * or present. Wake times are in game seconds while sleeping and pacing use real seconds, so
 * timeScale is applied where the two meet.
 */
#include "Platform/Sdl/SdlLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <SDL.h>

#include "Engine/Components.h"
#include "Engine/Log.h"
#include "Engine/UiLayout.h"
#include "Platform/Sdl/SdlAudio.h"
#include "Platform/Sdl/SdlWindow.h"

namespace Platform::Sdl {
namespace {

// Drops the last character (code point) of a UTF-8 text.
std::string WithoutLastCharacter(std::string text) {
    // UTF-8 continuation bytes have the form 10xxxxxx. For "é" (C3 A9) the loop drops A9 and stops
    // at C3, which the pop below removes; for plain ASCII the loop does nothing and one byte goes.
    // Empty text stays empty.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
        text.pop_back();
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

}  // namespace

Loop::Loop(Window& window, Engine::Runtime& runtime, LoopOptions options)
    : window_(window), runtime_(runtime), options_(options) {
    runtime_.ui().SetEnabled(true);
    runtime_.screenSize = window_.screenSize();
    runtime_.screenDensity = window_.density();
    runtime_.onDraw = [this] {
        if (!minimised_ && draw) {
            draw(window_.widthPx(), window_.heightPx());
        }
    };
    if (!runtime_.openURL) {
        runtime_.openURL = [](const std::string& url) {
            if (SDL_OpenURL(url.c_str()) != 0) {
                Engine::Log::Warning(std::string("cannot open ") + url + ": " + SDL_GetError());
            }
        };
    }
    // SDL starts with text input on; it is on only while an input field has the focus.
    SDL_StopTextInput();
    // The first frame's time is counted from here; from zero it would span the counter's whole
    // running time.
    lastFrame_ = Now();
}

Loop::~Loop() {
    // The draw hook captured this loop, and the runtime is only referenced here, so it could call
    // the hook after the loop is gone. The openURL handler captures nothing and may stay.
    runtime_.onDraw = nullptr;
    if (textInput_) {
        SDL_StopTextInput();
    }
}

double Loop::Now() const {
    return static_cast<double>(SDL_GetPerformanceCounter()) /
           static_cast<double>(SDL_GetPerformanceFrequency());
}

void Loop::Run() {
    // Only Stop is undone here. running_ stays false after a quit, so a later Run returns without
    // a frame.
    stopped_ = false;
    while (running_ && !stopped_) {
        if (!NeedsFrame()) {
            PumpEvents(true);
            if (!running_) {
                break;
            }
        }
        RunFrame();
    }
}

bool Loop::NeedsFrame() const {
    // A fixed step never sleeps, and a held button or finger keeps frames coming even when no new
    // event arrives.
    if (options_.fixedStep > 0 || continuous_ || dirty_ || mouseHeld_ || finger_ >= 0) {
        return true;
    }
    if (runtime_.IsShowingMotion() || runtime_.HasPosted()) {
        return true;
    }
    // Infinity stands for no wake at all, and then only an event can end the sleep.
    const double next = NextWake();
    return std::isfinite(next) && next <= runtime_.time();
}

double Loop::NextWake() const {
    // A due wait, a screenshot's time, or the blink of the text cursor in a field being edited.
    return std::min(
        {runtime_.scheduler().NextWakeTime(), wakeAt_, runtime_.ui().NextCaretChange(runtime_.time())});
}

bool Loop::RunFrame() {
    // Taken before the hooks and events, so the time they use counts towards the next frame's step
    // and the pacing of this one.
    const double start = Now();
    if (beforeFrame) {
        beforeFrame();
    }
    // A job is removed once it returns true. Jobs must not call AtFrameStart themselves, as that
    // would change the vector while it is being walked.
    std::erase_if(atFrameStart_, [](const std::function<bool()>& job) { return job(); });
    PumpEvents(false);
    if (!running_) {
        return false;
    }
    double real = start - lastFrame_;
    // With the default limit, a stall of 0.7 s during motion counts as 0.1 s. An idle wait of 0.7
    // s keeps its full length, otherwise game time would fall short of the wake it slept for.
    if (runtime_.IsShowingMotion()) {
        real = std::min(real, options_.maxMotionStep);
    }
    double dt = options_.fixedStep > 0 ? options_.fixedStep : real * options_.timeScale;
    // `start` can lie before lastFrame_ when a hook above ran a frame of its own; game time must
    // not go backwards.
    dt = std::max(dt, 0.0);
    lastFrame_ = start;
    // Cleared after the events but before the frame: what they asked for is met now, and a request
    // made during the frame still brings another.
    dirty_ = false;
    runtime_.screenSize = window_.screenSize();
    runtime_.screenDensity = window_.density();
    const uint64_t before = framesDrawn_;
    runtime_.Frame(dt);
    if (audio_) {
        audio_->Update(runtime_.masterVolume);
    }
    // framesDrawn_ grows only below, so a changed count means that a RunFrame nested inside Frame
    // has already presented.
    if (!minimised_ && before == framesDrawn_) {
        if (afterDraw) {
            afterDraw();
        }
        const double swapStart = Now();
        window_.Swap();
        ++framesDrawn_;
        // Presenting that waits for the vertical blank takes a good share of a frame; where it
        // returns at once, the loop keeps the display's rate by itself.
        swapAverage_ += ((Now() - swapStart) - swapAverage_) * 0.1;
        // The list is moved out first, so a job may call AfterNextPresent again and its new job
        // waits for the following frame.
        if (!afterPresent_.empty()) {
            auto jobs = std::move(afterPresent_);
            afterPresent_.clear();
            for (auto& job : jobs) {
                job();
            }
        }
    }
    // Comes after Frame, so a focus change made during the frame takes effect at once.
    FollowFocus();
    if (options_.fixedStep <= 0) {
        Pace(start);
    }
    return running_;
}

void Loop::Pace(double frameStart) {
    const double period = 1.0 / window_.refreshRate();
    // The average moves a tenth of the way with each swap. At 60 Hz the limit is about 4.2 ms, so
    // swaps of 16 ms give 1.6, 3.0 and 4.3 ms, and the third frame stops sleeping here. While
    // minimised nothing is swapped and the average is stale, so the loop sleeps regardless.
    if (swapAverage_ > period * 0.25 && !minimised_) {
        return;  // presenting waits for the display
    }
    // At 60 Hz, a frame that has used 5 ms leaves about 11.7 ms to sleep; remainders up to half a
    // millisecond are skipped.
    const double left = frameStart + period - Now();
    if (left > 0.0005) {
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }
}

void Loop::PumpEvents(bool mayWait) {
    SDL_Event event;
    if (mayWait) {
        const double next = NextWake();
        int got = 0;
        if (std::isfinite(next)) {
            // Turns game seconds into real ones: a wake 2 game seconds away at timeScale 4 is 0.5
            // s, giving a timeout of 501 ms. The cap of one hour keeps the value within an int;
            // waking early just leads to another wait.
            const double seconds = std::max(0.0, (next - runtime_.time()) / options_.timeScale);
            // The first frame after the wait must reach it: wake a little late rather than early.
            const int ms = static_cast<int>(std::min(seconds * 1000.0 + 1.0, 3600000.0));
            got = SDL_WaitEventTimeout(&event, ms);
        } else {
            got = SDL_WaitEvent(&event);
        }
        // A timeout returns 0 and leaves no event to handle.
        if (got) {
            Handle(event);
        }
    }
    while (SDL_PollEvent(&event)) {
        Handle(event);
    }
}

void Loop::Handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
        case SDL_APP_TERMINATING:
            // Several quit events may arrive, but the runtime is told once.
            if (running_) {
                runtime_.Quit();
            }
            running_ = false;
            break;
        case SDL_APP_WILLENTERBACKGROUND:
            // paused_ is shared with the minimise and hide events below, so the runtime gets one
            // Pause(true) however many of them arrive in a row.
            if (!paused_) {
                paused_ = true;
                runtime_.Pause(true);
            }
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            if (paused_) {
                paused_ = false;
                runtime_.Pause(false);
            }
            dirty_ = true;
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_MINIMIZED:
                case SDL_WINDOWEVENT_HIDDEN:
                    // Stops drawing and presenting only; frames that are due still run.
                    minimised_ = true;
                    if (!paused_) {
                        paused_ = true;
                        runtime_.Pause(true);
                    }
                    break;
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_MAXIMIZED:
                    minimised_ = false;
                    if (paused_) {
                        paused_ = false;
                        runtime_.Pause(false);
                    }
                    window_.UpdateSize();
                    dirty_ = true;
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    window_.UpdateSize();
                    dirty_ = true;
                    break;
                default:
                    dirty_ = true;
                    break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            // Touches come as finger events; SDL's mouse copies of them are dropped.
            if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT) {
                mouseHeld_ = true;
                runtime_.QueuePointerDown(
                    window_.ToScreen(static_cast<float>(event.button.x), static_cast<float>(event.button.y)));
            }
            break;
        case SDL_MOUSEBUTTONUP:
            // A release counts only after a press taken here, so the runtime sees them in pairs.
            if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT &&
                mouseHeld_) {
                mouseHeld_ = false;
                runtime_.QueuePointerUp(
                    window_.ToScreen(static_cast<float>(event.button.x), static_cast<float>(event.button.y)));
            }
            break;
        case SDL_FINGERDOWN:
            // The first finger down is the primary pointer until it lifts.
            if (finger_ < 0) {
                finger_ = static_cast<int64_t>(event.tfinger.fingerId);
                // SDL gives touches as fractions from the top left, while the runtime counts
                // pixels from the bottom: y 0.25 in a window 800 pixels high becomes 600.
                runtime_.QueuePointerDown({event.tfinger.x * static_cast<float>(window_.widthPx()),
                                           (1 - event.tfinger.y) * static_cast<float>(window_.heightPx())});
            }
            break;
        case SDL_FINGERUP:
            if (finger_ >= 0 && static_cast<int64_t>(event.tfinger.fingerId) == finger_) {
                finger_ = -1;
                runtime_.QueuePointerUp({event.tfinger.x * static_cast<float>(window_.widthPx()),
                                         (1 - event.tfinger.y) * static_cast<float>(window_.heightPx())});
            }
            break;
        case SDL_TEXTINPUT: {
            // Copied because the event is reused before the posted job runs. The job looks up the
            // focused field again, since focus may have moved or ended by then.
            std::string typed = event.text.text;
            runtime_.Post([this, typed] {
                if (Engine::InputField* field = runtime_.ui().focused()) {
                    field->UserEdit(field->text() + typed);
                }
            });
            break;
        }
        case SDL_KEYDOWN:
            if (!runtime_.ui().focused()) {
                break;
            }
            switch (event.key.keysym.sym) {
                case SDLK_BACKSPACE:
                    runtime_.Post([this] {
                        if (Engine::InputField* field = runtime_.ui().focused()) {
                            field->UserEdit(WithoutLastCharacter(field->text()));
                        }
                    });
                    break;
                case SDLK_RETURN:
                case SDLK_KP_ENTER:
                case SDLK_ESCAPE:
                case SDLK_AC_BACK:
                    runtime_.Post([this] { runtime_.ui().EndEdit(); });
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

void Loop::FollowFocus() {
    const Engine::InputField* field = runtime_.ui().focused();
    // Moving straight from one field to another also comes here, so the input area follows.
    // textTarget_ is only compared, never dereferenced, so it may outlive its field.
    if (field && (!textInput_ || field != textTarget_)) {
        // The field's place, so that an on-screen keyboard or an input method window avoids it.
        if (const auto* rect = field->gameObject()->GetComponent<Engine::RectTransform>()) {
            const Engine::ScreenRect r =
                Engine::UiLayout::RectOf(*rect, runtime_.screenSize, runtime_.screenDensity);
            // Screen y grows upwards, so the top edge is r.y + r.height; window y grows downwards,
            // which keeps the height below positive.
            const Engine::Vector2 topLeft = window_.ToWindow({r.x, r.y + r.height});
            const Engine::Vector2 bottomRight = window_.ToWindow({r.x + r.width, r.y});
            SDL_Rect area{static_cast<int>(topLeft.x), static_cast<int>(topLeft.y),
                          static_cast<int>(bottomRight.x - topLeft.x),
                          static_cast<int>(bottomRight.y - topLeft.y)};
            SDL_SetTextInputRect(&area);
        }
        SDL_StartTextInput();
        textInput_ = true;
        textTarget_ = field;
    } else if (!field && textInput_) {
        SDL_StopTextInput();
        textInput_ = false;
        textTarget_ = nullptr;
    }
}

void Loop::InjectTap(Engine::Vector2 screen) {
    const Engine::Vector2 p = window_.ToWindow(screen);
    // Both events are only queued here; they reach Handle at the next pump, together with any real
    // input. A `which` of 0 marks a real mouse, as copies of touches are dropped there.
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(window_.handle());
        e.button.which = 0;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = static_cast<Sint32>(std::lround(p.x));
        e.button.y = static_cast<Sint32>(std::lround(p.y));
        SDL_PushEvent(&e);
    }
}

}  // namespace Platform::Sdl
