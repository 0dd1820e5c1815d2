// GPU support as the user installs it: NVIDIA's cuBLAS wheel (fetched once by scripts/setup
// --tests) from a loopback package index into the user's folder, checked by a fresh engine host,
// found by the next host by the names the engine uses, and removed. No GPU is needed: loading
// the libraries needs none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "core.h"
#include "platform/host_channel.h"
#include "platform/python_env.h"
#include "speech/gpu_library_folder.h"
#include "support/package_index.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::vector<std::string> kLibraries = {"libcublasLt.so.12", "libcublas.so.12"};

std::filesystem::path gpu_wheels() { return std::filesystem::path(SERINOTA_TEST_VENV) / "serinota-test-wheels-gpu"; }

std::filesystem::path cublas_wheel() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(gpu_wheels(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("nvidia_cublas_cu12-")) return it->path();
  ADD_FAILURE() << "no cuBLAS wheel in " << gpu_wheels() << ": run scripts/setup --tests";
  return {};
}

// What a fresh engine host, started as a run starts it, can load of the engine's libraries.
nlohmann::json host_libraries() {
  platform::HostChannel host(
      platform::engine_host_script(), {"cannot start", "unreadable", "stopped"}, [] { return false; },
      gpu_library_environment());
  const platform::HostAnswer answer = host.request({{"op", "gpu_libraries"}});
  EXPECT_EQ(answer.kind, platform::HostAnswer::Kind::answer) << answer.message;
  return answer.fields;
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(std::filesystem::relative(it->path(), folder).string());
  return names;
}

// What others than the test itself (its own TempDirs) left in the temporary folder.
std::vector<std::string> left_in(const std::filesystem::path& temp) {
  std::vector<std::string> names = entries(temp);
  std::erase_if(names, [](const std::string& name) { return name.starts_with("serinota-test-"); });
  return names;
}

class GpuSupportInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    use_test_index(data_.path(), "http://127.0.0.1:9/simple/");
    // pip and the hosts must leave nothing in the temporary folder.
    std::filesystem::create_directories(temp_.path() / "tmp");
    setenv("TMPDIR", (temp_.path() / "tmp").string().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    unsetenv("TMPDIR");
  }

  GpuSupport install(const std::string& index_url, CancelFlagPtr flag = nullptr) {
    setenv("PIP_INDEX_URL", index_url.c_str(), 1);
    return install_gpu_support(
        [this](double value, const std::string& m) {
          std::lock_guard<std::mutex> lock(mutex_);
          progress_.emplace_back(value, m);
        },
        [](const std::string&) {}, flag ? flag : std::make_shared<CancelFlag>());
  }
  bool saw(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(progress_.begin(), progress_.end(), [&](const auto& p) { return p.second.starts_with(prefix); });
  }
  std::filesystem::path root() const { return data_.path() / "data" / "serinota" / "gpu"; }
  // Nothing installed and nothing left: no folder in the store, nothing in the temporary folder.
  void expect_nothing_changed() {
    EXPECT_FALSE(gpu_support_status().installed);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec))
      EXPECT_FALSE(it->is_directory()) << "left behind: " << it->path();
    EXPECT_THAT(left_in(temp_.path() / "tmp"), ::testing::IsEmpty());
  }

  TempDir data_, temp_;
  std::mutex mutex_;
  std::vector<std::pair<double, std::string>> progress_;
};

TEST_F(GpuSupportInstall, InstallsCheckedLibrariesThatTheNextHostLoadsUntilRemoved) {
  const nlohmann::json before = host_libraries();
  EXPECT_EQ(before["missing"].size(), kLibraries.size()) << "this machine has cuBLAS of its own: " << before.dump();

  PackageIndex index(gpu_wheels());
  const GpuSupport gpu = install(index.url());
  EXPECT_TRUE(gpu.installed);
  EXPECT_EQ(gpu.version, "12.9.3.13");
  EXPECT_GT(gpu.bytes, 500'000'000);
  EXPECT_TRUE(saw("Mengunduh dukungan GPU NVIDIA... "));
  // Only the libraries the engine loads, with the wheel's licence and the record.
  std::vector<std::string> kept = entries(gpu.folder);
  std::sort(kept.begin(), kept.end());
  EXPECT_THAT(kept, ::testing::ElementsAre("libcublas.so.12", "libcublasLt.so.12", "licenses",
                                           "licenses/nvidia_cublas_cu12-12.9.3.13.dist-info.txt", "serinota-gpu.json"));
  const GpuSupport status = gpu_support_status();
  EXPECT_EQ(status.folder, gpu.folder);
  EXPECT_EQ(status.bytes, gpu.bytes);

  const nlohmann::json after = host_libraries();
  EXPECT_THAT(after["missing"], ::testing::IsEmpty()) << after.dump();
  for (const std::string& name : kLibraries)
    EXPECT_EQ(after["loaded_from"].value(name, ""), (gpu.folder / name).string()) << after.dump();
  EXPECT_THAT(left_in(temp_.path() / "tmp"), ::testing::IsEmpty());

  remove_gpu_support();
  EXPECT_FALSE(gpu_support_status().installed);
  EXPECT_FALSE(std::filesystem::exists(gpu.folder)) << "its space comes back at once";
  EXPECT_EQ(host_libraries()["missing"].size(), kLibraries.size());
}

// "cuda" chosen without the libraries fails at the load, where the run falls back to the CPU,
// not at the first window, where the engine would end the run or the process.
TEST_F(GpuSupportInstall, ACudaLoadWithoutTheLibrariesFailsAtOnce) {
  const std::unique_ptr<SpeechEngine> engine = make_faster_whisper_engine();
  try {
    engine->load_model("tiny.en", "cuda", "float16", {});
    ADD_FAILURE() << "loaded on a GPU without its libraries";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(),
                ::testing::StartsWith("pustaka CUDA tidak dapat dimuat: libcublasLt.so.12, libcublas.so.12 ("));
  }
}

TEST_F(GpuSupportInstall, ADamagedLibraryIsNotSwitchedTo) {
  TempDir damaged;
  run_capture({venv_python().string(), SERINOTA_TEST_SOURCE "/integration/package_index.py", "cut",
               cublas_wheel().string(), damaged.path().string(), "12.99.0"});
  PackageIndex index(damaged.path());
  try {
    install(index.url());
    ADD_FAILURE() << "a damaged library was installed";
  } catch (const DetailedError& error) {
    EXPECT_STREQ(error.what(),
                 "Pustaka GPU NVIDIA yang diunduh tidak dapat dimuat, jadi tidak dipakai. Dukungan GPU NVIDIA tidak "
                 "diubah.");
    EXPECT_FALSE(error.details().empty());
  }
  expect_nothing_changed();
}

TEST_F(GpuSupportInstall, AnIndexWithoutTheLibrariesSaysSo) {
  try {
    install("http://127.0.0.1:9/simple/");
    ADD_FAILURE() << "installed from a closed port";
  } catch (const DetailedError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Indeks paket Python tidak dapat dihubungi"));
    EXPECT_THAT(error.what(), HasSubstr("Dukungan GPU NVIDIA tidak diubah."));
  }
  expect_nothing_changed();
}

TEST_F(GpuSupportInstall, CancelDuringTheDownloadLeavesNothing) {
  PackageIndex index(gpu_wheels(), 20'000'000);  // the wheel takes about half a minute
  const CancelFlagPtr cancel = std::make_shared<CancelFlag>();
  auto running = std::async(std::launch::async, [&] { return install(index.url(), cancel); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!saw("Mengunduh dukungan GPU NVIDIA... ") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(saw("Mengunduh dukungan GPU NVIDIA... "));
  std::this_thread::sleep_for(1s);

  try {  // one at a time
    install(index.url());
    ADD_FAILURE() << "two installations ran at once";
  } catch (const DetailedError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Pemasangan dukungan GPU NVIDIA lain sedang berjalan"));
  }

  const auto asked = std::chrono::steady_clock::now();
  cancel->set();
  try {
    running.get();
    ADD_FAILURE() << "the installation was not cancelled";
  } catch (const CancelledError& error) {
    EXPECT_STREQ(error.what(), "Pengunduhan dukungan GPU NVIDIA dibatalkan; tidak ada yang diubah.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  expect_nothing_changed();
}

}  // namespace
}  // namespace serinota
