// Sound through Web Audio: the synthesized clips mixed with each source's pitch and volume and the
// master volume, pulled by a script processor. Browsers let a page start sound only after the
// player's first touch or click, so the output starts then; sounds before it are not heard. The
// output and the clips are made after the first frame is drawn (Update), so they do not hold up
// the first picture; a sound asked for before that makes them at once.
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

    // Whether the browser has Web Audio; the output is made later (see above). False: none.
    bool Open();
    void Play(const Engine::AudioSource& source, float volume) override;
    // Called once a frame, after it is drawn: makes the output the first time, follows the
    // master volume.
    void Update(float masterVolume);

    // The page's audio callback: fills `frames` interleaved stereo frames.
    void Mix(float* out, int frames);

  private:
    // Makes the output and the mixer with its clips, once; false without Web Audio.
    bool Start();

    bool available_ = false;
    std::unique_ptr<Sound::Mixer> mixer_;
    float master_ = -1;
};

}  // namespace Platform::Web
