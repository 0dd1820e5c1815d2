// The per-user overlay's bookkeeping: which folder is in use, what a switch and a restore leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>
#include <QSysInfo>

#include <fstream>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "records.h"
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

// Two updates during one long run: the folder the run's extractor reads stays while its lease
// lives, whatever the updates switch to; a lease of a gone process keeps nothing.
TEST_F(ExtractorOverlay, ALeasedFolderOutlivesTwoUpdatesUntilItsRunEnds) {
  const std::filesystem::path first = overlay.activate(overlay.new_staging_folder(), "2099.1.1");
  const std::filesystem::path gone_run = overlay.activate(overlay.new_staging_folder(), "2099.2.2");
  write_bytes(gone_run / ".leases" / "2147483633-1.lease", "\n");  // no process has this id
  auto lease = std::make_unique<ComponentStore::Lease>(first);
  overlay.activate(overlay.new_staging_folder(), "2099.3.3");
  overlay.activate(overlay.new_staging_folder(), "2099.4.4");
  overlay.tidy();
  EXPECT_TRUE(std::filesystem::exists(first)) << "the run still reads it";
  EXPECT_FALSE(std::filesystem::exists(gone_run));
  lease.reset();
  overlay.tidy();
  EXPECT_FALSE(std::filesystem::exists(first));
}

// Why the update's lock could not be taken, told apart: only a lock that a live process holds is
// "another update"; one of a gone process is taken; a folder that cannot be written says why.
TEST_F(ExtractorOverlay, TheUpdateLockSaysWhyItCannotBeTaken) {
  const auto lock_error = [&]() -> std::string {
    try {
      ComponentStore::Lock lock(overlay);
      return "";
    } catch (const DetailedError& error) {
      return error.what();
    }
  };
  std::filesystem::remove(overlay.root() / "update.lock");  // on Windows the root is the user's own
  EXPECT_EQ(lock_error(), "") << "free";
  {
    ComponentStore::Lock held(overlay);
    EXPECT_THAT(lock_error(), ::testing::HasSubstr("sedang berjalan")) << "held by a live process";
  }
#ifndef _WIN32
  // A lock file whose process is gone (odd, above Linux's largest id: no process has it). Qt
  // judges Windows' lock files by more than the id, which a test cannot forge.
  write("update.lock", "2147483633\nserinota\n" + QSysInfo::machineHostName().toStdString() + "\n");
  EXPECT_EQ(lock_error(), "") << "stale";
  if (geteuid() != 0) GTEST_SKIP() << "the full and read-only folders need mounts (root)";
  const struct {
    const char* name;
    bool full;
    const char* reason;
  } cases[] = {{"read-only", false, "hanya dapat dibaca"}, {"full", true, "disk penuh"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path root = overlay.root();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "mount refused";
    if (c.full) {
      fill_disk(root);
    } else {
      ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    }
    const std::string said = lock_error();
    ::umount2(root.c_str(), MNT_DETACH);
    EXPECT_THAT(said, ::testing::HasSubstr("tidak dapat ditulis")) << said;
    EXPECT_THAT(said, ::testing::HasSubstr(c.reason)) << said;
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("sedang berjalan")));
  }
#endif
}

}  // namespace
}  // namespace serinota
