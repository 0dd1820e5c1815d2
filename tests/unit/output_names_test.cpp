#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "base/unicode.h"
#include "core.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using testing_support::TempDir;
using testing_support::write_bytes;

struct NameCase {
  const char* name;
  std::string in;
  std::string out;
};
auto case_name = [](const auto& info) { return std::string(info.param.name); };

class SafeWindowsFilename : public testing::TestWithParam<NameCase> {};
TEST_P(SafeWindowsFilename, MakesSafe) { EXPECT_EQ(safe_windows_filename(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeWindowsFilename,
    testing::Values(NameCase{"OnlyForbiddenAndDots", "<>:\"/\\|?*...", "Transkrip Video"},
                    NameCase{"Empty", "", "Transkrip Video"}, NameCase{"Separators", "a/b:c", "a b c"},
                    NameCase{"DotsAtEnds", "...Rapat pagi...", "Rapat pagi"},
                    NameCase{"LineBreakAndTab", "Rapat\npagi\tini", "Rapat pagi ini"},
                    NameCase{"Con", "con", "Video con"}, NameCase{"Com1", "COM1", "Video COM1"},
                    NameCase{"Com10", "COM10", "COM10"}, NameCase{"Com0", "COM0", "COM0"},
                    // Windows takes a device name before any extension: "CON.backup" is the console too.
                    NameCase{"ReservedBeforeADot", "CON.backup", "Video CON.backup"},
                    NameCase{"ReservedBeforeADotLowerCase", "nul.tar", "Video nul.tar"},
                    NameCase{"ReservedBeforeADotThenWords", "Aux.rapat pagi", "Video Aux.rapat pagi"},
                    NameCase{"ReservedWithSpacesBeforeTheDot", "lpt3 .log", "Video lpt3 .log"},
                    NameCase{"ReservedFollowedByWords", "COM1 rapat", "COM1 rapat"},
                    NameCase{"ReservedInsideTheFirstPart", "CONsole.txt", "CONsole.txt"},
                    NameCase{"FullWidthNul", "ＮＵＬ", "Video NUL"},
                    NameCase{"DelIsAllowed",
                             "a\x7F"
                             "b",
                             "a\x7F"
                             "b"},
                    NameCase{"Ligature", "ﬁlm", "film"}),
    case_name);

std::string repeat(std::string_view unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

TEST(SafeWindowsFilename, CutsToTheLimitInCodePoints) {
  std::string title;
  for (int i = 0; i < 200; ++i) title += (i == 149) ? "." : "a";
  EXPECT_EQ(safe_windows_filename(title), repeat("a", 149));
  EXPECT_EQ(safe_windows_filename(repeat("é", 99) + "." + repeat("é", 20), 100), repeat("é", 99));
  EXPECT_EQ(safe_windows_filename("abc", 0), "");
  EXPECT_EQ(safe_windows_filename("ab cd", 3), "ab");
}

// File systems count a name in bytes (255 at most): the stem leaves room for the longest name a
// run makes of it, " (9999)_cadangan.txt", and is never cut inside a character.
struct LongTitleCase {
  const char* name;
  std::string title;
  std::string expected;          // names counted in UTF-8 bytes (Linux and most others)
  std::string expected_windows;  // names counted in UTF-16 units; the 150-character limit still holds
};

// Room a name takes where the file system counts it.
size_t name_units(const std::string& name) {
#ifdef _WIN32
  size_t units = 0;
  for (char32_t c : text::decode_utf8(name)) units += c > 0xFFFF ? 2 : 1;  // UTF-16 units
  return units;
#else
  return name.size();
#endif
}

class SafeWindowsFilenameFits : public testing::TestWithParam<LongTitleCase> {};
TEST_P(SafeWindowsFilenameFits, FitsTheFileSystem) {
  const std::string stem = safe_windows_filename(GetParam().title);
#ifdef _WIN32
  EXPECT_EQ(stem, GetParam().expected_windows);
#else
  EXPECT_EQ(stem, GetParam().expected);
#endif
  EXPECT_LE(name_units(stem + " (9999)_cadangan.txt"), 255u);

  // Wine keeps names on the Linux file system, which counts bytes: what NTFS takes, it may not.
  if (testing_support::running_under_wine() && stem.size() + std::string(" (9999)_cadangan.txt").size() > 255)
    GTEST_SKIP() << "a name of " << stem.size() << " UTF-8 bytes: NTFS takes it, Wine's Linux file system cannot";
  TempDir dir;  // the real file system agrees, temporary sibling included
  for (const char* tail : {" (9999)_cadangan.txt", " (9999)_mentah.txt", ".docx"}) {
    const auto path = dir / (stem + tail);
    EXPECT_NO_THROW(write_srt({{0, 1, "halo"}}, path)) << tail;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << tail;
  }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeWindowsFilenameFits,
    testing::Values(LongTitleCase{"Ascii300", repeat("a", 300), repeat("a", 150), repeat("a", 150)},
                    LongTitleCase{"Cjk100", repeat("漢", 100), repeat("漢", 78), repeat("漢", 100)},
                    LongTitleCase{"Emoji60", repeat("😀", 60), repeat("😀", 58), repeat("😀", 60)},
                    LongTitleCase{"AccentedE150", repeat("é", 150), repeat("é", 117), repeat("é", 150)},
                    // A family emoji is one character of five code points (18 bytes): kept whole or not at all.
                    LongTitleCase{"ZwjSequencesStayWhole", repeat("👨‍👩‍👧", 20),
                                  repeat("👨‍👩‍👧", 13), repeat("👨‍👩‍👧", 20)},
                    // Zhe + combining acute has no composed form: a cut never leaves a letter without its accent
                    // (at 150 characters on Windows, 75 pairs).
                    LongTitleCase{"CombiningMarksStay", repeat("ж\u0301", 100), repeat("ж\u0301", 58),
                                  repeat("ж\u0301", 75)}),
    case_name);

TEST(UniquePath, NumbersUntilFree) {
  TempDir dir;
  EXPECT_EQ(unique_path(dir / "Rapat.docx"), dir / "Rapat.docx");
  write_bytes(dir / "Rapat.docx", "");
  write_bytes(dir / "Rapat (1).docx", "");
  EXPECT_EQ(unique_path(dir / "Rapat.docx"), dir / "Rapat (2).docx");
  std::filesystem::create_directory(dir / "Folder.txt");
  EXPECT_EQ(unique_path(dir / "Folder.txt"), dir / "Folder (1).txt");
  write_bytes(dir / "Bab 1.5.docx", "");
  EXPECT_EQ(unique_path(dir / "Bab 1.5.docx"), dir / "Bab 1.5 (1).docx");
  write_bytes(dir / "Rapat_mentah.txt", "");
  EXPECT_EQ(unique_path(dir / "Rapat_mentah.txt"), dir / "Rapat_mentah (1).txt");
}

TEST(UniquePath, FailsWhenAllNamesAreTaken) {
  TempDir dir;
  write_bytes(dir / "x", "");
  for (int n = 1; n < 10000; ++n) write_bytes(dir / ("x (" + std::to_string(n) + ")"), "");
  EXPECT_THROW_MSG(unique_path(dir / "x"), std::runtime_error, "Tidak dapat menentukan nama file unik untuk x");
}

TEST(UniquePath, APathThatCannotBeCheckedIsAnErrorNotATakenName) {
#ifdef _WIN32
  // 300 characters is past NTFS's 255 as well, but Wine answers "not found" for such a name.
  if (testing_support::running_under_wine())
    GTEST_SKIP() << "Wine reports an over-long name as absent, not as an error";
#endif
  TempDir dir;
  try {
    unique_path(dir / (repeat("a", 300) + ".docx"));
    ADD_FAILURE() << "no error";
  } catch (const DetailedError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Nama file tidak dapat diperiksa: " + dir.path().string()));
#ifndef _WIN32
    EXPECT_THAT(error.what(), ::testing::EndsWith(" (nama terlalu panjang)"));
    EXPECT_EQ(error.details(), "File name too long");
#endif
  }
}

class HumanLanguageName : public testing::TestWithParam<NameCase> {};
TEST_P(HumanLanguageName, Names) { EXPECT_EQ(human_language_name(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, HumanLanguageName,
                         testing::Values(NameCase{"EnUs", "en-US", "Bahasa Inggris"},
                                         NameCase{"IdId", "id-ID", "Bahasa Indonesia"},
                                         NameCase{"ZhHans", "zh-Hans", "Bahasa Mandarin"},
                                         NameCase{"ZhUnderscore", "zh_TW", "Bahasa Mandarin"},
                                         NameCase{"Empty", "", "Otomatis"}, NameCase{"Auto", "auto", "Otomatis"},
                                         NameCase{"UpperCase", "JA", "Bahasa Jepang"},
                                         NameCase{"UnknownUnchanged", "pt-BR", "pt-BR"}),
                         case_name);

}  // namespace
}  // namespace serinota
