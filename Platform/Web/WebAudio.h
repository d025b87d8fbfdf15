// Sound through Web Audio: the synthesized clips mixed with each source's pitch and volume and the
// master volume, pulled by a script processor. Browsers let a page start sound only after the
// player's first touch or click, so the output starts then; sounds before it are not heard.
#pragma once

#include <memory>

#include "Engine/Runtime.h"
#include "Platform/Sound/Mixer.h"

namespace Platform::Web {

class WebAudio : public Engine::AudioDevice {
  public:
    WebAudio();
    ~WebAudio() override;
    WebAudio(const WebAudio&) = delete;
    WebAudio& operator=(const WebAudio&) = delete;

    // Prepares the output to start at the first touch; false when the browser has no Web Audio.
    bool Open();
    void Play(const Engine::AudioSource& source, float volume) override;
    // Called once a frame: follows the master volume.
    void Update(float masterVolume);

    // The page's audio callback: fills `frames` interleaved stereo frames.
    void Mix(float* out, int frames);

  private:
    std::unique_ptr<Sound::Mixer> mixer_;
    float master_ = -1;
};

}  // namespace Platform::Web
