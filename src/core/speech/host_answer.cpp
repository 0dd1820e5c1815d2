/*
 * Reads one line from the engine host and sorts it into an answer, an event, an engine error or a
 * protocol error. A line that breaks the format comes back as a protocol error naming the breach,
 * not as an exception. For engine errors, engine_error_message then builds the user's sentence
 * from the kind and the fields that parsing kept.
 */
#include "speech/host_answer.h"

#include <cmath>

namespace serinota {
namespace {

HostAnswer broken(std::string what) {
  HostAnswer answer;
  answer.kind = HostAnswer::Kind::protocol_error;
  answer.message = std::move(what);
  return answer;
}

}  // namespace

HostAnswer parse_host_answer(std::string_view line) {
  // Python's JSON writer would put NaN or Infinity here; the parser refuses them, as it should.
  nlohmann::json value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, the parser reports bad input through a discarded value, so this
  // test has to come before any other use of it.
  if (value.is_discarded()) return broken("bukan JSON");
  if (!value.is_object()) return broken("bukan objek JSON");
  const auto ok = value.find("ok");
  // Only a real boolean counts: {"ok": 1} is refused like a line without "ok".
  if (ok == value.end() || !ok->is_boolean()) return broken("tanpa \"ok\"");

  HostAnswer answer;
  if (ok->get<bool>()) {
    const auto event = value.find("event");
    if (event != value.end() && !event->is_string()) return broken("\"event\" bukan teks");
    // {"ok": true, "event": "prepare"} is an event, and the same line without "event" is the final
    // answer.
    answer.kind = event == value.end() ? HostAnswer::Kind::answer : HostAnswer::Kind::event;
    answer.fields = std::move(value);
    return answer;
  }
  answer.kind = HostAnswer::Kind::engine_error;
  const auto error = value.find("error");
  if (error != value.end() && error->is_string()) answer.message = error->get<std::string>();
  // A missing, non-text or empty "error" gets this general sentence, so an engine error has a
  // message to show even when its kind is unknown.
  if (answer.message.empty()) answer.message = "Galat mesin transkripsi.";
  const auto kind = value.find("kind");
  if (kind != value.end() && kind->is_string()) answer.error_kind = kind->get<std::string>();
  // Moved last, because `error` and `kind` are iterators into `value` and are read above.
  answer.fields = std::move(value);
  return answer;
}

namespace {

// "{size} MB" of a byte count in the answer, or empty.
std::string megabytes(const nlohmann::json& fields) {
  const auto size = fields.find("size");
  if (size == fields.end() || !size->is_number() || size->get<double>() <= 0) return {};
  // Rounded to whole units of 1e6 bytes: 2,600,000 gives "3 MB".
  return std::to_string(std::llround(size->get<double>() / 1e6)) + " MB";
}

// A missing key and a value that is not text both give an empty string, so building a sentence
// does not throw over a malformed field.
std::string text_of(const nlohmann::json& fields, const char* key) {
  const auto it = fields.find(key);
  return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string engine_error_message(const HostAnswer& error, const std::string& model_name, const std::string& media_file) {
  if (error.error_kind == "media") return "File media tidak dapat dibaca atau tidak berisi audio: " + media_file;
  if (error.error_kind == "disk_full" || error.error_kind == "cache_unwritable") {
    const std::string size = megabytes(error.fields);
    const std::string model = "model Whisper '" + model_name + "'" + (size.empty() ? "" : " (" + size + ")");
    const std::string folder = text_of(error.fields, "folder");
    if (error.error_kind == "disk_full") return "Ruang disk tidak cukup untuk menyimpan " + model + " di " + folder + ".";
    return "Folder model Whisper tidak dapat ditulis, sehingga " + model + " tidak dapat disimpan: " + folder + ".";
  }
  if (error.error_kind == "model_unavailable")
    return "Model Whisper '" + model_name +
           "' belum ada di komputer ini dan tidak dapat diunduh. Periksa koneksi internet, lalu coba lagi.";
  if (error.error_kind == "environment") return kEngineEnvironmentMessage;
  return error.message;
}

}  // namespace serinota
