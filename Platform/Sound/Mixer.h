// Mixes the playing sounds into the output buffer. Play is called on the main thread and Mix on
// the audio device's thread; a lock guards the voices.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Sound/Sounds.h"

namespace Platform::Sound {

class Mixer {
  public:
    explicit Mixer(int outputRate, int channels = 2);

    // Starts a copy of the clip at `pitch` times its speed (and so its pitch) with `gain`; false
    // for an unknown clip.
    bool Play(const std::string& clip, float pitch, float gain);
    // Scales every voice, the playing ones too (the sound on/off setting).
    void SetMasterVolume(float volume);
    // Fills `frames` frames of interleaved float samples.
    void Mix(float* out, int frames);
    bool Idle() const;
    int playing() const;

    static constexpr int kMaxVoices = 16;

  private:
    struct Voice {
        const Clip* clip;
        double position;  // in clip samples
        double step;      // clip samples per output frame
        float gain;
    };
    int rate_;
    int channels_;
    std::map<std::string, Clip> clips_;
    mutable std::mutex mutex_;
    std::vector<Voice> voices_;
    float master_ = 1;
};

}  // namespace Platform::Sound
