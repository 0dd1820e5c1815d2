// The loopback model hub (integration/model_hub.py) as a test sees it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace serinota::testing_support {

// Serves the multilingual base model under the repository the engine maps "base" to. Points
// the engine's model client at itself (HF_ENDPOINT) and at a cache of the test's own (HF_HOME).
class ModelHub {
 public:
  explicit ModelHub(const std::filesystem::path& cache, std::vector<std::string> options = {}) {
    options.insert(options.begin(), SERINOTA_TEST_SOURCE "/integration/model_hub.py");
    server_ = std::make_unique<platform::ChildProcess>(venv_python(), options);
    server_->start();
    const std::string first = server_->read_line().value_or("");
    port_ = first.rfind("port ", 0) == 0 ? first.substr(5) : "";
    setenv("HF_ENDPOINT", endpoint().c_str(), 1);
    setenv("HF_HOME", cache.c_str(), 1);
  }
  ~ModelHub() {
    unsetenv("HF_ENDPOINT");
    unsetenv("HF_HOME");
  }

  std::string endpoint() const { return "http://127.0.0.1:" + port_; }
  // The requests answered so far, as "METHOD path".
  std::vector<std::string> requests() const {
    return nlohmann::json::parse(run_capture({"curl", "-s", endpoint() + "/__requests"}))
        .get<std::vector<std::string>>();
  }

 private:
  std::unique_ptr<platform::ChildProcess> server_;
  std::string port_;
};

}  // namespace serinota::testing_support
