/*
 * Checks how chunk_paragraphs packs a text into pieces under a budget, 6500 in these tests.
 * Whitespace is collapsed, blank lines separate paragraphs, and neighbours are joined in order by
 * one blank line until the next would pass the budget. A paragraph that is longer than the budget
 * by itself is first cut at sentence ends, and its sentences are then packed like paragraphs.
 */
#include <gtest/gtest.h>

#include "ai/polish.h"
#include "core.h"

namespace serinota {
namespace {

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A paragraph of exactly `length` characters without a sentence boundary.
std::string paragraph(size_t length) { return "P" + std::string(length - 1, 'a'); }

// The last paragraph is charged its plus two as well: 2 × (3249 + 2) = 6502 splits, though the
// joined text has just 6500 characters.
TEST(ChunkParagraphs, BudgetCountsEachParagraphPlusTwo) {
  EXPECT_EQ(chunk_paragraphs(paragraph(3248) + "\n\n" + paragraph(3248), 6500).size(), 1u);  // 6500
  EXPECT_EQ(chunk_paragraphs(paragraph(3249) + "\n\n" + paragraph(3249), 6500).size(), 2u);  // 6502
}

// The cut goes by the bare length, without the plus two: 270 × 24 + 20 = 6500 stays whole.
TEST(ChunkParagraphs, ParagraphOfExactlyTheBudgetIsOneUnit) {
  const std::string text = repeat("Kalimat pendek di sini. ", 270) + "Penutup paragraf ini";
  ASSERT_EQ(text.size(), 6500u);
  const auto chunks = chunk_paragraphs(text, 6500);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].find("\n\n"), std::string::npos);
}

TEST(ChunkParagraphs, LongerParagraphIsCutIntoSentencesJoinedByBlankLines) {
  const std::string text = repeat("Kalimat pendek di sini. ", 270) + "Penutup paragraf ini.";
  ASSERT_EQ(text.size(), 6501u);
  const auto chunks = chunk_paragraphs(text, 6500);
  // 270 sentences cost 270 × 24 = 6480; the last one (21 + 1) would pass the budget.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].substr(0, 25), "Kalimat pendek di sini.\n\n");
  // This holds only if a sentence costs its length plus one: at plus two, 270 × 25 = 6750 would
  // have closed the first chunk earlier.
  EXPECT_EQ(chunks[1], "Penutup paragraf ini.");
}

TEST(ChunkParagraphs, OverLongParagraphWithoutBoundaryIsSentWhole) {
  const std::string words = repeat("kata  ", 1400);  // 8400 characters, 6999 once whitespace is collapsed
  const auto chunks = chunk_paragraphs("Awal.\n\n" + words + "\n\nAkhir.", 6500);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], "Awal.");
  EXPECT_EQ(chunks[1], normalize_whitespace(words));
  EXPECT_EQ(chunks[2], "Akhir.");
}

TEST(ChunkParagraphs, NeighboursShareChunksWithSentences) {
  const std::string long_paragraph = repeat("Ini kalimat yang cukup panjang untuk diuji. ", 160);  // 7040
  const auto chunks = chunk_paragraphs("Pembuka singkat.\n\n" + long_paragraph + "\n\nPenutup singkat.", 6500);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].substr(0, 18), "Pembuka singkat.\n\n");
  EXPECT_EQ(chunks[1].substr(chunks[1].size() - 18), "\n\nPenutup singkat.");
}

TEST(ChunkParagraphs, BlankRunsBecomeSingleBlankLines) {
  EXPECT_EQ(chunk_paragraphs("  a  \n \n\n\t\nb\n", 6500), std::vector<std::string>{"a\n\nb"});
}

TEST(ChunkParagraphs, WhitespaceOnlyTextComesBackUnchanged) {
  EXPECT_EQ(chunk_paragraphs(" \n\n\t ", 6500), std::vector<std::string>{" \n\n\t "});
  EXPECT_EQ(chunk_paragraphs("", 6500), std::vector<std::string>{""});
}

// In UTF-8 é takes two bytes, so a count of bytes would come to 2 × 6498 and give two chunks.
TEST(ChunkParagraphs, CountsCodePointsNotBytes) {
  const std::string p = repeat("é", 3248);
  EXPECT_EQ(chunk_paragraphs(p + "\n\n" + p, 6500).size(), 1u);
}

}  // namespace
}  // namespace serinota
