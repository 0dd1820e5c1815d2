/*
 * Pins down how transcript text is cleaned, first one string function at a time and then over
 * lists of timed segments. Tables of cases cover label removal, repeated words, leading fillers
 * and the test for meaningful text, while plain tests cover the word comparison helpers. Those
 * comparisons matter for rolling captions, where a segment may repeat the end of the one before
 * it. The closing tests send segments through clean_segments, which combines the text cleaning
 * with the merging. No state is shared between tests, and the expected texts and times are exact.
 */
#include <gtest/gtest.h>

#include "core.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using Segments = std::vector<TranscriptSegment>;

struct TextCase {
  // GoogleTest makes this part of the test's name, so it must be unique within its suite and hold
  // only letters, digits and underscores.
  const char* name;
  std::string in;
  std::string out;
};
// Generic so that it serves every case struct here that has a name member; without it GoogleTest
// would show the cases by index.
auto case_name = [](const auto& info) { return std::string(info.param.name); };

class CleanNonsemanticText : public testing::TestWithParam<TextCase> {};
TEST_P(CleanNonsemanticText, Cleans) { EXPECT_EQ(clean_nonsemantic_text(GetParam().in), GetParam().out); }
// A bracketed label goes only if its words are known: "[Musik]" vanishes, "[Music playing]" stays.
// Case, extra spaces and punctuation inside the brackets do not matter. The dash rule looks at the
// start of the incoming text, so "- Apa kabar?" loses its dash, while the dash in "[Musik] - Halo"
// is not at the start and survives the removal of the label. In the last case the references
// decode to "<b>", which is then dropped as markup.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanNonsemanticText,
    testing::Values(TextCase{"LabelOnly", "[Musik]", ""},
                    TextCase{"LabelWithPunctuationAndSpaces", "[ Tepuk  Tangan! ] Terima kasih", "Terima kasih"},
                    TextCase{"ParenthesisedLabel", "(tertawa) iya benar", "iya benar"},
                    TextCase{"UnknownLabelStays", "[Music playing] halo", "[Music playing] halo"},
                    TextCase{"NestedBracketIsNoLabel", "[[music]]", "[[music]]"},
                    TextCase{"LabelOver50CharactersNeverTested", "[" + std::string(51, 'a') + "] x",
                             "[" + std::string(51, 'a') + "] x"},
                    TextCase{"FullWidthBracketsAfterNfkc", "［Musik］ Halo…", "Halo..."},
                    TextCase{"LeadingDash", "- Apa kabar?", "Apa kabar?"},
                    TextCase{"DashAfterRemovedLabelStays", "[Musik] - Halo", "- Halo"},
                    TextCase{"MusicNotes", "♪♪ la la ♪", "la la"},
                    TextCase{"OtherMusicSymbolsStay", "♫ halo", "♫ halo"}, TextCase{"UpperCaseLabel", "[APPLAUSE]", ""},
                    // A cue passes the markup step twice, so references escaped twice are decoded twice.
                    TextCase{"DoublyEscapedAfterReading", "a &lt;b&gt; c", "a c"}),
    case_name);

class NormalizeRepetitions : public testing::TestWithParam<TextCase> {};
TEST_P(NormalizeRepetitions, Collapses) { EXPECT_EQ(normalize_repetitions(GetParam().in), GetParam().out); }
// One match takes a word of at least two characters with up to three further copies and keeps the
// first spelling, so "Saya saya SAYA" gives "Saya". Five "ya" become two because the first four
// fold into one and the fifth is left over. A copy must end at a word boundary: in "ab ab abc" the
// third "ab" runs into "c", so the match shrinks to two copies and "abc" stays whole. Repeated
// marks shrink to one, but "?!" stays because its marks differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeRepetitions,
    testing::Values(
        TextCase{"FiveBecomeTwo", "ya ya ya ya ya", "ya ya"}, TextCase{"CaseInsensitive", "Saya saya SAYA", "Saya"},
        TextCase{"Numbers", "10 10", "10"}, TextCase{"HyphenatedCopy", "kata kata-kata", "kata-kata"},
        TextCase{"PrefixIsNoCopy", "saya sayang", "saya sayang"},
        TextCase{"SingleCharacterWordsStay", "a a a", "a a a"},
        TextCase{"GivesCopiesBackUntilBoundary", "ab ab abc", "ab abc"}, TextCase{"DottedI", "kİta kita", "kİta"},
        TextCase{"RepeatedMarks", "Halo!!! Apa?!", "Halo! Apa?!"}, TextCase{"Ellipsis", "Halo...", "Halo."},
        // "\\w" is not widened by case-insensitive matching: U+0345 is a mark although its upper case is a letter.
        TextCase{"MarkWithLetterUpperCaseIsNoWord", "\u0345\u0345 \u0345\u0345", "\u0345\u0345 \u0345\u0345"}),
    case_name);

// With 10000 copies the groups of four give 10000 / 4 = 2500 words. The result is not scanned
// again, otherwise the count would fall further.
TEST(NormalizeRepetitions, EachMatchFoldsAtMostFourCopies) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "kata ";
  const std::string result = normalize_repetitions(text);
  EXPECT_EQ(count_words(result), 2500);  // each match folds at most four
}

class RemoveConservativeFillers : public testing::TestWithParam<TextCase> {};
TEST_P(RemoveConservativeFillers, Removes) { EXPECT_EQ(remove_conservative_fillers(GetParam().in), GetParam().out); }
// Removal works from the start of the text: "Eh, jadi kita mulai ya" loses "Eh," and then "jadi",
// but keeps the final "ya". A discourse word goes only when a space and then an accepted letter
// follow, which is why "nah,ini", "ya-ampun" and "Ya 2 orang" stay unchanged. The Unicode cases
// fix the edges of case-insensitive matching: the Kelvin sign counts as "k" and dotless i as "i",
// and long s may begin the next word, but a Greek letter may not.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveConservativeFillers,
                         testing::Values(TextCase{"FillerThenDiscourseWord", "Eh, jadi kita mulai ya", "kita mulai ya"},
                                         TextCase{"TwoDiscourseWords", "Oke, jadi kita mulai", "kita mulai"},
                                         TextCase{"DashWithSpaces", "ya - ampun", "ampun"},
                                         TextCase{"HyphenatedStays", "ya-ampun", "ya-ampun"},
                                         TextCase{"NoSpaceAfterComma", "nah,ini", "nah,ini"},
                                         TextCase{"DigitFollows", "Ya 2 orang", "Ya 2 orang"},
                                         TextCase{"FillerWithDots", "hmm...", ""},
                                         TextCase{"HyphenatedFiller", "e-h iya", "iya"},
                                         TextCase{"YangIsSafe", "yang benar", "yang benar"},
                                         TextCase{"KelvinSignInOk", "o\u212A kita", "kita"},
                                         TextCase{"DottedCapitalIFollows", "ya \u0130stanbul", "\u0130stanbul"},
                                         TextCase{"DotlessIInJadi", "jad\u0131 begitu", "begitu"},
                                         TextCase{"LongSFollows", "nah \u017Fegera", "\u017Fegera"},
                                         TextCase{"CapitalSharpSFollows", "baik \u1E9E", "\u1E9E"},
                                         TextCase{"GreekLetterDoesNotFollow", "ya \u03B1lpha", "ya \u03B1lpha"}),
                         case_name);

struct MeaningfulCase {
  const char* name;
  std::string in;
  bool meaningful;
};
class MeaningfulText : public testing::TestWithParam<MeaningfulCase> {};
TEST_P(MeaningfulText, Decides) { EXPECT_EQ(meaningful_text(GetParam().in), GetParam().meaningful); }
// Digits alone do not count as meaningful, nor does a single two-letter word, with or without a
// dot. A second word changes that, so "Ok" fails while "Ok 2" and "a b" pass; one word of three
// letters is enough by itself.
INSTANTIATE_TEST_SUITE_P(Cases, MeaningfulText,
                         testing::Values(MeaningfulCase{"OneTwoLetterWord", "Ok", false},
                                         MeaningfulCase{"OneTwoLetterWordWithDot", "ya.", false},
                                         MeaningfulCase{"DigitsOnly", "12345", false},
                                         MeaningfulCase{"WordAndDigit", "Ok 2", true},
                                         MeaningfulCase{"TwoSingleLetters", "a b", true},
                                         MeaningfulCase{"ThreeLetters", "iya", true},
                                         MeaningfulCase{"Empty", "", false},
                                         // The vowel marks split the word into several short words.
                                         MeaningfulCase{"ArabicWithMarks", "كَتَبَ", true},
                                         MeaningfulCase{"MultiplicationSignCounts", "× a 1", true}),
                         case_name);

// Punctuation separates words instead of being deleted, so the apostrophe splits "don't" into two
// words. Text made of marks alone gives an empty string, a case the merging has to handle.
TEST(ComparableText, KeepsWordRunsInLowerCase) {
  EXPECT_EQ(comparable_text("Halo, Dunia!"), "halo dunia");
  EXPECT_EQ(comparable_text("don't"), "don t");
  EXPECT_EQ(comparable_text("..."), "");
}

// Counts how many words at the end of the first list equal the words at the start of the second.
// Here "apa kabar" matches "Apa kabar,", giving 2, since case and punctuation are ignored.
TEST(LongestWordOverlap, ComparesComparableForms) {
  EXPECT_EQ(longest_word_overlap({"halo", "semua", "apa", "kabar"}, {"Apa", "kabar,", "hari"}), 2);
  EXPECT_EQ(longest_word_overlap({"a", "b"}, {"c"}), 0);
  // The third argument caps the result: three words match, but 2 is returned.
  EXPECT_EQ(longest_word_overlap({"x", "x", "x"}, {"x", "x", "x"}, 2), 2);
}

struct DedupCase {
  const char* name;
  Segments in;
  Segments out;
};
class DeduplicateRollingCaptions : public testing::TestWithParam<DedupCase> {};
TEST_P(DeduplicateRollingCaptions, Merges) { EXPECT_EQ(deduplicate_rolling_captions(GetParam().in), GetParam().out); }
// In RollingCaptions the first text is a prefix of the second, so they merge into 0.0 to 4.0. The
// third repeats "kabar hari ini" and is cut to "kita akan"; the fourth equals that remainder and
// extends its end to 6.5. A prefix merge takes the later segment's end even if it is earlier,
// whereas equal texts keep the larger end. In the last case the real overlap, "b" to "v", is 21
// words, one more than the window, so nothing is cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeduplicateRollingCaptions,
    testing::Values(
        DedupCase{"RollingCaptions",
                  {{0.0, 2.0, "halo semua apa"},
                   {2.0, 4.0, "halo semua apa kabar hari ini"},
                   {4.0, 6.0, "kabar hari ini kita akan"},
                   {6.0, 6.5, "kita akan"}},
                  {{0.0, 4.0, "halo semua apa kabar hari ini"}, {4.0, 6.5, "kita akan"}}},
        DedupCase{
            "PrefixComparesCharacters", {{0.0, 1.0, "saya"}, {1.0, 2.0, "sayang kamu"}}, {{0.0, 2.0, "sayang kamu"}}},
        DedupCase{"PrefixTakesTheLaterSegmentsEndEvenIfEarlier",
                  {{0.0, 5.0, "halo"}, {1.0, 2.0, "halo semua"}},
                  {{0.0, 2.0, "halo semua"}}},
        DedupCase{"FullOverlapDropsWithoutExtending",
                  {{0.0, 3.0, "kita akan belajar bersama"}, {3.0, 4.0, "belajar bersama"}},
                  {{0.0, 3.0, "kita akan belajar bersama"}}},
        DedupCase{"OneWordOverlapIsNotCut",
                  {{0.0, 2.0, "kita mulai"}, {2.0, 4.0, "mulai sekarang juga"}},
                  {{0.0, 2.0, "kita mulai"}, {2.0, 4.0, "mulai sekarang juga"}}},
        DedupCase{
            "EmptyComparableIsAbsorbed", {{0.0, 2.0, "Halo semua"}, {2.0, 3.0, "..."}}, {{0.0, 3.0, "Halo semua"}}},
        DedupCase{"EmptyFirstIsReplaced", {{0.0, 1.0, "..."}, {1.0, 2.0, "halo"}}, {{0.0, 2.0, "halo"}}},
        DedupCase{"BlankSkipped", {{0.0, 1.0, "  "}, {1.0, 2.0, "halo"}}, {{1.0, 2.0, "halo"}}},
        // Another voice saying the same words is not a caption rolling on.
        DedupCase{"AnotherSpeakerIsNeverMerged",
                  {{0.0, 1.0, "halo", 0}, {1.0, 2.0, "halo semua", 1}, {2.0, 3.0, "halo semua", 1}},
                  {{0.0, 1.0, "halo", 0}, {1.0, 3.0, "halo semua", 1}}},
        DedupCase{"EqualExtendsToLaterEnd", {{0.0, 3.0, "Halo!"}, {1.0, 2.0, "halo"}}, {{0.0, 3.0, "Halo!"}}},
        // Only the last 20 words of a longer kept segment can overlap; whitespace between them varies.
        DedupCase{"OverlapAtTheEndOfALongSegment",
                  {{0.0, 9.0,
                    "satu dua tiga empat lima enam tujuh delapan sembilan sepuluh sebelas dua-belas tiga-belas "
                    "empat-belas lima-belas enam-belas tujuh-belas delapan-belas sembilan-belas\tdua-puluh  "
                    "akhir kalimat "},
                   {9.0, 10.0, "akhir\u00A0kalimat berikutnya"}},
                  {{0.0, 9.0,
                    "satu dua tiga empat lima enam tujuh delapan sembilan sepuluh sebelas dua-belas tiga-belas "
                    "empat-belas lima-belas enam-belas tujuh-belas delapan-belas sembilan-belas\tdua-puluh  "
                    "akhir kalimat "},
                   {9.0, 10.0, "berikutnya"}}},
        DedupCase{"OverlapBeyondTwentyWordsIsNotSeen",
                  {{0.0, 1.0, "a b c d e f g h i j k l m n o p q r s t u v"},
                   {1.0, 2.0, "b c d e f g h i j k l m n o p q r s t u v w"}},
                  {{0.0, 1.0, "a b c d e f g h i j k l m n o p q r s t u v"},
                   {1.0, 2.0, "b c d e f g h i j k l m n o p q r s t u v w"}}}),
    case_name);

TEST(CleanSegments, LabelsPrefixesRepetitionsAndFillers) {
  const Segments in = {{0.0, 2.0, "[Musik]"},
                       {2.0, 4.0, "- Halo semua, halo semua"},
                       {4.0, 6.0, "Halo semua, halo semua selamat datang"},
                       {6.0, 7.0, "eh"}};
  EXPECT_EQ(clean_segments(in), (Segments{{2.0, 6.0, "Halo semua, halo semua selamat datang"}}));
  EXPECT_TRUE(clean_segments({}).empty());
}

// Long runs of unclosed brackets and unfinished character references put load on the pattern
// matching. The cleaned text is not checked, only that the call returns and does not add segments.
TEST(CleanSegments, NeverCrashesOnHostileText) {
  Segments in;
  in.push_back({0, 1, std::string(100000, '[')});
  in.push_back({1, 2, std::string(100000, '(') + std::string(60, 'a') + ")"});
  in.push_back({2, 3, "\xFF\xFE\x00\x01 ya ya ya" + std::string(1, '\0')});
  in.push_back({3, 4, std::string(50000, '&') + "#"});
  const Segments out = clean_segments(in);
  EXPECT_LE(out.size(), in.size());
}

}  // namespace
}  // namespace serinota
