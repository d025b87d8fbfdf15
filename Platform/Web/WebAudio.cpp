/*
 * Joins the game's mixer to the browser's audio output, which pulls samples through a callback.
 * Open only asks whether Web Audio exists; the first Play or Update after it goes through Start,
 * which opens the output, makes the mixer and enters the object in g_audio. From then on the page
 * calls ds_audio_mix, which hands the request to that object's Mix.
 */
#include "Platform/Web/WebAudio.h"

#include <emscripten.h>
#include <emscripten/em_js.h>

#include "Engine/AudioSource.h"
#include "Engine/Log.h"

namespace {
// The page's callback carries no object pointer, so it finds the device here.
Platform::Web::WebAudio* g_audio = nullptr;
}

extern "C" EMSCRIPTEN_KEEPALIVE void ds_audio_mix(float* out, int frames) {
    if (g_audio) {
        g_audio->Mix(out, frames);
    }
}

// Returns the output's sample rate, 0 without Web Audio. The context starts suspended and is
// resumed by the first touch or click, as browsers require.
// clang-format off
EM_JS(int, ds_js_audio_available, (), {
    return (window.AudioContext || window.webkitAudioContext) ? 1 : 0;
});
EM_JS(int, ds_js_audio_open, (), {
    var Ctx = window.AudioContext || window.webkitAudioContext;
    if (!Ctx) return 0;
    var ctx = new Ctx({latencyHint: "interactive"});
    var frames = 1024;
    var node = ctx.createScriptProcessor(frames, 0, 2);
    var buffer = _malloc(frames * 2 * 4);
    node.onaudioprocess = function(e) {
        _ds_audio_mix(buffer, frames);
        // HEAPF32 counts in floats, hence the byte address shifted by 2. The view is taken anew
        // each time because it goes stale when the memory grows.
        var samples = HEAPF32.subarray(buffer >> 2, (buffer >> 2) + frames * 2);
        var left = e.outputBuffer.getChannelData(0);
        var right = e.outputBuffer.getChannelData(1);
        for (var i = 0; i < frames; ++i) {
            left[i] = samples[2 * i];
            right[i] = samples[2 * i + 1];
        }
    };
    node.connect(ctx.destination);
    var resume = function() {
        // The listeners stay, so a context suspended again later resumes at the next touch, click
        // or key.
        if (ctx.state !== "running") ctx.resume();
    };
    ["touchend", "mouseup", "keydown"].forEach(function(type) {
        window.addEventListener(type, resume, {capture: true});
    });
    window.dsAudio = {context: ctx, node: node};
    return ctx.sampleRate | 0;
});
// clang-format on

namespace Platform::Web {

WebAudio::WebAudio() = default;

WebAudio::~WebAudio() {
    if (g_audio == this) {
        g_audio = nullptr;
    }
}

bool WebAudio::Open() {
    available_ = ds_js_audio_available() != 0;
    if (!available_) {
        Engine::Log::Warning("sound: this browser has no Web Audio; the game runs muted");
    }
    return available_;
}

bool WebAudio::Start() {
    // After a failed start available_ is false, so later calls return here and the warning is
    // logged once.
    if (mixer_ || !available_) {
        return mixer_ != nullptr;
    }
    const int rate = ds_js_audio_open();
    if (rate <= 0) {
        available_ = false;
        Engine::Log::Warning("sound: the browser's Web Audio did not start; the game runs muted");
        return false;
    }
    mixer_ = std::make_unique<Sound::Mixer>(rate, 2);
    g_audio = this;
    return true;
}

void WebAudio::Play(const Engine::AudioSource& source, float /*volume*/) {
    // The volume comes from the source; the parameter is not used.
    if (Start() && !mixer_->Play(source.clip, source.pitch, source.volume)) {
        Engine::Log::Warning("sound: no clip named \"" + source.clip + "\"");
    }
}

void WebAudio::Update(float masterVolume) {
    // master_ starts at -1, so the first ordinary volume differs from it and is passed on.
    if (Start() && masterVolume != master_) {
        master_ = masterVolume;
        mixer_->SetMasterVolume(masterVolume);
    }
}

void WebAudio::Mix(float* out, int frames) {
    if (mixer_) {
        mixer_->Mix(out, frames);
    } else {
        for (int i = 0; i < frames * 2; ++i) {
            out[i] = 0;
        }
    }
}

}  // namespace Platform::Web
