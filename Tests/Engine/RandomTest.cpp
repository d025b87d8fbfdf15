// The random source: ranges hold their bounds, a seed repeats the sequence.
#include <array>

#include <gtest/gtest.h>

#include "Engine/Random.h"

namespace {

TEST(RandomSource, FloatRangesStayWithinBothEnds) {
    Engine::Random r(7);
    struct Case {
        float lo, hi;
    };
    for (Case c : {Case{-0.21f, 0.21f}, Case{0, 360}, Case{2.5f, 10}, Case{1, 1.25f}}) {
        // Each extreme starts at the opposite end, so the first draw replaces both.
        float seenLo = c.hi, seenHi = c.lo;
        for (int i = 0; i < 20000; ++i) {
            float v = r.Range(c.lo, c.hi);
            ASSERT_GE(v, c.lo);
            ASSERT_LE(v, c.hi);
            seenLo = std::min(seenLo, v);
            seenHi = std::max(seenHi, v);
        }
        // Staying in bounds is not enough: 20000 draws must also come within 1% of each end, which
        // for 0 to 360 means below 3.6 and above 356.4.
        EXPECT_LT(seenLo - c.lo, (c.hi - c.lo) * 0.01f);
        EXPECT_LT(c.hi - seenHi, (c.hi - c.lo) * 0.01f);
    }
}

TEST(RandomSource, IntRangesAreUniformAndExcludeTheTop) {
    Engine::Random r(3);
    std::array<int, 14> counts{};
    for (int i = 0; i < 140000; ++i) {
        int v = r.Range(0, 14);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 14);
        ++counts[static_cast<size_t>(v)];
    }
    // 140000 draws over 14 values give 10000 each on average. The margin of 500 is about five
    // standard deviations.
    for (int c : counts) {
        EXPECT_NEAR(c, 10000, 500);
    }
    EXPECT_EQ(r.Range(5, 5), 5) << "an empty range gives its start";
}

TEST(RandomSource, ASeedRepeatsTheSequence) {
    Engine::Random a(99), b(99), c(100);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        uint32_t x = a.NextU32();
        EXPECT_EQ(x, b.NextU32());
        // Two seeds may agree on single values, so one difference among the 100 is enough.
        differs |= x != c.NextU32();
    }
    EXPECT_TRUE(differs);
}

}  // namespace
