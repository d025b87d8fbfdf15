/*
 * Feeds accepted and refused texts to the float and integer parsers, checking the returned flag
 * and then the value. Both must use up the whole text, so leading spaces and trailing characters
 * are refused rather than skipped.
 */
#include <string>

#include <gtest/gtest.h>

#include "Engine/NumberText.h"

namespace {

// A number text is read whole, with "." as the separator, and only when it is finite.
struct FloatCase {
    std::string text;
    bool ok;
    float value;
};

TEST(NumberTextTest, FloatsAreReadWholeAndFinite) {
    const FloatCase cases[] = {
        {"0.25", true, 0.25f}, {"-3e2", true, -300.0f}, {"12", true, 12.0f}, {"1.5e-3", true, 1.5e-3f},
        {"", false, 0},        {"1,5", false, 0},       {"1.5x", false, 0},  {" 1.5", false, 0},
        {"inf", false, 0},     {"nan", false, 0},       {"1e999", false, 0}, {"+1", false, 0},
        {"0x10", false, 0},    {"-", false, 0},
    };
    for (const FloatCase& c : cases) {
        // 7 is the result of none of the accepted texts, so it reveals a write made by a refused
        // parse.
        float got = 7;
        EXPECT_EQ(Engine::ParseFloat(c.text, got), c.ok) << "text \"" << c.text << "\"";
        if (c.ok) {
            EXPECT_EQ(got, c.value) << "text \"" << c.text << "\"";
        } else {
            EXPECT_EQ(got, 7) << "a refused text leaves the value alone: \"" << c.text << "\"";
        }
    }
}

TEST(NumberTextTest, IntsAreReadWholeAndInRange) {
    int got = 0;
    EXPECT_TRUE(Engine::ParseInt("27", got));
    EXPECT_EQ(got, 27);
    // "2.0" is refused although its value is whole, and 99999999999 does not fit a 32-bit int.
    for (const char* bad : {"", "2.0", "x", "99999999999", " 1", "1 "}) {
        EXPECT_FALSE(Engine::ParseInt(bad, got)) << "text \"" << bad << "\"";
    }
}

}  // namespace
