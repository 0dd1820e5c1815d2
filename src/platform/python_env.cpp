#include "platform/python_env.h"
#include "platform/program.h"
#include "base/utf8_path.h"

#include <cstdlib>
#include <mutex>

namespace serinota::platform {

// Paths as text go through UTF-8 (or the wide environment on Windows): a narrow string would
// pass through the ANSI code page there and lose what it cannot hold.
namespace {

// Set once on the UI thread before any run starts; read by workers afterwards.
std::mutex program_folder_mutex;
std::filesystem::path program_folder;

std::filesystem::path installed_program_folder() {
  std::lock_guard<std::mutex> lock(program_folder_mutex);
  return program_folder;
}

}  // namespace

std::filesystem::path venv_folder() {
#ifdef _WIN32
  const wchar_t* override_folder = _wgetenv(L"SERINOTA_VENV");
  if (override_folder && *override_folder) return std::filesystem::path(override_folder);
#else
  const char* override_folder = std::getenv("SERINOTA_VENV");
  if (override_folder && *override_folder) return utf8_path(override_folder);
#endif
  // An installed program keeps its environment beside its folder (/opt/serinota/venv).
  if (const std::filesystem::path folder = installed_program_folder(); !folder.empty()) {
    const std::filesystem::path beside = (folder / SERINOTA_VENV_FROM_PROGRAMS).lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_directory(beside, ec)) return beside;
  }
  return utf8_path(SERINOTA_VENV);
}

std::filesystem::path venv_program(const char* name) {
#ifdef _WIN32
  // The installed program's runtime is an embeddable Python, whose programs sit at its top; a
  // virtual environment keeps them in Scripts.
  const std::filesystem::path folder = venv_folder();
  const std::filesystem::path top = folder / (std::string(name) + ".exe");
  std::error_code ec;
  if (std::filesystem::is_regular_file(top, ec)) return top;
  return folder / "Scripts" / (std::string(name) + ".exe");
#else
  return venv_folder() / "bin" / name;
#endif
}

namespace {

std::filesystem::path host_script(const char* name) {
  if (const std::filesystem::path folder = installed_program_folder(); !folder.empty()) {
    const std::filesystem::path beside = folder / SERINOTA_HOSTS_FROM_PROGRAMS / name;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return utf8_path(SERINOTA_ENGINE_HOST_FOLDER) / name;
}

}  // namespace

std::filesystem::path engine_host_script() { return host_script("whisper_host.py"); }

std::filesystem::path speaker_host_script() { return host_script("speaker_host.py"); }

std::filesystem::path voice_model_file() {
  // Tests hand it a damaged copy.
  if (const char* other = std::getenv("SERINOTA_VOICE_MODEL"); other && *other) return utf8_path(other);
  // An installed program keeps it beside its hosts; a build tree finds the set-up's.
  if (const std::filesystem::path folder = installed_program_folder(); !folder.empty()) {
    const std::filesystem::path beside = folder / SERINOTA_HOSTS_FROM_PROGRAMS / "voice" / "voice_encoder.bin";
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return venv_folder() / "serinota-voice" / "voice_encoder.bin";
}

std::filesystem::path extractor_host_script() { return host_script("extractor_host.py"); }

std::filesystem::path extractor_update_script() { return host_script("extractor_update.py"); }

std::filesystem::path gpu_update_script() { return host_script("gpu_update.py"); }

std::optional<std::filesystem::path> bundled_ffmpeg() {
#ifdef _WIN32
  // The wheel names its program after ffmpeg's version ("ffmpeg-win-x86_64-v9.0.2.exe").
  const std::filesystem::path folder = venv_folder() / "Lib" / "site-packages" / "imageio_ffmpeg" / "binaries";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    if (name.starts_with(L"ffmpeg") && name.ends_with(L".exe") && it->is_regular_file(ec)) return it->path();
  }
#endif
  return std::nullopt;
}

namespace {

std::string reinstall_advice() {
#ifdef _WIN32
  return "Jalankan lagi penginstal Serinota, lalu coba lagi.";
#else
  // The package keeps the engine's pins beside its program (/opt/serinota/share).
  const std::filesystem::path folder = installed_program_folder();
  std::error_code ec;
  if (!folder.empty() && std::filesystem::exists(folder.parent_path() / "share" / "python-constraints.txt", ec))
    return "Pasang ulang paket Serinota (sudo apt install --reinstall serinota), lalu coba lagi.";
  return "Jalankan scripts/setup di folder sumber Serinota, lalu coba lagi.";
#endif
}

}  // namespace

std::string environment_missing_message(std::string_view what) {
  return std::string(what) + " belum terpasang dengan lengkap di komputer ini. " + reinstall_advice();
}

}  // namespace serinota::platform

namespace serinota {

void set_program_folder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(platform::program_folder_mutex);
  platform::program_folder = folder;
}

}  // namespace serinota
