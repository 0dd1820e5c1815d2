#include <gtest/gtest.h>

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
INSTANTIATE_TEST_SUITE_P(Cases, SafeWindowsFilename, testing::Values(
    NameCase{"OnlyForbiddenAndDots", "<>:\"/\\|?*...", "Transkrip Video"},
    NameCase{"Empty", "", "Transkrip Video"},
    NameCase{"Separators", "a/b:c", "a b c"},
    NameCase{"DotsAtEnds", "...Rapat pagi...", "Rapat pagi"},
    NameCase{"LineBreakAndTab", "Rapat\npagi\tini", "Rapat pagi ini"},
    NameCase{"Con", "con", "Video con"},
    NameCase{"Com1", "COM1", "Video COM1"},
    NameCase{"Com10", "COM10", "COM10"},
    NameCase{"Com0", "COM0", "COM0"},
    NameCase{"ReservedPrefixOnly", "CON.backup", "CON.backup"},
    NameCase{"FullWidthNul", "ＮＵＬ", "Video NUL"},
    NameCase{"DelIsAllowed", "a\x7F" "b", "a\x7F" "b"},
    NameCase{"Ligature", "ﬁlm", "film"}),
  case_name);

TEST(SafeWindowsFilename, CutsToTheLimitInCodePoints) {
  std::string title;
  for (int i = 0; i < 200; ++i) title += (i == 149) ? "." : "é";
  const std::string safe = safe_windows_filename(title);
  EXPECT_EQ(safe, [] { std::string s; for (int i = 0; i < 149; ++i) s += "é"; return s; }());
  EXPECT_EQ(safe_windows_filename("abc", 0), "");
  EXPECT_EQ(safe_windows_filename("ab cd", 3), "ab");
}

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

class HumanLanguageName : public testing::TestWithParam<NameCase> {};
TEST_P(HumanLanguageName, Names) { EXPECT_EQ(human_language_name(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, HumanLanguageName, testing::Values(
    NameCase{"EnUs", "en-US", "Bahasa Inggris"},
    NameCase{"IdId", "id-ID", "Bahasa Indonesia"},
    NameCase{"ZhHans", "zh-Hans", "Bahasa Mandarin"},
    NameCase{"ZhUnderscore", "zh_TW", "Bahasa Mandarin"},
    NameCase{"Empty", "", "Otomatis"},
    NameCase{"Auto", "auto", "Otomatis"},
    NameCase{"UpperCase", "JA", "Bahasa Jepang"},
    NameCase{"UnknownUnchanged", "pt-BR", "pt-BR"}),
  case_name);

}  // namespace
}  // namespace serinota
