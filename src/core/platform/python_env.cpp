/*
 * Locates the Python environment's programs and the engine host script, with a place given at run
 * time going before the path built in. The script beside the program is found only after
 * set_program_folder() has stored that folder.
 */
#include "platform/python_env.h"

#include <cstdlib>
#include <mutex>

namespace serinota::platform {

std::filesystem::path venv_folder() {
  const char* override_folder = std::getenv("SERINOTA_VENV");
  // A variable that is set but empty counts as unset.
  if (override_folder && *override_folder) return override_folder;
  return SERINOTA_VENV;
}

std::filesystem::path venv_program(const char* name) {
#ifdef _WIN32
  return venv_folder() / "Scripts" / (std::string(name) + ".exe");
#else
  return venv_folder() / "bin" / name;
#endif
}

namespace {

// Set once on the UI thread before any run starts; read by workers afterwards.
std::mutex program_folder_mutex;
std::filesystem::path program_folder;

}  // namespace

std::filesystem::path engine_host_script() {
  std::filesystem::path folder;
  {
    // The folder is copied under the lock, so the disk is examined without holding it.
    std::lock_guard<std::mutex> lock(program_folder_mutex);
    folder = program_folder;
  }
  if (!folder.empty()) {
    const std::filesystem::path beside = folder / "engine_host" / "whisper_host.py";
    std::error_code ec;
    // With ec, a folder that cannot be read leads to the fallback below instead of an exception.
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return SERINOTA_ENGINE_HOST_SOURCE;
}

}  // namespace serinota::platform

namespace serinota {

void set_program_folder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(platform::program_folder_mutex);
  platform::program_folder = folder;
}

}  // namespace serinota
