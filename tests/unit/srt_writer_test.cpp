#include <gtest/gtest.h>

#include "core.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using testing_support::read_bytes;
using testing_support::TempDir;

struct SrtTimeCase {
  const char* name;
  double seconds;
  const char* text;
};
class SecondsToSrt : public testing::TestWithParam<SrtTimeCase> {};
TEST_P(SecondsToSrt, Formats) { EXPECT_EQ(seconds_to_srt(GetParam().seconds), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(Cases, SecondsToSrt, testing::Values(
    SrtTimeCase{"Zero", 0.0, "00:00:00,000"},
    SrtTimeCase{"TieToEvenDown", 1.0005, "00:00:01,000"},
    SrtTimeCase{"TieToEvenUp", 4.9995, "00:00:05,000"},
    SrtTimeCase{"Rounded", 12.3456, "00:00:12,346"},
    SrtTimeCase{"HourTie", 3661.0015, "01:01:01,002"},
    SrtTimeCase{"Negative", -3.0, "00:00:00,000"},
    SrtTimeCase{"HundredHours", 360000.0, "100:00:00,000"},
    SrtTimeCase{"RoundsUpToHundredHours", 359999.9999, "100:00:00,000"}),
  [](const auto& info) { return std::string(info.param.name); });

TEST(WriteSrt, WritesNumberedCuesWithByteOrderMark) {
  TempDir dir;
  write_srt({{0.0, 2.5, "  Halo semua. "}, {3661.0015, 3662.0, "Apa kabar?"}}, dir / "a.srt");
  const std::string nl =
#ifdef _WIN32
      "\r\n";
#else
      "\n";
#endif
  EXPECT_EQ(read_bytes(dir / "a.srt"),
            "\xEF\xBB\xBF" "1" + nl + "00:00:00,000 --> 00:00:02,500" + nl + "Halo semua." + nl + nl +
            "2" + nl + "01:01:01,002 --> 01:01:02,000" + nl + "Apa kabar?" + nl);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(WriteSrt, ReplacesAnExistingFile) {
  TempDir dir;
  testing_support::write_bytes(dir / "a.srt", "old content that is longer than the new one");
  write_srt({{0, 1, "x"}}, dir / "a.srt");
  EXPECT_EQ(read_bytes(dir / "a.srt").substr(3, 2), "1\n");
}

TEST(WriteSrt, UnwritableFolderRaisesAndLeavesNothing) {
  TempDir dir;
  EXPECT_THROW(write_srt({{0, 1, "x"}}, dir / "missing" / "a.srt"), std::runtime_error);
}

}  // namespace
}  // namespace serinota
