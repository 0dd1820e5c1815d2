#include "batch_job.h"

#include <algorithm>
#include <cctype>

#include "json_fields.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

std::string text_setting(const std::string& name, const Json& value) {
  if (!value.is_string()) throw BatchInputError("Pengaturan \"" + name + "\" harus berupa teks.");
  return value.get<std::string>();
}

bool flag_setting(const std::string& name, const Json& value) {
  if (!value.is_boolean()) throw BatchInputError("Pengaturan \"" + name + "\" harus true atau false.");
  return value.get<bool>();
}

template <size_t N>
std::string one_of_codes(const std::string& name, const std::string& value, const std::array<LabeledCode, N>& options) {
  std::string wanted = value;
  std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string known;
  for (const LabeledCode& option : options) {
    if (option.code == wanted) return wanted;
    if (!option.code.empty()) known += (known.empty() ? "" : ", ") + std::string(option.code);
  }
  throw BatchInputError("Nilai \"" + value + "\" untuk \"" + name + "\" tidak dikenal (pilihan: " + known + ").");
}

// A repository of a model hub: "owner/name", each part of letters, digits, ".", "_" and "-".
bool names_a_repository(std::string_view name) {
  const size_t slash = name.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == name.size() ||
      name.find('/', slash + 1) != std::string_view::npos || name.front() == '.')
    return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-'; });
}

// A model the engine knows by name, a hub's repository, or a model folder that exists (made
// absolute: a cluster's task may start elsewhere). Found when prepared, not when the job runs.
std::string checked_model(const std::string& model) {
  if (model.empty()) throw BatchInputError("Pengaturan \"model\" tidak boleh kosong.");
  if (std::find(ENGINE_MODEL_NAMES.begin(), ENGINE_MODEL_NAMES.end(), model) != ENGINE_MODEL_NAMES.end()) return model;
  std::error_code ec;
  const std::filesystem::path folder = utf8_path(model);
  if (std::filesystem::is_directory(folder, ec)) return path_utf8(std::filesystem::absolute(folder).lexically_normal());
  if (names_a_repository(model)) return model;
  if (folder.is_absolute() || model.front() == '.' || model.front() == '~' ||
      model.find_first_of("/\\") != std::string::npos)
    throw BatchInputError("Folder model Whisper tidak ditemukan: " + model);
  std::string known;
  for (const std::string_view name : WHISPER_MODELS) known += std::string(name) + ", ";
  throw BatchInputError("Model Whisper \"" + model + "\" tidak dikenal (pilihan: " + known +
                        "sebuah folder model, atau repositori seperti Systran/faster-whisper-small).");
}

std::string cookie_code(std::string_view label) {
  for (const LabeledCode& option : COOKIE_BROWSER_OPTIONS)
    if (option.label == label) return std::string(option.code);
  return {};
}

}  // namespace

void apply_settings(ProcessOptions& options, const Json& settings) {
  if (!settings.is_object()) throw BatchInputError("Pengaturan harus berupa objek JSON.");
  for (const auto& [name, value] : settings.items()) {
    if (name == "output") {
      const std::string folder = text_setting(name, value);
      if (folder.empty()) throw BatchInputError("Pengaturan \"output\" tidak boleh kosong.");
      options.output_dir = std::filesystem::absolute(utf8_path(folder)).lexically_normal();
    } else if (name == "language") {
      options.language = one_of_codes(name, text_setting(name, value), LANGUAGE_OPTIONS);
    } else if (name == "model") {
      options.whisper_model = checked_model(text_setting(name, value));
    } else if (name == "device") {
      options.device = one_of_codes(name, text_setting(name, value), DEVICE_OPTIONS);
    } else if (name == "cookies") {
      const std::string code = text_setting(name, value);
      if (code.empty() || code == "none") {
        options.cookie_browser = std::string(COOKIE_BROWSER_OPTIONS[0].label);
      } else {
        const std::string known = one_of_codes(name, code, COOKIE_BROWSER_OPTIONS);
        for (const LabeledCode& option : COOKIE_BROWSER_OPTIONS)
          if (option.code == known) options.cookie_browser = std::string(option.label);
      }
    } else if (name == "prefer_subtitle") {
      options.prefer_existing_subtitle = flag_setting(name, value);
    } else if (name == "srt") {
      options.save_srt = flag_setting(name, value);
    } else if (name == "raw_text") {
      options.save_raw_txt = flag_setting(name, value);
    } else if (name == "ai_polish") {
      options.ai_polish = flag_setting(name, value);
    } else if (name == "ai_model") {
      options.openai_model = text_setting(name, value);
      if (options.openai_model.empty()) throw BatchInputError("Pengaturan \"ai_model\" tidak boleh kosong.");
    } else if (name == "transcription") {
      options.transcription_mode = one_of_codes(name, text_setting(name, value), TRANSCRIPTION_MODE_OPTIONS);
    } else if (name == "speakers") {
      // A count may come as a JSON number too ({"speakers": 2}).
      const std::string code =
          value.is_number_integer() ? std::to_string(value.get<long long>()) : text_setting(name, value);
      options.speaker_labels = one_of_codes(name, code, SPEAKER_LABEL_OPTIONS);
    } else {
      throw BatchInputError("Pengaturan \"" + name + "\" tidak dikenal.");
    }
  }
}

Json settings_of(const ProcessOptions& options) {
  Json settings{{"output", path_utf8(options.output_dir)},
                {"language", options.language},
                {"model", options.whisper_model},
                {"device", options.device},
                {"cookies", cookie_code(options.cookie_browser)},
                {"prefer_subtitle", options.prefer_existing_subtitle},
                {"srt", options.save_srt},
                {"raw_text", options.save_raw_txt},
                {"ai_polish", options.ai_polish},
                {"ai_model", options.openai_model}};
  // Only when asked for: the settings of jobs prepared before labels existed stay what they were,
  // and so do the keys that know those jobs again.
  if (options.speaker_labels != "off") settings["speakers"] = options.speaker_labels;
  if (options.transcription_mode != TRANSCRIPTION_MODE_OPTIONS[0].code)
    settings["transcription"] = options.transcription_mode;
  return settings;
}

Json job_to_json(const BatchJob& job) {
  return Json{{"index", job.index},
              {"line_number", job.line_number},
              {"line", job.line},
              {"source_type", job.options.source_type},
              {"source", job.options.source_value},
              {"settings", settings_of(job.options)}};
}

BatchJob job_from_json(const Json& record) {
  const auto index = json_fields::number(record, "index");
  const auto source_type = json_fields::text(record, "source_type");
  const auto source = json_fields::text(record, "source");
  const Json* settings = json_fields::object(record, "settings");
  if (!index || !source_type || !source || !settings) throw BatchInputError("Catatan tugas tidak lengkap.");
  BatchJob job;
  job.index = static_cast<int>(*index);
  job.line_number = static_cast<int>(json_fields::number(record, "line_number").value_or(0));
  job.line = json_fields::text(record, "line").value_or("");
  job.options.source_type = *source_type;
  job.options.source_value = *source;
  apply_settings(job.options, *settings);
  return job;
}

bool same_work(const Json& job, const Json& other) {
  for (const char* key : {"source_type", "source", "settings"}) {
    const Json* mine = json_fields::field(job, key);
    const Json* theirs = json_fields::field(other, key);
    if (!mine || !theirs || *mine != *theirs) return false;
  }
  return true;
}

std::string source_type_of(std::string_view source) {
  const size_t scheme_end = source.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return "file";
  const std::string_view scheme = source.substr(0, scheme_end);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return "file";
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "file";
  return "url";
}

}  // namespace serinota::batch
