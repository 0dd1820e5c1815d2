/*
 * Holds the table of run settings and the code that reads, writes and explains them. Input goes
 * through apply_settings, which finds the row of each key and lets its reader check the JSON
 * value, bring it to its stored form and set the field of ProcessOptions. settings_of goes the
 * other way through the rows' writers, and settings_help prints the same rows as help. What a
 * writer gives must be readable by the reader of the same row, because saved settings are applied
 * again in later preparations.
 */
#include "batch_settings.h"

#include <algorithm>
#include <cctype>

#include "base/utf8_path.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

// Nothing is converted: a number or null where a text is expected throws.
std::string text_setting(const std::string& name, const Json& value) {
  if (!value.is_string()) throw BatchInputError("Pengaturan \"" + name + "\" harus berupa teks.");
  return value.get<std::string>();
}

// Only a JSON boolean passes; the text "true" is refused.
bool flag_setting(const std::string& name, const Json& value) {
  if (!value.is_boolean()) throw BatchInputError("Pengaturan \"" + name + "\" harus true atau false.");
  return value.get<bool>();
}

// Compares in lower case and returns the lower-case form, so the codes in the tables must be lower
// case to be found. An empty code can match an empty value but is left out of the choices in the
// message, which quotes the value as it was typed.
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
  // Exactly one slash with something on both sides: "a/b" passes, while "/b", "a/", "a/b/c" and
  // "ab" fail. A leading dot is refused too, so "./b" stays a path.
  const size_t slash = name.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == name.size() ||
      name.find('/', slash + 1) != std::string_view::npos || name.front() == '.')
    return false;
  // The cast to unsigned char matters: isalnum is undefined for negative values, which the bytes
  // of non-ASCII text can be.
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-'; });
}

// A model the engine knows by name, a hub's repository, or a model folder that exists (made
// absolute: a cluster's task may start elsewhere). Found when prepared, not when the job runs.
std::string checked_model(const std::string& model) {
  // The order of the tests decides ambiguous names. A name the engine knows wins over a folder of
  // the same name, and an existing folder wins over a repository, since "models/small" has the
  // form of both.
  if (model.empty()) throw BatchInputError("Pengaturan \"model\" tidak boleh kosong.");
  if (std::find(ENGINE_MODEL_NAMES.begin(), ENGINE_MODEL_NAMES.end(), model) != ENGINE_MODEL_NAMES.end()) return model;
  std::error_code ec;
  const std::filesystem::path folder = utf8_path(model);
  if (std::filesystem::is_directory(folder, ec)) return path_utf8(std::filesystem::absolute(folder).lexically_normal());
  if (names_a_repository(model)) return model;
  // Here the text is neither a folder nor a repository. If it looks like a path, as "a/b/c" or
  // "./small" do, the message speaks of a missing folder; otherwise it lists the model names.
  if (folder.is_absolute() || model.front() == '.' || model.front() == '~' ||
      model.find_first_of("/\\") != std::string::npos)
    throw BatchInputError("Folder model Whisper tidak ditemukan: " + model);
  std::string known;
  // Each name brings its trailing comma because the message goes on with the other two kinds of
  // model.
  for (const std::string_view name : WHISPER_MODELS) known += std::string(name) + ", ";
  throw BatchInputError("Model Whisper \"" + model + "\" tidak dikenal (pilihan: " + known +
                        "sebuah folder model, atau repositori seperti Systran/faster-whisper-small).");
}

// The options keep the browser's label while the JSON keeps its code; this is the way back. An
// unknown label gives an empty text, which the reader of "cookies" takes as no browser.
std::string cookie_code(std::string_view label) {
  for (const LabeledCode& option : COOKIE_BROWSER_OPTIONS)
    if (option.label == label) return std::string(option.code);
  return {};
}

constexpr size_t kHelpColumn = 27;  // where a flag's words begin
// Both measures count bytes, not characters, and a single word too long for the width may still
// pass it.
constexpr size_t kHelpWidth = 100;

// Codes that are empty have nothing to show and are skipped without leaving a stray comma.
template <size_t N>
std::string codes(const std::array<LabeledCode, N>& options) {
  std::string text;
  for (const LabeledCode& option : options)
    if (!option.code.empty()) text += (text.empty() ? "" : ", ") + std::string(option.code);
  return text;
}

std::string on_off(bool value) { return value ? "ya" : "tidak"; }

// The rows' reading and writing, by the field of ProcessOptions each one sets.
void read_flag(bool ProcessOptions::*field, ProcessOptions& options, const std::string& key, const Json& value) {
  options.*field = flag_setting(key, value);
}

// The order of the rows is the order of the keys in settings_of and of the lines in the help. The
// lambdas capture nothing, so they convert to the plain function pointers of Setting. A null last
// column means that the help text already names the default.
constexpr Setting kSettings[] = {
    {"output", "FOLDER", "folder dokumen (bawaan: Documents/Transkrip Video)",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       const std::string folder = text_setting(key, v);
       if (folder.empty()) throw BatchInputError("Pengaturan \"output\" tidak boleh kosong.");
       // Resolved against the working directory of the moment, so a later run started elsewhere
       // writes to the same place. The folder need not exist yet: lexically_normal works on the
       // text alone.
       o.output_dir = std::filesystem::absolute(utf8_path(folder)).lexically_normal();
     },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(path_utf8(o.output_dir)); }, nullptr},
    {"language", "KODE", "bahasa ucapan",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       o.language = one_of_codes(key, text_setting(key, v), LANGUAGE_OPTIONS);
     },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(o.language); },
     [] { return codes(LANGUAGE_OPTIONS) + " (bawaan: " + std::string(LANGUAGE_OPTIONS[0].code) + ")"; }},
    {"model", "NAMA", "model Whisper, sebuah folder model, atau repositori",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       o.whisper_model = checked_model(text_setting(key, v));
     },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(o.whisper_model); },
     [] {
       std::string text;
       for (const std::string_view name : WHISPER_MODELS) text += (text.empty() ? "" : ", ") + std::string(name);
       return text + " (bawaan: " + std::string(DEFAULT_WHISPER_MODEL) + ")";
     }},
    {"device", "PERANGKAT", "perangkat komputasi",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       o.device = one_of_codes(key, text_setting(key, v), DEVICE_OPTIONS);
     },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(o.device); },
     [] { return codes(DEVICE_OPTIONS) + " (bawaan: " + std::string(DEVICE_OPTIONS[0].code) + ")"; }},
    {"cookies", "BROWSER", "ambil cookie dari browser",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       const std::string code = text_setting(key, v);
       if (code.empty() || code == "none") {
         o.cookie_browser = std::string(COOKIE_BROWSER_OPTIONS[0].label);
       } else {
         // one_of_codes throws for an unknown code, so the loop after it finds a label to store.
         const std::string known = one_of_codes(key, code, COOKIE_BROWSER_OPTIONS);
         for (const LabeledCode& option : COOKIE_BROWSER_OPTIONS)
           if (option.code == known) o.cookie_browser = std::string(option.label);
       }
     },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(cookie_code(o.cookie_browser)); },
     [] { return codes(COOKIE_BROWSER_OPTIONS) + " (bawaan: tidak ada)"; }},
    {"prefer_subtitle", "", "pakai subtitle situs bila ada, selain itu transkripsi audio",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       read_flag(&ProcessOptions::prefer_existing_subtitle, o, key, v);
     },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(o.prefer_existing_subtitle); },
     [] { return "(bawaan: " + on_off(ProcessOptions{}.prefer_existing_subtitle) + ")"; }},
    {"srt", "", "file SRT",
     [](ProcessOptions& o, const std::string& key, const Json& v) { read_flag(&ProcessOptions::save_srt, o, key, v); },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(o.save_srt); },
     [] { return "(bawaan: " + on_off(ProcessOptions{}.save_srt) + ")"; }},
    {"raw_text", "", "teks mentah",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       read_flag(&ProcessOptions::save_raw_txt, o, key, v);
     },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(o.save_raw_txt); },
     [] { return "(bawaan: " + on_off(ProcessOptions{}.save_raw_txt) + ")"; }},
    {"ai_polish", "", "penyuntingan AI; API key dari variabel OPENAI_API_KEY",
     [](ProcessOptions& o, const std::string& key, const Json& v) { read_flag(&ProcessOptions::ai_polish, o, key, v); },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(o.ai_polish); },
     [] { return "(bawaan: " + on_off(ProcessOptions{}.ai_polish) + ")"; }},
    {"ai_model", "NAMA", "model penyuntingan AI",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       // Free text: only emptiness is refused, and an unknown model name is not noticed here.
       o.openai_model = text_setting(key, v);
       if (o.openai_model.empty()) throw BatchInputError("Pengaturan \"ai_model\" tidak boleh kosong.");
     },
     [](const ProcessOptions& o) -> std::optional<Json> { return Json(o.openai_model); },
     [] { return "(bawaan: " + std::string(DEFAULT_OPENAI_MODEL) + ")"; }},
    {"speakers", "auto|N", "label pembicara: jumlahnya dikenali, atau N pembicara",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       // A count may come as a JSON number too ({"speakers": 2}).
       const std::string code = v.is_number_integer() ? std::to_string(v.get<long long>()) : text_setting(key, v);
       o.speaker_labels = one_of_codes(key, code, SPEAKER_LABEL_OPTIONS);
     },
     [](const ProcessOptions& o) -> std::optional<Json> {
       // Left out at the first option. A record without the key reads back as the default of
       // ProcessOptions, so that default and the first option must stay the same value.
       if (o.speaker_labels == SPEAKER_LABEL_OPTIONS[0].code) return std::nullopt;
       return Json(o.speaker_labels);
     },
     [] { return codes(SPEAKER_LABEL_OPTIONS) + " (bawaan: " + std::string(SPEAKER_LABEL_OPTIONS[0].code) + ")"; }},
    {"transcription", "MODE", "mode transkripsi: teliti atau cepat",
     [](ProcessOptions& o, const std::string& key, const Json& v) {
       o.transcription_mode = one_of_codes(key, text_setting(key, v), TRANSCRIPTION_MODE_OPTIONS);
     },
     [](const ProcessOptions& o) -> std::optional<Json> {
       // As with speakers, the first option must match the default of ProcessOptions, or a record
       // without the key would read back as another mode.
       if (o.transcription_mode == TRANSCRIPTION_MODE_OPTIONS[0].code) return std::nullopt;
       return Json(o.transcription_mode);
     },
     [] {
       return codes(TRANSCRIPTION_MODE_OPTIONS) + " (bawaan: " + std::string(TRANSCRIPTION_MODE_OPTIONS[0].code) + ")";
     }},
};

}  // namespace

// "raw_text" becomes "--raw-text".
std::string Setting::flag() const {
  std::string name(key);
  std::replace(name.begin(), name.end(), '_', '-');
  return "--" + name;
}

// Drops the two dashes before adding the prefix: "--raw-text" becomes "--no-raw-text". It builds
// the text for a setting that takes a value too; callers check value_name first.
std::string Setting::no_flag() const { return "--no-" + flag().substr(2); }

// The rows are static, so the span and the pointers from find_setting stay valid for the whole
// run.
std::span<const Setting> batch_settings() { return kSettings; }

// Matches the key exactly, with its underscores: "raw-text" is not found.
const Setting* find_setting(std::string_view key) {
  for (const Setting& setting : kSettings)
    if (setting.key == key) return &setting;
  return nullptr;
}

// Settings are applied in the object's order onto what `options` already holds, and fields not
// named keep their value. If one throws, those before it have been applied.
void apply_settings(ProcessOptions& options, const Json& settings) {
  if (!settings.is_object()) throw BatchInputError("Pengaturan harus berupa objek JSON.");
  for (const auto& [name, value] : settings.items()) {
    const Setting* setting = find_setting(name);
    if (!setting) throw BatchInputError("Pengaturan \"" + name + "\" tidak dikenal.");
    setting->read(options, name, value);
  }
}

// Keys whose writer returns nothing are absent, so a reader of the result must not expect every
// key.
Json settings_of(const ProcessOptions& options) {
  Json settings = Json::object();
  for (const Setting& setting : kSettings)
    if (std::optional<Json> value = setting.write(options)) settings[std::string(setting.key)] = std::move(*value);
  return settings;
}

std::string help_line(const std::string& left, const std::string& right) {
  std::string line = "  " + left;
  // Pads to the help column, or by one space when the left side already reaches it. "--[no-]srt"
  // with its indent takes 12 places, so 15 spaces follow.
  line += std::string(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
  // Words past the help's width go on to the next line, under the first.
  std::string text;
  size_t at = 0;
  while (at < right.size()) {
    // Searching from at + 1 steps over the space at `at`, so every word after the first carries
    // its leading space: "ab cd" is read as "ab" and " cd".
    size_t end = right.find(' ', at + 1);
    if (end == std::string::npos) end = right.size();
    const std::string word = right.substr(at, end - at);
    // The second condition ensures progress: a word wider than the space left on a fresh line is
    // placed anyway instead of wrapping forever. With 95 bytes on the line, a word of 6 wraps;
    // with 94 it stays.
    if (line.size() + word.size() > kHelpWidth && line.size() > kHelpColumn) {
      text += line + "\n";
      line = std::string(kHelpColumn, ' ');
      // Skips the space before the wrapped word, so that it starts exactly in the help column.
      at = right.find_first_not_of(' ', at);
      continue;
    }
    line += word;
    at = end;
  }
  return text + line + "\n";
}

std::string settings_help() {
  std::string text;
  for (const Setting& setting : kSettings) {
    // A yes/no row shows both of its flags in one, as "--[no-]srt"; the others show the name of
    // their value.
    const std::string left = setting.value_name.empty() ? "--[no-]" + setting.flag().substr(2)
                                                        : setting.flag() + " " + std::string(setting.value_name);
    std::string right(setting.help);
    if (setting.choices) {
      const std::string choices = setting.choices();
      // Choices that begin with a parenthesis hold only the default and follow after a space; a
      // list of codes follows a colon. front() needs a non-empty text, so a row without choices
      // must use null.
      right += (choices.front() == '(' ? " " : ": ") + choices;
    }
    text += help_line(left, right);
  }
  return text;
}

}  // namespace serinota::batch
