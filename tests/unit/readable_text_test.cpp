/*
 * Pins the exact text made from timed transcript segments, first for whole transcripts through
 * segments_to_readable_text, then in tables of cases for merging two fragments, recognising a
 * sentence end, splitting text and repairing one sentence. The tables isolate rules that the
 * whole-transcript tests show combined, so a failure in both points to the smaller function. The
 * tests share no state. Strings are compared byte for byte, so a change in spacing, capitals or
 * closing marks fails here.
 */
#include <gtest/gtest.h>

#include "core.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using Segments = std::vector<TranscriptSegment>;
// Serves each case struct that has a name member. Googletest takes only letters, digits and
// underscores in such a name and wants it unique within the suite.
auto case_name = [](const auto& info) { return std::string(info.param.name); };

TEST(SegmentsToReadableText, JoinsAtPausesSentenceEndsAndHyphens) {
  // The gap from 1.5 to 1.6 joins two fragments, the full stop ends a sentence, the gap from 4.0
  // to 5.5 ends the next one without a mark, and the trailing hyphen glues "peng-" to "olahan".
  const Segments in = {{0.0, 1.5, "halo semua"},
                       {1.6, 3.0, "selamat datang."},
                       {3.1, 4.0, "hari ini kita belajar"},
                       {5.5, 6.0, "tentang peng-"},
                       {6.1, 7.0, "olahan data"}};
  EXPECT_EQ(segments_to_readable_text(in),
            "Halo semua selamat datang. Hari ini kita belajar. Tentang pengolahan data.");
}

// With speakers, a turn never shares a sentence or a paragraph with another, and begins with its
// label; a long turn goes on in unlabelled paragraphs.
TEST(SegmentsToReadableText, SpeakerTurnsStartLabelledParagraphs) {
  // Speakers count from 0 in the segments and from 1 in the labels, so speaker 2 reads "Pembicara
  // 3".
  const struct {
    const char* name;
    Segments in;
    std::string out;
  } cases[] = {
      {"a change mid-sentence breaks it",
       {{0.0, 1.0, "jadi menurut", 0}, {1.1, 2.0, "saya setuju", 1}, {2.1, 3.0, "dengan itu", 1}},
       "Pembicara 1: Jadi menurut.\n\nPembicara 2: Saya setuju dengan itu."},
      {"a turn's own paragraphs",
       {{0, 1, "satu.", 0},
        {1, 2, "dua.", 0},
        {2, 3, "tiga.", 0},
        {3, 4, "empat.", 0},
        {4, 5, "lima.", 0},
        {5, 6, "enam.", 1}},
       "Pembicara 1: Satu. Dua. Tiga. Empat.\n\nLima.\n\nPembicara 2: Enam."},
      {"a turn with nothing meaningful leaves no label and no break",
       {{0, 1, "baiklah kita mulai.", 0}, {1, 2, "eh", 1}, {2, 3, "ya kita mulai sekarang.", 0}},
       "Pembicara 1: Baiklah kita mulai. Ya kita mulai sekarang."},
      {"the same speaker again continues",
       {{0, 1, "halo semua.", 2}, {1.2, 2, "apa kabar?", 2}},
       "Pembicara 3: Halo semua. Apa kabar?"},
  };
  for (const auto& c : cases) EXPECT_EQ(segments_to_readable_text(c.in), c.out) << c.name;
}

TEST(SegmentsToReadableText, EmptyInputs) {
  EXPECT_EQ(segments_to_readable_text({}), "");
  // Blank segments must leave nothing, not even the full stop that unfinished text is given.
  EXPECT_EQ(segments_to_readable_text({{0, 1, "  "}, {1, 2, ""}}), "");
}

TEST(SegmentsToReadableText, PauseIsComparedInDoublePrecision) {
  // 2.1 - 1.0 is at least 1.1; 5.1 - 4.0 is just below it.
  EXPECT_EQ(segments_to_readable_text({{0.0, 1.0, "satu dua"}, {2.1, 3.0, "tiga empat"}}), "Satu dua. Tiga empat.");
  EXPECT_EQ(segments_to_readable_text({{3.0, 4.0, "satu dua"}, {5.1, 6.0, "tiga empat"}}), "Satu dua tiga empat.");
  // Overlapping segments give a negative gap, 1.0 - 4.0 = -3.0, which counts as no pause.
  EXPECT_EQ(segments_to_readable_text({{0.0, 4.0, "satu dua"}, {1.0, 6.0, "tiga empat"}}), "Satu dua tiga empat.");
}

TEST(SegmentsToReadableText, DropsSentencesThatAreNotMeaningful) {
  // The stop before a capital splits off "Dr." as a sentence of its own, which is then dropped.
  EXPECT_EQ(segments_to_readable_text({{0, 1, "Dr. Smith datang."}}), "Smith datang.");
}

TEST(SegmentsToReadableText, FourSentencesOrSevenHundredCharactersMakeAParagraph) {
  Segments five;
  // The gaps are half a second, too short for a pause, so the full stops alone end these
  // sentences.
  for (int i = 0; i < 5; ++i) five.push_back({i * 1.0, i + 0.5, "kalimat nomor " + std::to_string(i) + "."});
  EXPECT_EQ(segments_to_readable_text(five),
            "Kalimat nomor 0. Kalimat nomor 1. Kalimat nomor 2. Kalimat nomor 3.\n\nKalimat nomor 4.");

  // Each sentence counts its length plus one: 300 + 300 + 97 closes at 700.
  auto sentence = [](size_t length) { return "A" + std::string(length - 2, 'b') + "."; };
  // Two newlines part the paragraphs, so half the newline count plus one is their number.
  auto paragraphs = [&](size_t third) {
    const Segments in = {
        {0, 1, sentence(300)}, {1, 2, sentence(300)}, {2, 3, sentence(third)}, {3, 4, "Akhir cerita."}};
    const std::string text = segments_to_readable_text(in);
    return std::count(text.begin(), text.end(), '\n') / 2 + 1;
  };
  EXPECT_EQ(paragraphs(97), 2);
  // 301 + 301 + 97 = 699 leaves the paragraph open, and "Akhir cerita." still joins it as the
  // fourth sentence.
  EXPECT_EQ(paragraphs(96), 1);
}

// RepairSentence uses this struct too: there left is the input, and right stays empty and unread.
struct MergeCase {
  const char* name;
  std::string left, right, out;
};
class MergeTextFragments : public testing::TestWithParam<MergeCase> {};
TEST_P(MergeTextFragments, Joins) {
  EXPECT_EQ(merge_text_fragments(GetParam().left, GetParam().right), GetParam().out);
}
// A hyphen or en dash that touches the word vanishes and joins the halves; a hyphen after a space
// vanishes too but leaves one space. With one side empty the other comes back untouched, outer
// spaces included.
INSTANTIATE_TEST_SUITE_P(Cases, MergeTextFragments,
                         testing::Values(MergeCase{"Hyphen", "peng-", "olahan", "pengolahan"},
                                         MergeCase{"EnDash", "peng–", "olahan", "pengolahan"},
                                         MergeCase{"SpacedHyphen", "kata -", "lanjut", "kata lanjut"},
                                         MergeCase{"EmDashIsNoJoiner", "kata—", "lanjut", "kata— lanjut"},
                                         MergeCase{"TrimsAtTheJoin", "a  ", "  b", "a b"},
                                         MergeCase{"EmptyLeft", "", " b", " b"},
                                         MergeCase{"EmptyRight", "a ", "", "a "}),
                         case_name);

struct EndsCase {
  const char* name;
  std::string in;
  bool ends;
};
class EndsSentence : public testing::TestWithParam<EndsCase> {};
TEST_P(EndsSentence, Decides) { EXPECT_EQ(ends_sentence(GetParam().in), GetParam().ends); }
// Space after the mark is ignored, and one closing quote or parenthesis may follow the mark, but
// not two. A guillemet does not count as a closer.
INSTANTIATE_TEST_SUITE_P(Cases, EndsSentence,
                         testing::Values(EndsCase{"FullStop", "Halo. ", true}, EndsCase{"ClosingQuote", "Halo.”", true},
                                         EndsCase{"ClosingParenthesis", "Halo.)", true},
                                         EndsCase{"TwoClosers", "Halo.”)", false}, EndsCase{"NoMark", "Halo", false},
                                         EndsCase{"Guillemet", "Halo.»", false}, EndsCase{"Ellipsis", "Halo…", true}),
                         case_name);

struct SplitCase {
  const char* name;
  std::string in;
  std::vector<std::string> out;
};
class SplitAndRepairSentences : public testing::TestWithParam<SplitCase> {};
TEST_P(SplitAndRepairSentences, Splits) { EXPECT_EQ(split_and_repair_sentences(GetParam().in), GetParam().out); }
// After a stop and whitespace, a lower-case letter prevents the split, while an opening quote or
// an Arabic letter, which has no case, allows it. A closing quote between stop and space prevents
// it as well. Empty input gives no sentences, not one empty sentence.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitAndRepairSentences,
    testing::Values(SplitCase{"Empty", "", {}},
                    SplitCase{"TwoSentences", "Saya datang. Dia pergi.", {"Saya datang.", "Dia pergi."}},
                    SplitCase{"LowerCaseAfterStop", "harga naik. kemudian turun", {"harga naik. kemudian turun"}},
                    SplitCase{"ClosingQuoteBeforeSpace", "Ia berkata.” Lalu pergi.", {"Ia berkata.” Lalu pergi."}},
                    SplitCase{"BeforeOpeningQuote", "Satu. “Dua”", {"Satu.", "“Dua”"}},
                    SplitCase{"Abbreviation", "Dr. Smith datang.", {"Dr.", "Smith datang."}},
                    SplitCase{"ArabicAfterStop", "Satu. كتب", {"Satu.", "كتب"}},
                    SplitCase{"WhitespaceCollapsed", "  a \n b  ", {"a b"}}),
    case_name);

class RepairSentence : public testing::TestWithParam<MergeCase> {};
TEST_P(RepairSentence, Repairs) { EXPECT_EQ(repair_sentence(GetParam().left), GetParam().out); }
// A missing space is added after a stop between letters but not inside 3.5 or 10:30, and the
// letter after it keeps its case. An opening quote in first place leaves "halo" small. One ß
// becomes two letters, so the text can grow.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairSentence,
    testing::Values(MergeCase{"Dashes", "- jadi begitu -", "", "Jadi begitu."},
                    MergeCase{"SpaceBeforeComma", "halo semua , apa kabar", "", "Halo semua, apa kabar."},
                    MergeCase{"SpaceBeforeQuestionMark", "apa kabar ?", "", "Apa kabar?"},
                    MergeCase{"MissingSpaceAfterStop", "harga naik.kemudian turun", "", "Harga naik. kemudian turun."},
                    MergeCase{"DecimalNumber", "3.5 juta", "", "3.5 juta."},
                    MergeCase{"Time", "10:30 pagi", "", "10:30 pagi."},
                    MergeCase{"QuoteFirst", "“halo” katanya", "", "“halo” katanya."},
                    MergeCase{"OnlyPunctuation", ", ; :", "", ""}, MergeCase{"SharpS", "ßtraße", "", "SStraße."}),
    case_name);

TEST(SegmentsToReadableText, LongRunWithoutEndsIsOneParagraphAndLinear) {
  Segments in;
  // Short gaps and no end marks make one sentence of 2 * 20000 words. It runs far past 700
  // characters, yet no break may fall inside it, since paragraphs close only between sentences.
  for (int i = 0; i < 20000; ++i) in.push_back({i * 1.0, i + 0.5, "kata lanjut"});
  const std::string text = segments_to_readable_text(in);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(count_words(text), 40000);
}

}  // namespace
}  // namespace serinota
