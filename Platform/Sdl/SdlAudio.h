// Sound through SDL audio: the synthesized clips mixed with each source's pitch and volume and
// the master volume. Without an audio device the game runs muted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Engine/Runtime.h"
#include "Platform/Sound/Mixer.h"

namespace Platform::Sdl {

class Audio : public Engine::AudioDevice {
  public:
    Audio() = default;
    ~Audio() override;
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    // Opens the default output; false with the reason when there is none.
    bool Open(std::string* why);
    void Close();
    bool open() const { return device_ != 0; }

    void Play(const Engine::AudioSource& source, float volume) override;
    // Called once a frame: follows the master volume and lets the device rest while silent.
    void Update(float masterVolume);

    Sound::Mixer* mixer() { return mixer_.get(); }

  private:
    static void Callback(void* self, uint8_t* stream, int len);
    uint32_t device_ = 0;
    bool paused_ = true;
    bool ownsAudio_ = false;
    int channels_ = 2;
    std::unique_ptr<Sound::Mixer> mixer_;
};

}  // namespace Platform::Sdl
