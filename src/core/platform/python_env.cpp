#include "platform/python_env.h"

#include <QCoreApplication>

#include <cstdlib>

namespace serinota::platform {

std::filesystem::path venv_folder() {
  const char* override_folder = std::getenv("SERINOTA_VENV");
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

std::filesystem::path engine_host_script() {
  if (QCoreApplication::instance()) {
    const std::filesystem::path beside =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "engine_host" / "whisper_host.py";
    if (std::filesystem::exists(beside)) return beside;
  }
  return SERINOTA_ENGINE_HOST_SOURCE;
}

}  // namespace serinota::platform
