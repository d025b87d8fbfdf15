/*
 * Expands a 64-bit seed into four 32-bit state words, then steps that state once per NextU32 call.
 * Both Range overloads draw from the same state, so the order and kind of calls decide which
 * values follow.
 */
#include "Engine/Random.h"

namespace Engine {
namespace {
uint64_t SplitMix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// k must lie in 1 to 31, since shifting a 32-bit value by 32 is undefined.
uint32_t Rotl(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}
}  // namespace

void Random::Seed(uint64_t seed) {
    uint64_t x = seed;
    // Each call advances x, so a and b differ; a is computed first.
    uint64_t a = SplitMix(x), b = SplitMix(x);
    s_[0] = static_cast<uint32_t>(a);
    s_[1] = static_cast<uint32_t>(a >> 32);
    s_[2] = static_cast<uint32_t>(b);
    s_[3] = static_cast<uint32_t>(b >> 32);
    // An all-zero state would stay zero through every xor and rotation, and NextU32 would return 0
    // for ever.
    if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) {
        s_[0] = 1;
    }
}

uint32_t Random::NextU32() {
    uint32_t result = Rotl(s_[1] * 5, 7) * 9;
    uint32_t t = s_[1] << 9;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 11);
    return result;
}

float Random::Range(float min, float max) {
    // 24 random bits over 2^24 - 1 steps reach both ends exactly.
    float u = static_cast<float>(NextU32() >> 8) / 16777215.0f;
    float v = min + (max - min) * u;
    // Rounding in the line above can land just past max.
    if (v > max && max >= min) {
        v = max;
    }
    return v;
}

int Random::Range(int min, int maxExclusive) {
    if (maxExclusive <= min) {
        return min;
    }
    uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(maxExclusive) - min);
    // Lemire's multiply-shift with rejection: no modulo bias.
    uint64_t m = static_cast<uint64_t>(NextU32()) * span;
    uint32_t low = static_cast<uint32_t>(m);
    if (low < span) {
        // This equals 2^32 mod span. For span 6 it is 4, so draws with a low word of 0 to 3 are
        // repeated.
        uint32_t threshold = (0u - span) % span;
        while (low < threshold) {
            m = static_cast<uint64_t>(NextU32()) * span;
            low = static_cast<uint32_t>(m);
        }
    }
    return min + static_cast<int>(m >> 32);
}

}  // namespace Engine
