/*
 * Runs tables of strings through Engine::ArabicShaper::Shape and compares the UTF-8 it returns
 * with the expected code points. Two parameterised suites share that path: ShapeTest takes
 * well-formed text as UTF-32, with mark and digit options per row, and encodes both input and
 * expectation; MalformedUtf8Test hands over raw bytes with marks and Eastern digits off. Each row
 * becomes a test of its own, named after the row's first field. A mismatch also prints the texts
 * through CodePoints, since joined right-to-left letters are hard to tell apart on a terminal.
 */
#include <string>

#include <gtest/gtest.h>

#include "Engine/ArabicShaper.h"
#include "TextTestSupport.h"

namespace {

using TextTest::CodePoints;
using TextTest::Utf8;

struct ShapeCase {
    const char* name;
    // In logical order, the order in which the text is typed and read, so the first Arabic letter
    // here is the rightmost one on screen.
    std::u32string input;
    bool keepDiacritics;
    bool easternDigits;
    // Which Eastern set replaces 0-9. The rows with easternDigits false still have to name one;
    // DigitsKept passes Arabic and expects "25" unchanged.
    Engine::EasternDigits digits;
    // Can be shorter than the input: in LamAlefInWord the four letters seen, lam, alef, meem give
    // three code points, because lam and alef merge. Reversed for display, that is isolated meem
    // (alef does not join to the letter after it), the final lam-alef ligature, then initial seen.
    std::u32string expected;  // visual order, left to right
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShapeCase. Without it a parameter would be printed as a dump of the struct's bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr auto Arabic = Engine::EasternDigits::ArabicIndic;
constexpr auto Persian = Engine::EasternDigits::Persian;

// Arabic-script text comes out as presentation forms (initial, medial, final or isolated by its
// neighbours, lam-alef as one ligature) in left-to-right display order; Latin text and digits in a
// right-to-left line keep their own order; brackets are mirrored.
const ShapeCase ShapeCases[] = {
    {"ArabicWord", U"\u0645\u0631\u062D\u0628\u0627", false, false, Arabic,
     U"\uFE8E\uFE92\uFEA3\uFEAE\uFEE3"},
    {"LamAlefInWord", U"\u0633\u0644\u0627\u0645", false, false, Arabic, U"\uFEE1\uFEFC\uFEB3"},
    {"LamAlefIsolated", U"\u0644\u0627", false, false, Arabic, U"\uFEFB"},
    {"LamAlefMadda", U"\u0644\u0622", false, false, Arabic, U"\uFEF5"},
    {"LamAlefHamzaAbove", U"\u0644\u0623", false, false, Arabic, U"\uFEF7"},
    {"LamAlefHamzaBelow", U"\u0644\u0625", false, false, Arabic, U"\uFEF9"},
    {"LamAlefFinal", U"\u0628\u0644\u0627", false, false, Arabic, U"\uFEFC\uFE91"},
    {"DoubleLamBeforeAlef", U"\u0627\u0644\u0644\u0627\u0639\u0628", false, false, Arabic,
     U"\uFE90\uFECB\uFEFC\uFEDF\uFE8D"},
    // Persian letters: peh, gaf, farsi yeh, keheh, tcheh, jeh (right-joining only).
    {"PersianPehGafYeh", U"\u067E\u06CC\u06AF\u06CC\u0631\u06CC", false, false, Arabic,
     U"\uFBFC\uFEAE\uFBFF\uFB95\uFBFF\uFB58"},
    {"PersianKehehPeh", U"\u06A9\u0627\u0645\u067E\u06CC\u0648\u062A\u0631", false, false, Arabic,
     U"\uFEAE\uFE97\uFEEE\uFBFF\uFB59\uFEE3\uFE8E\uFB90"},
    {"PersianTcheh", U"\u0686\u0627\u06CC", false, false, Arabic, U"\uFBFC\uFE8E\uFB7C"},
    {"PersianJeh", U"\u0698\u0627\u0644\u0647", false, false, Arabic, U"\uFEEA\uFEDF\uFE8D\uFB8A"},
    {"PersianJehFinal", U"\u0645\u0698", false, false, Arabic, U"\uFB8B\uFEE3"},
    {"PersianGafFinalAndIsolated", U"\u0628\u06AF \u06AF", false, false, Arabic, U"\uFB92 \uFB93\uFE91"},
    // Marks: dropped, or kept after the letter they sit on.
    {"DiacriticsRemoved", U"\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627", false, false, Arabic,
     U"\uFE8E\uFE92\uFEA3\uFEAE\uFEE3"},
    {"DiacriticsKept", U"\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627", true, false, Arabic,
     U"\uFE8E\uFE92\u064B\uFEA3\u064E\uFEAE\u0652\uFEE3\u064E"},
    {"ShaddaAndSuperscriptAlefRemoved", U"\u0627\u0644\u0644\u0651\u0670\u0647", false, false, Arabic,
     U"\uFEEA\uFEE0\uFEDF\uFE8D"},
    {"MarkBetweenLamAndAlefRemovedKeepsLigature", U"\u0644\u064E\u0627", false, false, Arabic, U"\uFEFB"},
    // Digits: Western ones replaced on request, numbers still read left to right.
    {"DigitsKept", U"\u0627\u0644\u0639\u062F\u062F 25", false, false, Arabic,
     U"25 \uFEA9\uFEAA\uFECC\uFEDF\uFE8D"},
    {"DigitsArabicIndic", U"\u0627\u0644\u0639\u062F\u062F 25", false, true, Arabic,
     U"\u0662\u0665 \uFEA9\uFEAA\uFECC\uFEDF\uFE8D"},
    {"DigitsPersian", U"\u0639\u0644\u06CC 2", false, true, Persian, U"\u06F2 \uFBFD\uFEE0\uFECB"},
    {"DigitsAlone", U"2025", false, true, Arabic, U"\u0662\u0660\u0662\u0665"},
    // Mixed text.
    {"LatinInArabicLine", U"\u0646\u0627\u0645: Ali", false, false, Arabic, U"Ali :\uFEE1\uFE8E\uFEE7"},
    {"ArabicInLatinLine", U"Ali \u0633\u0644\u0627\u0645!", false, false, Arabic, U"Ali \uFEE1\uFEFC\uFEB3!"},
    {"BracketsMirrored", U"(\u0633\u0644\u0627\u0645)", false, false, Arabic, U"(\uFEE1\uFEFC\uFEB3)"},
    {"TrailingDotsOnTheLeft", U"\u0644\u0627\u0639\u0628...", false, false, Arabic, U"...\uFE90\uFECB\uFEFB"},
    {"EachLineOnItsOwn", U"\u0644\u0627\n\u0628\u0644\u0627", false, false, Arabic, U"\uFEFB\n\uFEFC\uFE91"},
    {"ZeroWidthNonJoinerBreaksJoinAndGoes", U"\u0645\u06CC\u200C\u0634\u0648\u062F", false, false, Arabic,
     U"\uFEA9\uFEEE\uFEB7\uFBFD\uFEE3"},
    // Text without right-to-left letters passes through.
    {"English", U"Searching for players... (2)", true, false, Arabic, U"Searching for players... (2)"},
    {"EnglishDiacriticsOff", U"Na\u00EFve caf\u00E9", false, false, Arabic, U"Na\u00EFve caf\u00E9"},
    {"Cyrillic", U"\u0418\u0433\u0440\u043E\u043A 1", false, false, Arabic,
     U"\u0418\u0433\u0440\u043E\u043A 1"},
    {"Devanagari", U"\u0916\u093F\u0932\u093E\u0921\u093C\u0940", false, false, Arabic,
     U"\u0916\u093F\u0932\u093E\u0921\u093C\u0940"},
    {"Empty", U"", false, true, Arabic, U""},
};

class ShapeTest : public testing::TestWithParam<ShapeCase> {};

// Exact equality checks the letter forms, the display order and the dropped characters at once. A
// row such as ZeroWidthNonJoinerBreaksJoinAndGoes fails if the non-joiner stays in the output, and
// also if the letters on its two sides join.
TEST_P(ShapeTest, GivesPresentationFormsInVisualOrder) {
    const ShapeCase& c = GetParam();
    // Shape works on UTF-8, while the table is in code points, so both sides are encoded by the
    // same helper before the comparison.
    const std::string input = Utf8(c.input);
    const std::string expected = Utf8(c.expected);
    const std::string got = Engine::ArabicShaper().Shape(input, c.keepDiacritics, c.easternDigits, c.digits);
    EXPECT_EQ(got, expected) << "input:    " << CodePoints(input) << "\nexpected: " << CodePoints(expected)
                             << "\ngot:      " << CodePoints(got);
}

// The row's name becomes the end of the test's name. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique within the suite, so a new row must keep to
// both.
INSTANTIATE_TEST_SUITE_P(ArabicShaper, ShapeTest, testing::ValuesIn(ShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Utf8Case {
    const char* name;
    // Raw bytes, because UTF-32 literals cannot express broken UTF-8. The strings are built from
    // plain literals, so a row with a zero byte inside would be cut short at that byte.
    std::string input;
    // The number of U+FFFD depends on how far the bytes could still begin a valid sequence. E2 82
    // at the end is a good start that was cut off, so it is one piece; after ED the byte A0 is not
    // allowed, so ED A0 80 is three.
    std::u32string expected;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

// Malformed UTF-8 is never read past its end: every maximal ill-formed piece becomes one U+FFFD
// and the well-formed text around it is shaped as usual.
const Utf8Case Utf8Cases[] = {
    {"LoneArabicLeadByte", "\xD8", U"\uFFFD"},
    {"TruncatedAtEnd", "abc\xE2\x82", U"abc\uFFFD"},
    {"TruncatedFourByte", "\xF0\x9F\x98", U"\uFFFD"},
    {"Overlong", "\xC0\xAF", U"\uFFFD\uFFFD"},
    {"Surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
    {"BeyondUnicode", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"StrayContinuation", "a\x80z", U"a\uFFFDz"},
    {"InsideArabicWord", "\xD8\xB3\xFF\xD9\x84\xD8\xA7\xD9\x85", U"\uFEE1\uFEFB\uFFFD\uFEB1"},
    {"ArabicCutMidLetter", "\xD9\x84\xD8\xA7\xD8", U"\uFFFD\uFEFB"},
    {"FourByteKept", "\xF0\x9F\x98\x80", U"\U0001F600"},
};

class MalformedUtf8Test : public testing::TestWithParam<Utf8Case> {};

// A bad piece also separates its neighbours: in InsideArabicWord the FF byte stands between seen
// and lam, so seen comes out isolated instead of initial. The replacement character takes its
// place in the right-to-left order like the letters around it.
TEST_P(MalformedUtf8Test, BecomesReplacementCharacters) {
    const Utf8Case& c = GetParam();
    const std::string expected = Utf8(c.expected);
    // The input goes in without passing through Utf8, so the shaper gets the broken bytes as they
    // are. The digit set is left to its default, as no digits are replaced here.
    const std::string got = Engine::ArabicShaper().Shape(c.input, false, false);
    EXPECT_EQ(got, expected) << "input:    " << CodePoints(c.input) << "\nexpected: " << CodePoints(expected)
                             << "\ngot:      " << CodePoints(got);
}

// The prefix is the same as for ShapeTest; the suite name keeps the full test names apart.
INSTANTIATE_TEST_SUITE_P(ArabicShaper, MalformedUtf8Test, testing::ValuesIn(Utf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
