#include "Platform/Sdl/SdlAudio.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include "Engine/Log.h"

namespace Platform::Sdl {

Audio::~Audio() {
    Close();
}

bool Audio::InitAudio(std::string* why) {
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *why = std::string("no audio driver (") + SDL_GetError() + ")";
            return false;
        }
        ownsAudio_ = true;
    }
    return true;
}

bool Audio::OpenDevice(std::string* why) {
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &Audio::Callback;
    want.userdata = this;
    SDL_AudioSpec got{};
    {
        // ALSA writes its own lines to stderr for every card it cannot find; the reason that
        // matters comes back through SDL_GetError and is logged once by the caller.
        const int saved = dup(STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && devNull >= 0) {
            dup2(devNull, STDERR_FILENO);
        }
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got,
                                      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (saved >= 0 && devNull >= 0) {
            dup2(saved, STDERR_FILENO);
        }
        if (devNull >= 0) {
            close(devNull);
        }
        if (saved >= 0) {
            close(saved);
        }
    }
    if (device_ == 0) {
        *why = std::string("no audio device (") + SDL_GetError() + ")";
        return false;
    }
    channels_ = got.channels;
    mixer_ = std::make_unique<Sound::Mixer>(got.freq, got.channels);
    paused_ = true;
    return true;
}

void Audio::StartOpening() {
    if (opening_ || device_) {
        return;
    }
    opening_ = true;
    opened_ = false;
    openFailure_.clear();
    // SDL's sub-systems are counted without locks: the audio one is started and ended on this
    // thread, beside the window's; only the device's opening (the slow part) goes to the thread.
    if (!InitAudio(&openFailure_)) {
        opened_ = true;
        return;
    }
    opener_ = SDL_CreateThread(&Audio::Opener, "sound-open", this);
    if (!opener_) {
        Opener(this);  // no thread to be had: here and now
    }
}

int Audio::Opener(void* self) {
    auto* audio = static_cast<Audio*>(self);
    std::string why;
    if (!audio->OpenDevice(&why)) {
        audio->openFailure_ = why;
    }
    audio->opened_.store(true, std::memory_order_release);
    return 0;
}

bool Audio::FinishOpening(bool wait, std::string* why) {
    if (opener_) {
        if (!wait && !opened_.load(std::memory_order_acquire)) {
            return false;
        }
        SDL_WaitThread(opener_, nullptr);
        opener_ = nullptr;
    }
    opening_ = false;
    *why = openFailure_;
    // Without a device the sub-system stays until Close: ending it waits for SDL's device
    // watcher to stop (a tenth of a second), which is not the first frames' to pay.
    return true;
}

void Audio::Close() {
    if (opening_) {
        std::string ignored;
        FinishOpening(true, &ignored);
    }
    Release();
}

void Audio::Release() {
    if (device_) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (ownsAudio_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ownsAudio_ = false;
    }
}

void Audio::Play(const Engine::AudioSource& source, float /*volume*/) {
    if (!device_) {
        return;
    }
    // The master volume applies in the mixer, so that turning the sound off silences a sound
    // that is still playing too; here the source's own volume counts.
    if (!mixer_->Play(source.clip, source.pitch, source.volume)) {
        Engine::Log::Warning("audio: no sound named \"" + source.clip + "\"");
        return;
    }
    if (paused_) {
        SDL_PauseAudioDevice(device_, 0);
        paused_ = false;
    }
}

void Audio::Update(float masterVolume) {
    if (!device_) {
        return;
    }
    mixer_->SetMasterVolume(masterVolume);
    // A device that plays silence still wakes the machine many times a second.
    if (!paused_ && mixer_->Idle()) {
        SDL_PauseAudioDevice(device_, 1);
        paused_ = true;
    }
}

void Audio::Callback(void* self, uint8_t* stream, int len) {
    auto* audio = static_cast<Audio*>(self);
    const int frames = len / static_cast<int>(sizeof(float)) / audio->channels_;
    audio->mixer_->Mix(reinterpret_cast<float*>(stream), frames);
}

}  // namespace Platform::Sdl
