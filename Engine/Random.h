// Seedable random source (xoshiro128**), the same sequence on every platform for a given seed.
#pragma once

#include <cstdint>

namespace Engine {

class Random {
  public:
    explicit Random(uint64_t seed = 0x9E3779B97F4A7C15ull) { Seed(seed); }
    void Seed(uint64_t seed);

    uint32_t NextU32();
    // Uniform float in [min, max], both ends included.
    float Range(float min, float max);
    // Uniform int in [min, maxExclusive); returns min when the range is empty.
    int Range(int min, int maxExclusive);

  private:
    uint32_t s_[4];
};

}  // namespace Engine
