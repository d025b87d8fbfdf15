/*
 * Plays synthesized clips by adding them into interleaved float output, resampling each by linear
 * interpolation. Play appends a voice pointing into clips_; Mix advances the voices and drops the
 * finished ones, with mutex_ guarding voices_ and master_. clips_ is filled in the constructor and
 * not changed afterwards, so Play can search it before locking and the voices' pointers stay
 * valid.
 */
#include "Platform/Sound/Mixer.h"

#include <algorithm>
#include <cmath>

namespace Platform::Sound {

Mixer::Mixer(int outputRate, int channels)
    : rate_(outputRate), channels_(channels), clips_(SynthesizeSounds(outputRate)) {}

bool Mixer::Play(const std::string& clip, float pitch, float gain) {
    auto it = clips_.find(clip);
    if (it == clips_.end() || it->second.samples.empty()) {
        return false;
    }
    // Unity clamps the pitch to [-3, 3]; a non-positive pitch would play backwards or stand still.
    const double p = std::isfinite(pitch) ? std::clamp(static_cast<double>(pitch), 0.05, 3.0) : 1.0;
    const float g = std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 0.0f;
    std::lock_guard lock(mutex_);
    if (voices_.size() >= kMaxVoices) {
        voices_.erase(voices_.begin());  // the oldest gives way
    }
    // The step joins pitch and rate conversion: with equal rates, pitch 1.5 moves 1.5 clip samples
    // per output frame.
    voices_.push_back({&it->second, 0.0, p * it->second.sampleRate / rate_, g});
    return true;
}

void Mixer::SetMasterVolume(float volume) {
    std::lock_guard lock(mutex_);
    master_ = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
}

void Mixer::Mix(float* out, int frames) {
    std::fill(out, out + static_cast<size_t>(frames) * static_cast<size_t>(channels_), 0.0f);
    std::lock_guard lock(mutex_);
    for (Voice& v : voices_) {
        const std::vector<float>& s = v.clip->samples;
        const float gain = v.gain * master_;
        for (int f = 0; f < frames; ++f) {
            const size_t i = static_cast<size_t>(v.position);
            // Interpolation needs the sample after i, so a voice ends on its last one. The
            // position set here makes the erase below remove it.
            if (i + 1 >= s.size()) {
                v.position = static_cast<double>(s.size());
                break;
            }
            const float frac = static_cast<float>(v.position - static_cast<double>(i));
            const float sample = gain * (s[i] + (s[i + 1] - s[i]) * frac);
            for (int c = 0; c < channels_; ++c) {
                out[static_cast<size_t>(f) * static_cast<size_t>(channels_) + static_cast<size_t>(c)] +=
                    sample;
            }
            v.position += v.step;
        }
    }
    std::erase_if(voices_, [](const Voice& v) {
        return v.position + 1 >= static_cast<double>(v.clip->samples.size());
    });
    // Voices add up without scaling, so two at 0.7 make 1.4, which is cut to 1.
    for (size_t i = 0; i < static_cast<size_t>(frames) * static_cast<size_t>(channels_); ++i) {
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }
}

bool Mixer::Idle() const {
    std::lock_guard lock(mutex_);
    return voices_.empty();
}

int Mixer::playing() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(voices_.size());
}

}  // namespace Platform::Sound
