// The extractor's update through a loopback package index that serves the installed yt-dlp's own
// wheel relabelled as newer (tests/integration/package_index.py), into an overlay under a
// temporary data folder: what the user's next run uses, and that every failure changes nothing.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "core.h"
#include "support/media.h"
#include "support/package_index.h"
#include "support/test_support.h"
#include "support/video_site.h"
#include "user_components/component_store.h"

namespace serinota {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Processes of this test (anything started below it carries the marker in its environment).
int marked_processes(const std::string& marker) {
  int count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == getpid()) continue;
    std::ifstream environ(it->path() / "environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (text.find("SERINOTA_TEST_MARKER=" + marker) != std::string::npos) ++count;
  }
  return count;
}

class ExtractorUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    use_test_index(data_.path(), "http://127.0.0.1:9/simple/");
    std::random_device random;
    marker_ = std::to_string(random()) + std::to_string(random());
    setenv("SERINOTA_TEST_MARKER", marker_.c_str(), 1);
    installed_ = read_extractor_components();
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  serinota::ExtractorUpdate update(const std::string& index_url, CancelFlagPtr flag = nullptr) {
    setenv("PIP_INDEX_URL", index_url.c_str(), 1);
    return update_extractor([this](double, const std::string& m) { progress_.push_back(m); },
                            [this](const std::string& m) { log_.push_back(m); }, flag ? flag : cancel_);
  }
  std::filesystem::path overlay_root() const { return data_.path() / "data" / "serinota" / "extractor"; }
  // Nothing of an update left: no overlay in use, no folder, nothing of pip's in the temporary
  // folder (the test's own), the installation's extractor.
  void expect_unchanged() {
    EXPECT_FALSE(std::filesystem::exists(overlay_root() / "current"));
    for (const auto& entry : std::filesystem::directory_iterator(std::getenv("TMPDIR")))
      EXPECT_TRUE(entry.path().filename().string().rfind("pip-", 0) != 0 &&
                  entry.path().filename().string().rfind("serinota-extractor-", 0) != 0)
          << "left behind: " << entry.path();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(overlay_root(), ec), end; !ec && it != end; it.increment(ec))
      EXPECT_FALSE(it->is_directory()) << "left behind: " << it->path();
    const ExtractorComponents now = read_extractor_components();
    EXPECT_EQ(now.yt_dlp, installed_.yt_dlp);
    EXPECT_FALSE(now.from_overlay);
  }
  bool saw_progress(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    for (const std::string& m : progress_)
      if (m.rfind(prefix, 0) == 0) return true;
    return false;
  }

  PrivateTempFolder temp_;
  TempDir data_;
  std::string marker_;
  ExtractorComponents installed_;
  std::mutex progress_mutex_;
  std::vector<std::string> progress_;
  std::vector<std::string> log_;
  CancelFlagPtr cancel_ = std::make_shared<CancelFlag>();
};

TEST_F(ExtractorUpdate, TheInstallationsExtractorIsCompleteAndItsRuntimeRuns) {
  const ExtractorComponents components = read_extractor_components(/*probe=*/true);
  EXPECT_FALSE(components.yt_dlp.empty());
  EXPECT_FALSE(components.yt_dlp_ejs.empty()) << "yt-dlp-ejs, YouTube's challenge solver, is missing";
  EXPECT_EQ(components.runtime, "deno");
  EXPECT_FALSE(components.runtime_version.empty());
  ASSERT_TRUE(components.runtime_runs.has_value());
  EXPECT_TRUE(*components.runtime_runs) << components.runtime_output;
  EXPECT_TRUE(components.impersonation) << "curl_cffi is missing: no browser impersonation";
  EXPECT_FALSE(components.from_overlay);
}

TEST_F(ExtractorUpdate, TheNextLinkRunUsesTheUpdateUntilRestored) {
  PackageIndex index(PackageIndex::Holds::newer);
  const serinota::ExtractorUpdate result = update(index.url());
  EXPECT_TRUE(result.updated);
  EXPECT_EQ(result.version, kNewer);
  EXPECT_EQ(result.previous, installed_.yt_dlp);
  EXPECT_TRUE(saw_progress("Pengekstrak video diperbarui ke yt-dlp 2099.1.1."));

  // The next run on a link reads it with the new version, and says so.
  VideoSite site;
  TempDir output;
  std::vector<std::string> run_log;
  VideoTranscriptProcessor processor({}, [&](const std::string& m) { run_log.push_back(m); });
  processor.process(ProcessOptions{"url", site.url("sub.html"), output.path()});
  EXPECT_THAT(run_log, ::testing::Contains("Pengekstrak: yt-dlp 2099.1.1, deno " + installed_.runtime_version));

  // The index has nothing newer than what is in use now.
  const serinota::ExtractorUpdate again = update(index.url());
  EXPECT_FALSE(again.updated);
  EXPECT_EQ(read_extractor_components().yt_dlp, kNewer);

  const ExtractorComponents restored = restore_extractor();
  EXPECT_EQ(restored.yt_dlp, installed_.yt_dlp);
  EXPECT_FALSE(restored.from_overlay);
}

// A newer installation since the update (a new installer) wins over the user's older folder.
TEST_F(ExtractorUpdate, AnOverlayOlderThanTheInstallationIsNotUsed) {
  TempDir wheels;
  int status = 0;
  run_capture({venv_python().string(), SERINOTA_TEST_SOURCE "/integration/package_index.py", "relabel",
               test_wheel().string(), wheels.path().string(), "2000.1.1"},
              &status);
  ASSERT_EQ(status, 0);
  const std::filesystem::path older = overlay_root() / "yt-dlp-2000.1.1-00000000";
  std::filesystem::create_directories(older);
  run_capture({venv_python().string(), "-m", "zipfile", "-e",
               (wheels.path() / "yt_dlp-2000.1.1-py3-none-any.whl").string(), older.string()},
              &status);
  ASSERT_EQ(status, 0);
  write_bytes(overlay_root() / "current", "yt-dlp-2000.1.1-00000000\n");
  const ExtractorComponents now = read_extractor_components();
  EXPECT_EQ(now.yt_dlp, installed_.yt_dlp);
  EXPECT_FALSE(now.from_overlay);
}

// The user's overlay damaged after the update (a disk error, an antivirus, a hand edit): the
// installation's extractor runs, the versions say so, and the run's log names the damage and the
// way back; an update still works.
TEST_F(ExtractorUpdate, ADamagedOverlayIsNotUsedAndTheLogSaysHowToUndoIt) {
  PackageIndex index(PackageIndex::Holds::newer);
  ASSERT_TRUE(update(index.url()).updated);
  const std::filesystem::path in_use = *ComponentStore::extractor().active();
  const std::filesystem::path pristine = data_.path() / "utuh";
  std::filesystem::copy(in_use, pristine, std::filesystem::copy_options::recursive);
  const auto dist_info = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(in_use))
      if (entry.path().filename().string().rfind("yt_dlp-", 0) == 0) return entry.path();
    return std::filesystem::path();
  };
  const struct {
    const char* name;
    std::function<void()> damage;
    const char* said;
  } cases[] = {
      {"a file missing", [&] { std::filesystem::remove(in_use / "yt_dlp" / "extractor" / "youtube" / "_video.py"); },
       "berkas hilang: yt_dlp/extractor/youtube/_video.py"},
      {"a file garbled", [&] { write_bytes(in_use / "yt_dlp" / "utils" / "_utils.py", std::string(64, '\0')); },
       "berkas rusak: yt_dlp/utils/_utils.py"},
      {"the package gone", [&] { std::filesystem::remove(in_use / "yt_dlp" / "__init__.py"); },
       "berkas hilang: yt_dlp/__init__.py"},
      {"the metadata gone", [&] { std::filesystem::remove_all(dist_info()); }, "metadata yt-dlp tidak ada"},
      {"another version in the code",
       [&] { write_bytes(in_use / "yt_dlp" / "version.py", "__version__ = '2098.1.1'\n"); },
       "berkas rusak: yt_dlp/version.py"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(in_use);
    std::filesystem::copy(pristine, in_use, std::filesystem::copy_options::recursive);
    c.damage();
    const ExtractorComponents now = read_extractor_components();
    EXPECT_EQ(now.yt_dlp, installed_.yt_dlp) << "the version shown is the one that runs";
    EXPECT_FALSE(now.from_overlay);
    EXPECT_THAT(now.overlay_damage, HasSubstr(c.said));

    VideoSite site;
    TempDir output;
    std::vector<std::string> run_log;
    VideoTranscriptProcessor processor({}, [&](const std::string& m) { run_log.push_back(m); });
    processor.process(ProcessOptions{"url", site.url("sub.html"), output.path()});
    EXPECT_THAT(run_log, ::testing::Contains("Pengekstrak: yt-dlp " + installed_.yt_dlp + ", deno " +
                                             installed_.runtime_version));
    EXPECT_THAT(run_log, ::testing::Contains(::testing::AllOf(
                             HasSubstr("Pembaruan pengekstrak video rusak (" + std::string(c.said)),
                             HasSubstr("Kembalikan versi bawaan"), HasSubstr("update-extractor --restore"))));
  }
  // The update still works with the damaged folder in use, and replaces it.
  const serinota::ExtractorUpdate again = update(index.url());
  EXPECT_TRUE(again.updated);
  EXPECT_EQ(read_extractor_components().yt_dlp, kNewer);
  EXPECT_TRUE(read_extractor_components().overlay_damage.empty());
}

TEST_F(ExtractorUpdate, AnIndexWithNothingNewerChangesNothing) {
  PackageIndex index(PackageIndex::Holds::installed_only);
  const serinota::ExtractorUpdate result = update(index.url());
  EXPECT_FALSE(result.updated);
  EXPECT_EQ(result.version, installed_.yt_dlp);
  EXPECT_TRUE(saw_progress("Pengekstrak video sudah versi terbaru"));
  expect_unchanged();
}

// Every failure says why in one sentence, keeps pip's or Python's words as details, and changes nothing.
struct FailureCase {
  const char* name;
  std::function<std::string(std::unique_ptr<PackageIndex>&)> index_url;
  const char* sentence;
  const char* details;
};
class UpdateFailures : public ExtractorUpdate, public ::testing::WithParamInterface<FailureCase> {};
TEST_P(UpdateFailures, SayWhyAndChangeNothing) {
  std::unique_ptr<PackageIndex> index;
  const std::string url = GetParam().index_url(index);
  try {
    update(url);
    FAIL() << "the update succeeded";
  } catch (const DetailedError& error) {
    EXPECT_THAT(error.what(), HasSubstr(GetParam().sentence));
    EXPECT_THAT(error.details(), HasSubstr(GetParam().details));
  }
  expect_unchanged();
}
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailures,
    ::testing::Values(
        FailureCase{"BrokenWheel",
                    [](auto& index) {
                      index = std::make_unique<PackageIndex>(PackageIndex::Holds::broken);
                      return index->url();
                    },
                    "Versi baru pengekstrak video (yt-dlp 2099.1.1) tidak dapat dimuat, jadi tidak dipakai.",
                    "broken on purpose"},
        // The label says newer, the code does not: what would run is not what the window would show.
        FailureCase{"LabelNotCode",
                    [](auto& index) {
                      index = std::make_unique<PackageIndex>(PackageIndex::Holds::mislabelled);
                      return index->url();
                    },
                    "Versi baru pengekstrak video (yt-dlp 2099.1.1) tidak dapat dimuat, jadi tidak dipakai.",
                    ", metadata 2099.1.1"},
        // A port that nothing listens on: the index is down.
        FailureCase{"IndexDown",
                    [](auto&) {
                      PackageIndex gone(PackageIndex::Holds::installed_only);
                      return gone.url();
                    },
                    "Indeks paket Python tidak dapat dihubungi", "Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk that fills during the install: the system's reason in the sentence, pip's last lines
// only in the details, and nothing left.
TEST_F(ExtractorUpdate, AFullDiskIsSaidAndLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "a small disk needs a mount (root)";
  PackageIndex index(PackageIndex::Holds::newer);
  const std::filesystem::path data = data_.path() / "data";
  std::filesystem::create_directories(data);
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "mount refused";
  std::string sentence, details;
  try {
    update(index.url());
  } catch (const DetailedError& error) {
    sentence = error.what();
    details = error.details();
  }
  const bool root_left = std::filesystem::exists(overlay_root());
  ::umount2(data.c_str(), MNT_DETACH);
  EXPECT_THAT(sentence, HasSubstr("gagal dipasang: disk penuh")) << details;
  EXPECT_LT(details.size(), 8000u);
  EXPECT_FALSE(root_left) << "an empty folder of the update's own";
  expect_unchanged();
}

TEST_F(ExtractorUpdate, CancelDuringTheDownloadChangesNothingAndLeavesNoProcess) {
  PackageIndex index(PackageIndex::Holds::newer, 100'000);  // the wheel takes about half a minute
  auto running = std::async(std::launch::async, [&] { return update(index.url()); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!saw_progress("Mengunduh pembaruan") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(saw_progress("Mengunduh pembaruan"));
  std::this_thread::sleep_for(1s);

  // A second update meanwhile is told that one is running.
  try {
    update(index.url(), std::make_shared<CancelFlag>());
    ADD_FAILURE() << "two updates ran at once";
  } catch (const DetailedError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Pembaruan pengekstrak video lain sedang berjalan"));
  }

  const auto asked = std::chrono::steady_clock::now();
  cancel_->set();
  try {
    running.get();
    ADD_FAILURE() << "the update was not cancelled";
  } catch (const CancelledError& error) {
    EXPECT_STREQ(error.what(), "Pembaruan pengekstrak video dibatalkan; tidak ada yang diubah.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  expect_unchanged();
  // pip and its host went with the cancel (the index server is the only one left).
  for (int wait = 0; wait < 20 && marked_processes(marker_) > 1; ++wait) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(marked_processes(marker_), 1);
}

}  // namespace
}  // namespace serinota
