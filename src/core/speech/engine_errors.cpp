/*
 * Chooses the user's sentence from the error kind the engine host reports, adding the model or
 * media name and, for storage errors, the size and folder found in the answer's fields. A kind
 * with no sentence here gives back the engine's message unchanged, which Host::request relies on
 * to tell the two cases apart.
 */
#include "speech/engine_errors.h"

#include <cmath>

#include "json_fields.h"
#include "platform/python_env.h"

namespace serinota {

namespace {

// "{size} MB" of a byte count in the answer, or empty.
std::string megabytes(const nlohmann::json& fields) {
  const auto size = json_fields::number(fields, "size");
  if (!size || *size <= 0) return {};
  // A megabyte is 1e6 bytes here and halves round up: 1,500,000 bytes give "2 MB".
  return std::to_string(std::llround(*size / 1e6)) + " MB";
}

}  // namespace

std::string engine_error_message(const platform::HostAnswer& error, const std::string& model_name,
                                 const std::string& media_file) {
  if (error.error_kind == "media") return "File media tidak dapat dibaca atau tidak berisi audio: " + media_file;
  if (error.error_kind == "disk_full" || error.error_kind == "cache_unwritable") {
    const std::string size = megabytes(error.fields);
    const std::string model = "model Whisper '" + model_name + "'" + (size.empty() ? "" : " (" + size + ")");
    const std::string folder = json_fields::text(error.fields, "folder").value_or("");
    if (error.error_kind == "disk_full")
      return "Ruang disk tidak cukup untuk menyimpan " + model + " di " + folder + ".";
    return "Folder model Whisper tidak dapat ditulis, sehingga " + model + " tidak dapat disimpan: " + folder + ".";
  }
  if (error.error_kind == "model_unavailable")
    return "Model Whisper '" + model_name +
           "' belum ada di komputer ini dan tidak dapat diunduh. Periksa koneksi internet, lalu coba lagi.";
  if (error.error_kind == "environment") return engine_environment_message();
  // An empty media file selects the sentence about loading the model; load_model passes none,
  // while transcribe and check_media pass a file name and no model name.
  if (error.error_kind == "memory")
    return "Memori komputer tidak cukup untuk " +
           (media_file.empty() ? "memuat model Whisper '" + model_name + "'" : "memproses " + media_file) +
           ". Tutup program lain, lalu coba lagi.";
  return error.message;
}

std::string engine_environment_message() {
  return platform::environment_missing_message("Mesin transkripsi (faster-whisper)");
}

}  // namespace serinota
