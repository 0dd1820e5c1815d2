/*
 * Checks how seconds become SRT timestamps and how write_srt puts cues into a file. Time cases
 * cover rounding, very large values and input that is not a usable time. File tests compare exact
 * bytes in a temporary folder and look for leftovers, since the writer goes through a temporary
 * file and a rename.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

struct SrtTimeCase {
  const char* name;
  double seconds;
  const char* text;
};
class SecondsToSrt : public testing::TestWithParam<SrtTimeCase> {};
TEST_P(SecondsToSrt, Formats) { EXPECT_EQ(seconds_to_srt(GetParam().seconds), GetParam().text); }
// Times are rounded to whole milliseconds, ties going to the even one: 1.0005 s is 1000.5 ms and
// gives 1000, while 4.9995 s is 4999.5 ms and gives 5000. Negative and NaN input gives zero. For
// 9e15 + 1 the product with 1000 lands where doubles are 1024 apart, hence the ending 01,024.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondsToSrt,
    testing::Values(
        SrtTimeCase{"Zero", 0.0, "00:00:00,000"}, SrtTimeCase{"TieToEvenDown", 1.0005, "00:00:01,000"},
        SrtTimeCase{"TieToEvenUp", 4.9995, "00:00:05,000"}, SrtTimeCase{"Rounded", 12.3456, "00:00:12,346"},
        SrtTimeCase{"HourTie", 3661.0015, "01:01:01,002"}, SrtTimeCase{"Negative", -3.0, "00:00:00,000"},
        SrtTimeCase{"HundredHours", 360000.0, "100:00:00,000"},
        SrtTimeCase{"RoundsUpToHundredHours", 359999.9999, "100:00:00,000"},
        // Hours have no upper limit: times beyond 2^64 milliseconds are divided exactly.
        SrtTimeCase{"Huge", 1e16, "2777777777777:46:40,000"},
        SrtTimeCase{"HugeNeighbours", 9e15 + 1, "2500000000000:00:01,024"},
        SrtTimeCase{"BeyondTwoToTheSixtyFour", 1e20, "27777777777777775:26:51,392"},
        SrtTimeCase{
            "NearTheLargestDouble", 1e300,
            "277777777777777777822712521329571232836852401731016510637637504750310416451594096629238956398392754237161"
            "048213383427060007623839046605333234275428223896130169764096145079160049237958345611257576890924185469572"
            "809072618750054736451802749516855212053180382246818692311337257765968425182074699756184:14:37,568"},
        SrtTimeCase{"NotANumber", std::nan(""), "00:00:00,000"}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string& nl = testing_support::kLineBreak;

// Cue text is trimmed, and a blank line separates cues but does not follow the last one.
TEST(WriteSrt, WritesNumberedCuesWithByteOrderMark) {
  TempDir dir;
  write_srt({{0.0, 2.5, "  Halo semua. "}, {3661.0015, 3662.0, "Apa kabar?"}}, dir / "a.srt");
  EXPECT_EQ(read_bytes(dir / "a.srt"),
            "\xEF\xBB\xBF"
            "1" +
                nl + "00:00:00,000 --> 00:00:02,500" + nl + "Halo semua." + nl + nl + "2" + nl +
                "01:01:01,002 --> 01:01:02,000" + nl + "Apa kabar?" + nl);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(WriteSrt, ReplacesAnExistingFile) {
  TempDir dir;
  testing_support::write_bytes(dir / "a.srt", "old content that is longer than the new one");
  write_srt({{0, 1, "x"}}, dir / "a.srt");
  // Skips the three bytes of the byte order mark.
  EXPECT_EQ(read_bytes(dir / "a.srt").substr(3, 1 + nl.size()), "1" + nl);
}

// Covers two points of failure: a missing parent folder stops the write itself, and a folder in
// the target's place stops the rename.
TEST(WriteSrt, UnwritableFolderRaisesAndLeavesNothing) {
  TempDir dir;
  EXPECT_THROW(write_srt({{0, 1, "x"}}, dir / "missing" / "a.srt"), std::runtime_error);
  write_bytes(dir / "a.srt", "lama");  // a path taken by a folder: the rename fails after the write
  std::filesystem::create_directory(dir / "b.srt");
  EXPECT_THROW(write_srt({{0, 1, "x"}}, dir / "b.srt"), std::runtime_error);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.srt", "b.srt"})) << "no temporary file is left";
  EXPECT_EQ(read_bytes(dir / "a.srt"), "lama");
}

}  // namespace
}  // namespace serinota
