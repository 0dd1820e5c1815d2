// The loopback package index (integration/package_index.py) serving the installed yt-dlp's own
// wheel (fetched by scripts/setup --tests), relabelled as newer or broken.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace serinota::testing_support {

inline constexpr const char* kNewer = "2099.1.1";

inline std::filesystem::path test_wheel() {
  const std::filesystem::path folder = std::filesystem::path(SERINOTA_TEST_VENV) / "serinota-test-wheels";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("yt_dlp-", 0) == 0) return it->path();
  ADD_FAILURE() << "no yt-dlp wheel in " << folder << ": run scripts/setup --tests";
  return {};
}

// One index: a folder of wheels and the server that serves it, slowly when asked.
class PackageIndex {
 public:
  // mislabelled: newer by its metadata only, its code still states the installed version
  enum class Holds { newer, broken, mislabelled, installed_only };
  explicit PackageIndex(Holds holds, int bytes_per_second = 0) {
    const std::string script = SERINOTA_TEST_SOURCE "/integration/package_index.py";
    if (holds == Holds::installed_only) {
      std::filesystem::copy_file(test_wheel(), folder_.path() / test_wheel().filename());
    } else {
      std::vector<std::string> relabel = {venv_python().string(),  script, "relabel", test_wheel().string(),
                                          folder_.path().string(), kNewer};
      if (holds == Holds::broken) relabel.push_back("--broken");
      if (holds == Holds::mislabelled) relabel.push_back("--label-only");
      int status = 0;
      run_capture(relabel, &status);
      EXPECT_EQ(status, 0);
    }
    serve(folder_.path(), bytes_per_second);
  }
  // Serves the wheels of `wheels` as they are.
  explicit PackageIndex(const std::filesystem::path& wheels, int bytes_per_second = 0) {
    serve(wheels, bytes_per_second);
  }
  std::string url() const { return "http://127.0.0.1:" + port_ + "/simple/"; }

 private:
  void serve(const std::filesystem::path& folder, int bytes_per_second) {
    std::vector<std::string> serve = {SERINOTA_TEST_SOURCE "/integration/package_index.py", "serve", folder.string()};
    if (bytes_per_second) serve.insert(serve.end(), {"--bytes-per-second", std::to_string(bytes_per_second)});
    server_ = std::make_unique<platform::ChildProcess>(venv_python(), serve);
    server_->start();
    port_ = server_->read_line().value_or("");
  }

  TempDir folder_;
  std::unique_ptr<platform::ChildProcess> server_;
  std::string port_;
};

// The user's data folder (where the extractor's overlay lives) and pip's configuration made the
// test's own, with `index_url` as the index.
inline void use_test_index(const std::filesystem::path& data, const std::string& index_url) {
  setenv("XDG_DATA_HOME", (data / "data").string().c_str(), 1);
  setenv("PIP_CONFIG_FILE", "/dev/null", 1);
  setenv("PIP_CACHE_DIR", (data / "pip-cache").string().c_str(), 1);
  setenv("PIP_INDEX_URL", index_url.c_str(), 1);
  unsetenv("PIP_FIND_LINKS");
  unsetenv("PIP_EXTRA_INDEX_URL");
}

}  // namespace serinota::testing_support
