#include "Platform/Sound/Sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace Platform::Sound {
namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

// A small deterministic noise source, so every start-up makes the same sounds.
class Noise {
  public:
    float Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<float>(state_) / 2147483648.0f - 1.0f;
    }

  private:
    uint32_t state_ = 0x2545F491u;
};

struct Partial {
    float frequency;  // Hz
    float amplitude;
    float decay;  // per second (e-folding rate)
};

// Struck ivory: a few damped partials and a short burst of filtered noise for the contact.
Clip Strike(int rate, float seconds, std::initializer_list<Partial> partials, float noise, float noiseDecay,
            float lowpass, float peak) {
    Clip clip{rate, std::vector<float>(static_cast<size_t>(seconds * static_cast<float>(rate)))};
    Noise rng;
    float filtered = 0;
    const float alpha = 1 - std::exp(-kTwoPi * lowpass / static_cast<float>(rate));
    for (size_t i = 0; i < clip.samples.size(); ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(rate);
        // A 1 ms attack keeps the start from clicking.
        const float attack = std::min(1.0f, t / 0.001f);
        float v = 0;
        for (const Partial& p : partials) {
            v += p.amplitude * std::exp(-p.decay * t) * std::sin(kTwoPi * p.frequency * t);
        }
        filtered += alpha * (rng.Next() - filtered);
        v += noise * std::exp(-noiseDecay * t) * filtered;
        clip.samples[i] = attack * v;
    }
    const float max = Peak(clip);
    if (max > 0) {
        for (float& s : clip.samples) {
            s *= peak / max;
        }
    }
    // Fade the last 5 ms so the end never clicks either.
    const size_t fade = std::min(clip.samples.size(), static_cast<size_t>(rate / 200));
    for (size_t i = 0; i < fade; ++i) {
        clip.samples[clip.samples.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
    }
    return clip;
}

// A tile drawn across the felt: soft noise that swells and fades.
Clip Slide(int rate, float seconds, float peak) {
    Clip clip{rate, std::vector<float>(static_cast<size_t>(seconds * static_cast<float>(rate)))};
    Noise rng;
    float low = 0, band = 0;
    const float a1 = 1 - std::exp(-kTwoPi * 2400 / static_cast<float>(rate));
    const float a2 = 1 - std::exp(-kTwoPi * 500 / static_cast<float>(rate));
    for (size_t i = 0; i < clip.samples.size(); ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(clip.samples.size());
        low += a1 * (rng.Next() - low);
        band += a2 * (low - band);
        const float envelope = std::sin(std::numbers::pi_v<float> * x) * std::exp(-2.0f * x);
        clip.samples[i] = envelope * (low - band);
    }
    const float max = Peak(clip);
    for (float& s : clip.samples) {
        s *= max > 0 ? peak / max : 0;
    }
    return clip;
}

// The win: a rising arpeggio of bell tones.
Clip Chime(int rate, float peak) {
    const float notes[] = {523.25f, 659.25f, 783.99f, 1046.5f};
    const float spacing = 0.11f, ring = 1.1f;
    const float seconds = spacing * 3 + ring;
    Clip clip{rate, std::vector<float>(static_cast<size_t>(seconds * static_cast<float>(rate)))};
    for (size_t n = 0; n < 4; ++n) {
        const size_t start = static_cast<size_t>(spacing * static_cast<float>(n) * static_cast<float>(rate));
        for (size_t i = start; i < clip.samples.size(); ++i) {
            const float t = static_cast<float>(i - start) / static_cast<float>(rate);
            const float attack = std::min(1.0f, t / 0.004f);
            const float f = notes[n];
            const float v = std::exp(-3.2f * t) * std::sin(kTwoPi * f * t) +
                            0.35f * std::exp(-5.0f * t) * std::sin(kTwoPi * 2.76f * f * t) +
                            0.15f * std::exp(-8.0f * t) * std::sin(kTwoPi * 5.4f * f * t);
            clip.samples[i] += attack * v;
        }
    }
    const float max = Peak(clip);
    for (float& s : clip.samples) {
        s *= peak / max;
    }
    const size_t fade = static_cast<size_t>(rate / 50);
    for (size_t i = 0; i < fade; ++i) {
        clip.samples[clip.samples.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
    }
    return clip;
}

// The emoji: a short pop that glides upwards.
Clip Pop(int rate, float peak) {
    const float seconds = 0.14f;
    Clip clip{rate, std::vector<float>(static_cast<size_t>(seconds * static_cast<float>(rate)))};
    float phase = 0;
    for (size_t i = 0; i < clip.samples.size(); ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(rate);
        const float f = 520 + 900 * (t / seconds);
        phase += kTwoPi * f / static_cast<float>(rate);
        const float envelope = std::min(1.0f, t / 0.003f) * std::exp(-22.0f * t);
        clip.samples[i] = envelope * std::sin(phase);
    }
    const float max = Peak(clip);
    for (float& s : clip.samples) {
        s *= peak / max;
    }
    return clip;
}

}  // namespace

float Peak(const Clip& clip) {
    float max = 0;
    for (float s : clip.samples) {
        max = std::max(max, std::fabs(s));
    }
    return max;
}

std::map<std::string, Clip> SynthesizeSounds(int rate) {
    std::map<std::string, Clip> clips;
    // Taking a tile off the felt: a short slide with a faint tick as it leaves the cloth.
    clips["pickup-table"] = Slide(rate, 0.16f, 0.22f);
    // Taking a tile from the wooden rack: a light, dry knock.
    clips["pickup-rack"] = Strike(rate, 0.07f, {{1250, 1.0f, 70}, {2900, 0.4f, 120}}, 0.5f, 90, 3000, 0.22f);
    // Ivory on felt: a muffled, low tap.
    clips["place-table"] = Strike(rate, 0.09f, {{340, 1.0f, 45}, {820, 0.5f, 80}}, 0.7f, 60, 1200, 0.3f);
    // Ivory on ivory and wood: the bright click of tiles meeting.
    clips["place-rack"] =
        Strike(rate, 0.08f, {{2350, 1.0f, 60}, {3720, 0.6f, 90}, {5100, 0.25f, 140}}, 0.3f, 150, 6000, 0.28f);
    clips["win"] = Chime(rate, 0.5f);
    clips["emoji"] = Pop(rate, 0.3f);
    // Every clip ends on a short fade, so that its end never clicks.
    for (auto& [name, clip] : clips) {
        const size_t fade = std::min(clip.samples.size(), static_cast<size_t>(rate / 200));
        for (size_t i = 0; i < fade; ++i) {
            clip.samples[clip.samples.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
        }
    }
    return clips;
}

}  // namespace Platform::Sound
