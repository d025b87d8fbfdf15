// Sound through SDL audio: the synthesized clips mixed with each source's pitch and volume and
// the master volume. Without an audio device the game runs muted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Engine/Runtime.h"
#include "Platform/Sound/Mixer.h"

struct SDL_Thread;

namespace Platform::Sdl {

class Audio : public Engine::AudioDevice {
  public:
    Audio() = default;
    ~Audio() override;
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    // Opens the default output on a thread of SDL's own (SDL keeps state for each thread that calls it, which
    // it frees only for its own threads); FinishOpening takes its result.
    void StartOpening();
    bool opening() const { return opening_; }
    // Once the opening has ended (at once when `wait`), true with the reason in `why` when it did
    // not open; false while it is still under way.
    bool FinishOpening(bool wait, std::string* why);
    void Close();
    bool open() const { return device_ != 0; }

    void Play(const Engine::AudioSource& source, float volume) override;
    // Called once a frame: follows the master volume and lets the device rest while silent.
    void Update(float masterVolume);

    Sound::Mixer* mixer() { return mixer_.get(); }

  private:
    bool InitAudio(std::string* why);   // the audio sub-system, once
    bool OpenDevice(std::string* why);  // the default output, on the sub-system started

    static void Callback(void* self, uint8_t* stream, int len);
    static int Opener(void* self);
    void Release();  // the device and the audio subsystem
    uint32_t device_ = 0;
    bool paused_ = true;
    bool ownsAudio_ = false;
    int channels_ = 2;
    std::unique_ptr<Sound::Mixer> mixer_;
    SDL_Thread* opener_ = nullptr;
    bool opening_ = false;             // started, its result not yet taken
    std::atomic<bool> opened_{false};  // the opener has finished
    std::string openFailure_;
};

}  // namespace Platform::Sdl
