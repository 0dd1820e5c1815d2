// The per-user overlay's bookkeeping: which folder is in use, what a switch and a restore leave.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.h"
#include "user_components/component_store.h"

namespace serinota {
namespace {

using namespace testing_support;
const ComponentStore overlay = ComponentStore::extractor();

class ExtractorOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", data_.path().string().c_str(), 1);
    std::filesystem::create_directories(overlay.root());
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
  void write(const std::string& name, const std::string& text) { write_bytes(overlay.root() / name, text); }
  std::filesystem::path folder(const std::string& name) {
    std::filesystem::create_directories(overlay.root() / name / "yt_dlp");
    return overlay.root() / name;
  }

  TempDir data_;
};

// Only a plain folder of the root counts: a hand-edited file must not point the extractor elsewhere.
struct PointerCase {
  const char* name;
  std::string current;
  bool in_use;
};
class OverlayPointer : public ExtractorOverlay, public ::testing::WithParamInterface<PointerCase> {};
TEST_P(OverlayPointer, NamesOnlyAFolderOfTheRoot) {
  folder("yt-dlp-2099.1.1-1a2b3c4d");
  std::filesystem::create_directories(data_.path() / "elsewhere");
  write("current", GetParam().current);
  EXPECT_EQ(overlay.active().has_value(), GetParam().in_use);
  if (GetParam().in_use) EXPECT_EQ(*overlay.active(), overlay.root() / "yt-dlp-2099.1.1-1a2b3c4d");
}
INSTANTIATE_TEST_SUITE_P(Cases, OverlayPointer,
                         ::testing::Values(PointerCase{"Plain", "yt-dlp-2099.1.1-1a2b3c4d\n", true},
                                           PointerCase{"WindowsLineEnd", "yt-dlp-2099.1.1-1a2b3c4d\r\n", true},
                                           PointerCase{"Missing", "yt-dlp-2099.2.2-00000000\n", false},
                                           PointerCase{"Parent", "../elsewhere\n", false},
                                           PointerCase{"Absolute", "/tmp\n", false},
                                           PointerCase{"Backslash", "..\\elsewhere\n", false},
                                           PointerCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractorOverlay, SwitchesKeepTheFolderInUseAndTheOneBefore) {
  const std::filesystem::path first = overlay.activate(overlay.new_staging_folder(), "2099.1.1");
  const std::filesystem::path second = overlay.activate(overlay.new_staging_folder(), "2099.2.2");
  const std::filesystem::path third = overlay.activate(overlay.new_staging_folder(), "2099.3.3");
  const std::filesystem::path leftover = overlay.new_staging_folder();  // of an update that was killed
  EXPECT_EQ(overlay.active(), third);
  overlay.tidy();
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second)) << "a run that began before the switch may still read it";
  EXPECT_TRUE(std::filesystem::exists(third));
  EXPECT_FALSE(std::filesystem::exists(leftover));

  overlay.deactivate();
  EXPECT_FALSE(overlay.active().has_value());
  overlay.tidy();
  EXPECT_TRUE(std::filesystem::exists(third)) << "the folder in use until the restore";
  EXPECT_FALSE(std::filesystem::exists(second));
}

}  // namespace
}  // namespace serinota
