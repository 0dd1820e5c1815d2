/*
 * Feeds subtitle text in SubRip and WebVTT form through a real file and compares the segments that
 * come back. The table cases and most of the single tests go through parse(), which writes the
 * bytes to disk and hands the path to parse_subtitle_file; the missing-file test calls the reader
 * directly. Timestamp conversion is checked on its own, from plain strings.
 */
#include <gtest/gtest.h>

#include "core.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using testing_support::TempDir;
using testing_support::write_bytes;

std::vector<TranscriptSegment> parse(const std::string& bytes) {
  TempDir dir;
  write_bytes(dir / "sub.vtt", bytes);
  return parse_subtitle_file(dir / "sub.vtt");
}

struct ParseCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string file;
  std::vector<TranscriptSegment> segments;
};

class ParseSubtitleFile : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSubtitleFile, ReadsCues) { EXPECT_EQ(parse(GetParam().file), GetParam().segments); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSubtitleFile,
    testing::Values(ParseCase{"Srt",
                              "1\n00:00:01,000 --> 00:00:04,000\nHalo semua\napa kabar?\n\n2\n00:00:05,500 --> "
                              "00:00:07,000\n<i>Selamat datang</i>\n",
                              {{1.0, 4.0, "Halo semua apa kabar?"}, {5.5, 7.0, "Selamat datang"}}},
                    ParseCase{"WebVttWithSettingsAndInlineTimestamps",
                              "WEBVTT\nKind: captions\nLanguage: id\n\n00:00.000 --> 00:02.500 align:start "
                              "position:0%\nhalo<00:00:00.480><c> semua</c>\n",
                              {{0.0, 2.5, "halo semua"}}},
                    ParseCase{"TimingLineRightAfterText",
                              "00:01.000 --> 00:02.000\nsatu\n00:02.000 --> 00:03.000\ndua\n",
                              {{1.0, 2.0, "satu"}, {2.0, 3.0, "dua"}}},
                    ParseCase{"EmptyCuesGiveNothing",
                              "00:01.000 --> 00:02.000\n\n00:02.000 --> 00:03.000\n00:03.000 --> "
                              "00:04.000\n{\\an8}\n00:04.000 --> 00:05.000\n<c></c>\n00:05.000 --> 00:06.000",
                              {}},
                    ParseCase{"SpaceOnlyLineEndsTheCue",
                              "00:01.000 --> 00:02.000\nsatu\n   \nhilang\n00:03.000 --> 00:04.000\ndua",
                              {{1.0, 2.0, "satu"}, {3.0, 4.0, "dua"}}},
                    // The end time must start right after the arrow; the start may begin at a later digit.
                    ParseCase{"ThreeDigitHours", "100:00:01.000 --> 100:00:02.000\nx\n", {}},
                    ParseCase{"ThreeDigitStartHours", "100:00:01.000 --> 00:00:02.000\nhalo\n", {{1.0, 2.0, "halo"}}},
                    ParseCase{"SingleArrow", "00:01.000 -> 00:02.000\nhalo\n", {}},
                    ParseCase{"MissingMilliseconds", "00:01 --> 00:02.000\nhalo\n", {}},
                    ParseCase{"NoSpacesAroundArrow", "00:01.000-->00:02.000\nhalo\n", {{1.0, 2.0, "halo"}}},
                    ParseCase{"ArabicIndicDigits", "٠٠:٠١.٥٠٠ --> ٠٠:٠٢.٠٠٠\nhalo\n", {{1.5, 2.0, "halo"}}},
                    ParseCase{"InvalidUtf8", "00:01.000 --> 00:02.000\nha\xFFlo\n", {{1.0, 2.0, "ha\uFFFDlo"}}},
                    ParseCase{"Zeros", std::string(4096, '\0'), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseSubtitleFile, ByteOrderMarkAndLineEndsDoNotMatter) {
  const std::string lf = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nsatu\ndua\n\n00:00:03.000 --> 00:00:04.000\ntiga\n";
  const auto expected = parse(lf);
  // Without this check, the comparisons below would also pass if every variant gave an empty list.
  ASSERT_EQ(expected.size(), 2u);
  std::string crlf, cr;
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  EXPECT_EQ(parse("\xEF\xBB\xBF" + lf), expected);
  EXPECT_EQ(parse(crlf), expected);
  EXPECT_EQ(parse(cr), expected);
  // Only one byte-order mark is dropped; a second stays as a character of the header line.
  EXPECT_EQ(parse("\xEF\xBB\xBF\xEF\xBB\xBF" + lf), expected);
}

TEST(ParseSubtitleFile, MissingFileRaisesTheSystemMessage) {
  TempDir dir;
  try {
    // Called directly because parse() would create the file first.
    parse_subtitle_file(dir / "tidak-ada.vtt");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
  }
}

TEST(ParseSubtitleFile, LongSingleLineAndUnbalancedMarkupAreRead) {
  // None of these brackets is closed, so a matcher that rescans to the end from each one would
  // need trillions of steps. The result is empty because no text follows the timing.
  std::string line(5'000'000, '<');
  line += "00:01.000 --> 00:02.000";
  EXPECT_TRUE(parse(line).empty());
  // Unclosed openers must neither exhaust the stack nor swallow the cue; only the count is
  // checked, not the text.
  std::string cue = "00:01.000 --> 00:02.000\n" + std::string(200'000, '{') + "\\" + std::string(200'000, '[') + "x\n";
  EXPECT_EQ(parse(cue).size(), 1u);
}

struct TimestampCase {
  const char* in;
  double seconds;
};

class SubtitleTimestamp : public testing::TestWithParam<TimestampCase> {};

// Allows a few units of rounding, since 3723.456 has no exact binary form.
TEST_P(SubtitleTimestamp, Converts) {
  EXPECT_DOUBLE_EQ(subtitle_timestamp_to_seconds(GetParam().in), GetParam().seconds);
}

// The first case is 1 * 3600 + 2 * 60 + 3 + 0.456. With two fields the first is minutes, so
// 1:02.000 gives 62.
INSTANTIATE_TEST_SUITE_P(Cases, SubtitleTimestamp,
                         testing::Values(TimestampCase{"1:02:03,456", 3723.456}, TimestampCase{"00:01.500", 1.5},
                                         TimestampCase{"1:02.000", 62.0}, TimestampCase{"00:00:00.000", 0.0}));

}  // namespace
}  // namespace serinota
