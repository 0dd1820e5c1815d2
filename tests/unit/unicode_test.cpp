/*
 * Pins down the text helpers on exact code points: UTF-8 decoding, the whitespace and word
 * classes, case mapping, compatibility normalization and paragraph splitting. Most of them work on
 * UTF-32, with decode_utf8 turning bytes into that form, while normalize_whitespace takes and
 * returns narrow strings. Decoding and splitting are driven by tables; the others list their
 * expectations inline.
 */
#include <gtest/gtest.h>

#include "core.h"
#include "base/unicode.h"

namespace serinota::text {
namespace {

struct DecodeCase {
  const char* name;
  // A std::string rather than a char pointer, so that the Nul case can carry a zero byte by giving
  // its length.
  std::string bytes;
  std::u32string expected;
};

class DecodeUtf8 : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8, OneReplacementPerMaximalInvalidSubsequence) {
  EXPECT_EQ(decode_utf8(GetParam().bytes), GetParam().expected);
}

// In TruncatedThreeByte, E2 82 becomes one replacement and the x after it survives. C0 can never
// start a sequence, so Overlong gives one replacement per byte. F4 allows only 80..8F next, so F4
// 90 80 80 gives four. The literal in InvalidLead is split because "\xFFa" would be read as a
// single hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8,
    testing::Values(DecodeCase{"Ascii", "abc", U"abc"}, DecodeCase{"FourByte", "\xF0\x9F\x98\x80", U"\U0001F600"},
                    DecodeCase{"Nul", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
                    // A sequence cut short is one maximal subpart.
                    DecodeCase{"TruncatedThreeByte",
                               "\xE2\x82"
                               "x",
                               U"\uFFFDx"},
                    DecodeCase{"TruncatedAtEnd", "a\xF0\x9F\x98", U"a\uFFFD"},
                    // An encoded surrogate is three subparts: ED is not followed by 80..9F.
                    DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
                    DecodeCase{"Overlong", "\xC0\xAF", U"\uFFFD\uFFFD"},
                    DecodeCase{"OverlongThreeByte", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
                    DecodeCase{"BeyondLastCodePoint", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    DecodeCase{"LoneContinuation", "\x80\xBF", U"\uFFFD\uFFFD"},
                    DecodeCase{"InvalidLead",
                               "\xFF"
                               "a",
                               U"\uFFFDa"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Whitespace, IsExactlyTheTwentyNineCharacters) {
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_space(c) ? 1 : 0;
  // The total alone would miss one character swapped for another, so the lines below fix some
  // members and near misses.
  EXPECT_EQ(count, 29);
  EXPECT_TRUE(is_space(0x1C));
  EXPECT_TRUE(is_space(0x85));
  EXPECT_FALSE(is_space(0x200B));
  EXPECT_FALSE(is_space(0xFEFF));
}

TEST(WordCharacters, LettersNumbersAndUnderscoreButNotMarks) {
  EXPECT_TRUE(is_word(U'_'));
  EXPECT_TRUE(is_word(U'²'));  // No
  EXPECT_TRUE(is_word(U'½'));
  EXPECT_TRUE(is_word(U'ß'));
  EXPECT_FALSE(is_word(0x0301));  // combining acute (Mn)
  // Shares the underscore's general category, so the underscore must be accepted by itself and not
  // through that category.
  EXPECT_FALSE(is_word(0x203F));  // connector punctuation
  // Has the Alphabetic property, so a test based on that property instead of the general category
  // would fail here.
  EXPECT_FALSE(is_word(0x24D0));  // circled letter (So)
  EXPECT_FALSE(is_word(0x200D));  // ZWJ
}

TEST(CaseMappings, FullUpperAndSimpleMatching) {
  // The result can be longer than the input: six characters become seven.
  EXPECT_EQ(to_upper(U"straße"), U"STRASSE");
  EXPECT_EQ(to_upper(U"istanbul"), U"ISTANBUL");   // no Turkish rule
  EXPECT_TRUE(equal_ignoring_case(0x0130, U'i'));  // İ
  // Dotless i has no lowercase mapping to i; the two meet only in uppercase, as I. Comparing
  // lowercase forms alone would fail here.
  EXPECT_TRUE(equal_ignoring_case(0x0131, U'i'));  // ı
  EXPECT_TRUE(equal_ignoring_case(0x212A, U'k'));  // Kelvin sign
  EXPECT_TRUE(equal_ignoring_case(0x017F, U's'));  // long s
  EXPECT_FALSE(equal_ignoring_case(U'a', U'b'));
}

TEST(Nfkc, CompatibilityFormsBecomePlain) {
  EXPECT_EQ(nfkc(U"ＮＵＬ"), U"NUL");
  // One character can expand to several, so offsets into the input do not hold for the result.
  EXPECT_EQ(nfkc(U"…"), U"...");
  EXPECT_EQ(nfkc(U"ﬁ¹"), U"fi1");
}

TEST(NormalizeWhitespace, CollapsesEveryWhitespaceRun) {
  EXPECT_EQ(serinota::normalize_whitespace("  a \t\n b\u3000\u2028c  "), "a b c");
  // The zero-width space is not whitespace for is_space either, so it stays.
  EXPECT_EQ(serinota::normalize_whitespace("a\u200Bb"), "a\u200Bb");
  EXPECT_EQ(serinota::normalize_whitespace(" \u00A0 "), "");
}

struct ParagraphCase {
  const char* name;
  std::u32string in;
  // Empty when the input holds nothing but whitespace.
  std::vector<std::u32string> out;
};

class SplitParagraphs : public testing::TestWithParam<ParagraphCase> {};

TEST_P(SplitParagraphs, CutsAtBlankOrWhitespaceOnlyLines) {
  EXPECT_EQ(split_paragraphs(GetParam().in), GetParam().out);
}

// A carriage return counts as whitespace, so the second line of "a\r\n\r\nb\r\n" is blank and
// cuts. The last case shows that spaces at a paragraph's edges are removed too.
INSTANTIATE_TEST_SUITE_P(Cases, SplitParagraphs,
                         testing::Values(ParagraphCase{"OneBlankLine", U"a\n\nb", {U"a", U"b"}},
                                         ParagraphCase{"SeveralBlankLines", U"a\n\n\n\nb", {U"a", U"b"}},
                                         ParagraphCase{"SpacesAndTabsOnTheLine", U"a\n  \t \nb", {U"a", U"b"}},
                                         ParagraphCase{"CarriageReturns", U"a\r\n\r\nb\r\n", {U"a", U"b"}},
                                         ParagraphCase{"SingleLineFeedStays", U"a\nb", {U"a\nb"}},
                                         ParagraphCase{"OnlyWhitespace", U" \n\n \t", {}},
                                         ParagraphCase{
                                             "TrailingSpacesBeforeLastFeed", U"a  \n\t\n  b  ", {U"a", U"b"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace serinota::text
