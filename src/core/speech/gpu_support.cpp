/*
 * Installs, checks and removes the GPU libraries that engine hosts load, and tells new hosts where
 * to find them. An install works in a staging folder: a helper process downloads into it, a fresh
 * engine host tries to load from it, and only then does the component store switch over. A failure
 * before the switch leaves the support in use as it was, which is what the error sentences tell
 * the user. Install and removal both hold the store's lock while they change it.
 */
#include "gpu_support.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

#include "base/utf8_path.h"
#include "json_fields.h"
#include "messages/failure_sentences.h"
#include "platform/host_channel.h"
#include "platform/python_env.h"
#include "speech/engine_errors.h"
#include "speech/gpu_library_folder.h"
#include "user_components/component_store.h"

namespace serinota {
namespace {

constexpr const char* kUnchanged = "Dukungan GPU NVIDIA tidak diubah.";
constexpr const char* kRecord = "serinota-gpu.json";

// The returned check holds its own copy of the pointer; a null flag means the work cannot be
// cancelled.
std::function<bool()> cancel_check(const CancelFlagPtr& cancel) {
  return [cancel] { return cancel && cancel->is_set(); };
}

std::string megabytes(double bytes) { return std::to_string(std::llround(bytes / 1e6)) + " MB"; }

GpuSupport read_record(const std::filesystem::path& folder) {
  GpuSupport gpu;
  gpu.folder = folder;
  std::ifstream stream(folder / kRecord, std::ios::binary);
  // Parsing is told not to throw, so a damaged record does not hide the support: the folder counts
  // as installed, with "?" and 0 standing in for what cannot be read.
  const nlohmann::json record = nlohmann::json::parse(stream, nullptr, false);
  gpu.installed = true;
  gpu.version = json_fields::text(record, "version").value_or("?");
  gpu.bytes = static_cast<long long>(json_fields::number(record, "bytes").value_or(0));
  return gpu;
}

// Downloads into `target` and returns the helper's answer. `progress` and `log` are called without
// a check, so both must be set; install_gpu_support sees to that.
nlohmann::json download_libraries(const std::filesystem::path& target, const ProgressCallback& progress,
                                  const LogCallback& log, const CancelFlagPtr& cancel) {
  platform::HostChannel updater(
      platform::gpu_update_script(),
      platform::HostWords{platform::environment_missing_message("Pengunduh dukungan GPU (pip)"),
                          "Pengunduh dukungan GPU memberi jawaban yang tidak dapat dibaca.",
                          "Pengunduh dukungan GPU berhenti tiba-tiba"},
      cancel_check(cancel));
  const platform::HostAnswer answer =
      updater.request({{"op", "install"}, {"target", path_utf8(target)}}, [&](const nlohmann::json& event) {
        const std::string kind = json_fields::text(event, "event").value_or("");
        const std::string stage = json_fields::text(event, "stage").value_or("");
        if (kind == "stage" && stage == "download") {
          progress(0.05, "Mengunduh dukungan GPU NVIDIA...");
        } else if (kind == "stage" && stage == "unpack") {
          progress(0.86, "Menyiapkan pustaka GPU NVIDIA...");
        } else if (kind == "download") {
          const double total = json_fields::number(event, "total").value_or(0.0);
          // Capped so that a count running past the total shows neither more than 100% nor a
          // larger size than announced.
          const double done = std::min(json_fields::number(event, "done").value_or(0.0), total);
          const int file = static_cast<int>(json_fields::number(event, "file").value_or(1));
          const int files = std::max(1, static_cast<int>(json_fields::number(event, "files").value_or(1)));
          // Without a total there is no fraction to compute, and the bar waits for the next event.
          if (total <= 0) return;
          // Each file gets an equal share whatever its size. Half of file 2 of 3 gives (1 + 0.5) /
          // 3 = 0.5, shown as 0.05 + 0.8 × 0.5 = 0.45. The top value, 0.85, stays just below the
          // 0.86 of unpacking.
          const double f = ((file - 1) + done / total) / files;
          progress(0.05 + 0.8 * std::clamp(f, 0.0, 1.0),
                   "Mengunduh dukungan GPU NVIDIA" +
                       (files > 1 ? " (berkas " + std::to_string(file) + " dari " + std::to_string(files) + ")" : "") +
                       "... " + std::to_string(std::llround(done / 1e6)) + " dari " + megabytes(total));
        } else if (kind == "log") {
          log("pip: " + json_fields::text(event, "line").value_or(""));
        }
      });
  if (answer.kind != platform::HostAnswer::Kind::engine_error) return answer.fields;
  const std::string kind = json_fields::text(answer.fields, "kind").value_or("");
  if (kind == "index")
    throw DetailedError(std::string("Indeks paket Python tidak dapat dihubungi atau tidak memiliki pustaka GPU NVIDIA. "
                                    "Periksa koneksi internet (atau pengaturan pip Anda), lalu coba lagi. ") +
                            kUnchanged,
                        answer.message);
  // A full disk is recognised by the helper's own kind or by the system's wording inside the
  // message, since it can arrive under another kind.
  if (kind == "disk_full" || answer.message.find("No space left") != std::string::npos)
    throw DetailedError("Ruang disk tidak cukup untuk dukungan GPU NVIDIA (" + gpu_support_download_size() +
                            " diunduh, lebih banyak lagi setelah dibuka) di " +
                            path_for_display(ComponentStore::gpu().root()) + ". " + kUnchanged,
                        answer.message);
  throw DetailedError(std::string("Dukungan GPU NVIDIA gagal dipasang. ") + kUnchanged, answer.message);
}

// The libraries that a fresh engine host cannot load from `folder`, by the engine's names.
std::string unloadable_libraries(const std::filesystem::path& folder, const CancelFlagPtr& cancel) {
  // The folder is passed explicitly because it is not active yet; the default would test the
  // support already in use. A new process also has no libraries loaded from before.
  platform::HostChannel host(
      platform::engine_host_script(),
      {engine_environment_message(), "Mesin transkripsi memberi jawaban yang tidak dapat dibaca.",
       "Mesin transkripsi berhenti tiba-tiba"},
      cancel_check(cancel), gpu_library_environment(folder));
  platform::HostAnswer answer;
  try {
    answer = host.request({{"op", "gpu_libraries"}});
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    // A damaged library can take the loading process down with it: that is what a run would meet.
    const auto* detailed = dynamic_cast<const DetailedError*>(&error);
    // A crash is returned as text instead of thrown, so the caller treats it as a fault of the
    // libraries. Only an empty string means that everything loaded.
    return std::string(error.what()) + (detailed && !detailed->details().empty() ? " " + detailed->details() : "") +
           " (saat memuat " + path_utf8(folder) + ")";
  }
  if (answer.kind == platform::HostAnswer::Kind::engine_error) return answer.message;
  const nlohmann::json* missing = json_fields::field(answer.fields, "missing");
  const nlohmann::json* reasons = json_fields::field(answer.fields, "reasons");
  // An answer without the list proves nothing, so it counts as a fault too.
  if (!missing || !missing->is_array()) return "jawaban tanpa daftar pustaka";
  std::string said;
  for (size_t i = 0; i < missing->size(); ++i) {
    if (!said.empty()) said += "; ";
    said += (*missing)[i].is_string() ? (*missing)[i].get<std::string>() : "?";
    // `reasons` runs parallel to `missing` by index and may be shorter or absent; a library
    // without a reason is listed by name alone, as in "a: reason; b".
    if (reasons && reasons->is_array() && i < reasons->size() && (*reasons)[i].is_string())
      said += ": " + (*reasons)[i].get<std::string>();
  }
  return said;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> gpu_library_environment(
    const std::optional<std::filesystem::path>& folder) {
  // A given folder wins over the active one, which is how a staged folder can be tried before the
  // switch.
  const std::optional<std::filesystem::path> in_use = folder ? folder : ComponentStore::gpu().active();
  if (!in_use) return {};
  return {{"SERINOTA_GPU_LIBRARIES", path_utf8(*in_use)}};
}

GpuSupport gpu_support_status() {
  const std::optional<std::filesystem::path> folder = ComponentStore::gpu().active();
  if (!folder) return {};
  return read_record(*folder);
}

GpuSupport install_gpu_support(ProgressCallback progress, LogCallback log, CancelFlagPtr cancel) {
  // Empty callbacks become no-ops here, so the steps below can call them freely.
  if (!progress) progress = [](double, const std::string&) {};
  if (!log) log = [](const std::string&) {};
  try {
    progress(0.0, "Mencari pustaka GPU NVIDIA di indeks paket...");
    const ComponentStore store = ComponentStore::gpu();
    // Taken before tidying and held until the function ends, so that two installs or a removal do
    // not work on the store together.
    ComponentStore::Lock lock(store);
    store.tidy();
    ComponentStore::Staging staging(store);
    const nlohmann::json answer = download_libraries(staging.path, progress, log, cancel);
    const std::string version = json_fields::text(answer, "version").value_or("?");

    // A fresh engine host must load every library from the new folder before any run uses it.
    progress(0.92, "Memeriksa pustaka GPU NVIDIA...");
    const std::string fault = unloadable_libraries(staging.path, cancel);
    if (!fault.empty())
      throw DetailedError(
          "Pustaka GPU NVIDIA yang diunduh tidak dapat dimuat, jadi tidak dipakai. " + std::string(kUnchanged), fault);
    // The last point where a cancel counts: from here the switch completes.
    if (cancel && cancel->is_set()) throw CancelledError();
    // Activation comes after the load check and the last cancel test; moving it earlier could
    // leave a run with libraries that do not load.
    const std::filesystem::path folder = store.activate(staging.path, version);
    // Set only after activation has returned, so an exception in any earlier step leaves the
    // staging folder unmarked.
    staging.kept = true;
    // A run that loaded the libraries before the switch keeps them loaded; no second copy on disk.
    store.tidy(false);
    const GpuSupport gpu = read_record(folder);
    log("Dukungan GPU NVIDIA terpasang: cuBLAS " + gpu.version + ", " + megabytes(static_cast<double>(gpu.bytes)) +
        " di " + path_for_display(folder));
    progress(1.0, "Dukungan GPU NVIDIA terpasang.");
    return gpu;
  } catch (const CancelledError&) {
    // Cancels from the download, the load check and the last test all end here and get one
    // message. Other errors pass through unchanged.
    throw CancelledError(std::string("Pengunduhan dukungan GPU NVIDIA dibatalkan; tidak ada yang diubah."));
  }
}

void remove_gpu_support() {
  const ComponentStore store = ComponentStore::gpu();
  ComponentStore::Lock lock(store);
  // Deactivated before tidying, so that the folder no longer counts as in use when the space is
  // reclaimed.
  store.deactivate();
  // The libraries are large: their space comes back now. A run that loaded them keeps its copy
  // (Linux) or keeps the folder until the next change (Windows locks what is loaded).
  store.tidy(false);
}

std::string gpu_support_download_size() {
#ifdef _WIN32
  return "sekitar 1,3 GB";  // cuBLAS and cuDNN 9
#else
  return "sekitar 580 MB";  // cuBLAS
#endif
}

std::string gpu_support_advice() {
  return "Untuk memakai GPU, pasang dukungan GPU NVIDIA: tombol \"Unduh dukungan GPU NVIDIA\" di tab Pengaturan, "
         "atau serinota-batch gpu --install.";
}

}  // namespace serinota
