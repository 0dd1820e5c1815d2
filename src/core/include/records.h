// Records that carry one run through the pipeline, the callbacks that report it and the
// cancel flag that stops it. Plain values: safe to copy between threads.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "options.h"

namespace serinota {

// One timed span of transcript. No invariant: each producer states its own.
struct TranscriptSegment {
  double start = 0.0;  // seconds from the beginning of the media
  double end = 0.0;
  std::string text;          // UTF-8
  int speaker = kNoSpeaker;  // 0, 1, … by first appearance, when the run labels speakers

  static constexpr int kNoSpeaker = -1;
  bool operator==(const TranscriptSegment&) const = default;
};

inline constexpr std::string_view kWindowExtractorAdvice =
    "Perbarui lewat tombol \"Perbarui pengekstrak video\" di sisi kiri jendela, lalu coba lagi.";

// Everything one run needs; the first three fields must be given.
struct ProcessOptions {
  std::string source_type;           // "url" takes the link road; anything else a local file
  std::string source_value;          // the link, or the path of the local file
  std::filesystem::path output_dir;  // created with its parents at the start of a run
  std::string language = "auto";     // short code; "auto" or empty: detect
  std::string whisper_model = std::string(DEFAULT_WHISPER_MODEL);
  std::string device = "auto";  // "auto", "cpu" or "cuda", any case
  std::string cookie_browser = "Tidak ada";
  bool prefer_existing_subtitle = true;
  bool save_srt = true;
  bool save_raw_txt = false;
  bool ai_polish = false;
  std::string openai_api_key;  // never logged, never written to a file
  std::string openai_model = std::string(DEFAULT_OPENAI_MODEL);
  // Speaker labels: "off", "auto" (the count found from the voices) or the count ("2" to "6").
  std::string speaker_labels = "off";
  // "accurate" or "fast" (TRANSCRIPTION_MODE_OPTIONS).
  std::string transcription_mode = std::string(TRANSCRIPTION_MODE_OPTIONS[0].code);
  // How this front end brings the extractor up to date, added where a failure may come from an
  // old one: the window's button by default; a console program names its command.
  std::string extractor_update_advice = std::string(kWindowExtractorAdvice);
};

// Whether `speaker_labels` asks for labels, and the count it gives (nothing: find it).
bool wants_speaker_labels(const ProcessOptions& options);
std::optional<int> given_speaker_count(const ProcessOptions& options);

// What one successful run produced.
// On what a transcription ran and how fast: the audio's length and the time it took.
struct TranscriptionFigures {
  std::string device;        // "cuda", "cpu"
  std::string compute_type;  // "float16", "int8"
  double audio_seconds = 0.0;
  double seconds = 0.0;
  double speed() const { return seconds > 0 ? audio_seconds / seconds : 0.0; }  // × real time
};

struct ProcessResult {
  std::string title;
  std::filesystem::path docx_path;
  std::optional<std::filesystem::path> srt_path;
  std::optional<std::filesystem::path> raw_txt_path;
  std::string source_url;
  std::string language;  // display name
  std::string source_method;
  long long word_count = 0;
  std::string speakers;               // the document's "Pembicara" row ("2, dikenali otomatis"); empty without labels
  std::vector<std::string> warnings;  // sentences for the user: the run succeeded, but look here
  std::optional<TranscriptionFigures> transcription;  // when Whisper made the transcript
};

// Called on the worker thread with a fraction of the whole run (0.0 to 1.0) and a status line.
using ProgressCallback = std::function<void(double value, const std::string& message)>;
// Called on the worker thread with one log line, without a trailing line break.
using LogCallback = std::function<void(const std::string& message)>;

// A file that a run needs is missing.
class FileNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure after the transcript existed: the transcript was kept in a recovery copy, which the
// message names too.
class RecoveryCopyError : public DetailedError {
 public:
  RecoveryCopyError(const std::string& message, std::string details, std::filesystem::path copy)
      : DetailedError(message, std::move(details)), copy_(std::move(copy)) {}
  const std::filesystem::path& copy() const noexcept { return copy_; }

 private:
  std::filesystem::path copy_;
};

// Thread-safe flag shared by the window and the processor of a run.
class CancelFlag {
 public:
  void set() { flag_.store(true, std::memory_order_release); }
  void clear() { flag_.store(false, std::memory_order_release); }
  bool is_set() const { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

using CancelFlagPtr = std::shared_ptr<CancelFlag>;

}  // namespace serinota
