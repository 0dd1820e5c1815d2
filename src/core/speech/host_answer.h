// The engine host's output lines as the speech adapter reads them.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace serinota {

// One line of the host's standard output. Every line is one of these; there is no "not ours".
struct HostAnswer {
  enum class Kind {
    answer,          // {"ok": true, ...}: the request is done; `fields` holds the answer
    event,           // {"ok": true, "event": "...", ...}: a report while the request goes on
    engine_error,    // {"ok": false, "error": "...", "kind": "..."}: the request failed
    protocol_error,  // anything else: the host and the adapter no longer understand each other
  };
  Kind kind = Kind::protocol_error;
  nlohmann::json fields;  // answer and event; engine_error: the whole line (a folder, a size)
  std::string error_kind; // engine_error: "media", "model_unavailable", "environment" or empty
  std::string message;    // engine_error: the engine's own text; protocol_error: what was wrong
};

HostAnswer parse_host_answer(std::string_view line);

// The user's sentence for an engine error; the engine's own text stays in the details.
// `model_name` and `media_file` name what the request was about.
std::string engine_error_message(const HostAnswer& error, const std::string& model_name, const std::string& media_file);

inline constexpr const char* kEngineEnvironmentMessage =
    "Mesin transkripsi (faster-whisper) belum terpasang dengan lengkap di komputer ini. Jalankan ulang pemasangan "
    "Serinota (scripts/setup), lalu coba lagi.";

}  // namespace serinota
