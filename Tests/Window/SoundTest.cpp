// The synthesized sounds and the mixer: every clip the scene plays exists, is short and soft, no
// sound is louder than the win; the mixer follows pitch, the source's volume and the master
// volume, and refuses what it cannot play.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Sound/Mixer.h"
#include "Platform/Sound/Sounds.h"

namespace {

using Platform::Sound::Mixer;

// Frames until the mixer falls silent, mixing in blocks of 256 mono frames; also the peak.
int Play(Mixer& m, float* peak) {
    std::vector<float> block(256);
    int frames = 0;
    *peak = 0;
    while (!m.Idle() && frames < 48000 * 10) {
        m.Mix(block.data(), 256);
        for (float s : block) {
            *peak = std::max(*peak, std::fabs(s));
        }
        frames += 256;
    }
    return frames;
}

TEST(Sounds, EveryClipIsShortSoftAndNoneLouderThanTheWin) {
    const auto clips = Platform::Sound::SynthesizeSounds(48000);
    const float win = Platform::Sound::Peak(clips.at("win"));
    for (const char* name : {"pickup-table", "pickup-rack", "place-table", "place-rack", "win", "emoji"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(clips.count(name));
        const auto& c = clips.at(name);
        const double seconds = static_cast<double>(c.samples.size()) / c.sampleRate;
        EXPECT_GT(seconds, 0.03);
        EXPECT_LT(seconds, std::string(name) == "win" ? 2.0 : 0.3);
        const float peak = Platform::Sound::Peak(c);
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, win);
        EXPECT_LE(peak, 0.6f);
        for (float s : c.samples) {
            ASSERT_TRUE(std::isfinite(s));
        }
        // It starts and ends near silence, so it never clicks.
        EXPECT_LT(std::fabs(c.samples.front()), 0.01f);
        EXPECT_LT(std::fabs(c.samples.back()), 0.01f);
    }
}

TEST(Mixer, PitchVolumeAndMasterVolume) {
    Mixer m(48000, 1);
    float peak1 = 0, peak2 = 0, half = 0, muted = 0;
    ASSERT_TRUE(m.Play("win", 1, 1));
    const int normal = Play(m, &peak1);
    ASSERT_TRUE(m.Play("win", 2, 1));
    const int fast = Play(m, &peak2);
    // Twice the pitch plays in half the time (to a block).
    EXPECT_NEAR(fast, normal / 2, 512);
    ASSERT_TRUE(m.Play("win", 1, 0.5f));
    Play(m, &half);
    EXPECT_NEAR(half, peak1 * 0.5f, 0.02f);
    m.SetMasterVolume(0);
    ASSERT_TRUE(m.Play("win", 1, 1));
    Play(m, &muted);
    EXPECT_EQ(muted, 0.0f);
}

TEST(Mixer, RefusesUnknownClipsAndBadNumbersAndBoundsItsVoices) {
    Mixer m(44100, 2);
    EXPECT_FALSE(m.Play("no-such-sound", 1, 1));
    EXPECT_TRUE(m.Idle());
    EXPECT_TRUE(m.Play("emoji", NAN, INFINITY));
    EXPECT_TRUE(m.Play("emoji", -4, -1));
    for (int i = 0; i < 40; ++i) {
        m.Play("place-rack", 1, 1);
    }
    EXPECT_EQ(m.playing(), Mixer::kMaxVoices);
    std::vector<float> block(512);
    for (int i = 0; i < 400 && !m.Idle(); ++i) {
        m.Mix(block.data(), 256);
        for (float s : block) {
            ASSERT_TRUE(std::isfinite(s));
            ASSERT_LE(std::fabs(s), 1.0f);
        }
    }
    EXPECT_TRUE(m.Idle());
}

}  // namespace
