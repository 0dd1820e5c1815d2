// The speech engine as the transcription stage sees it: a Whisper model on CTranslate2.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace serinota {

// Settings passed with every transcription.
struct TranscriptionSettings {
  int beam_size = 5;
  bool vad_filter = true;
  bool condition_on_previous_text = true;
  bool word_timestamps = false;
  std::string task = "transcribe";
  std::optional<std::string> language;  // absent: the engine detects it
  // "accurate": window after window, each conditioned on the text before it; "fast": the speech
  // windows decoded several at a time (the engine host's batched road).
  std::string mode = "accurate";
};

// What the engine tells at once about a medium; any value may be missing.
struct MediaInfo {
  std::optional<double> duration;  // of the audio that could be decoded
  std::optional<std::string> language;
  std::optional<double> announced;  // the length the file states for that audio itself
  int audio_track = 1;              // which audio track was transcribed (from 1), of how many
  int audio_tracks = 1;
};

struct EngineSegment {
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> text;
};

// A loaded model. Destroying it releases the model.
class SpeechModel {
 public:
  virtual ~SpeechModel() = default;
  // Starts transcribing; segments are then taken one at a time with next_segment. Before the
  // first segment the engine reads the whole medium and finds its speech; `on_prepare` hears how
  // far that is (0 to 1), when the engine can tell. Throws std::runtime_error with the engine's message.
  virtual MediaInfo transcribe(const std::filesystem::path& media_path, const TranscriptionSettings& settings,
                               const std::function<void(double fraction)>& on_prepare) = 0;
  // The next segment, produced only when asked for; empty at the end.
  virtual std::optional<EngineSegment> next_segment() = 0;
};

// A model that is not on this computer yet is fetched while it loads; this is what the load
// reports meanwhile, and how it is stopped.
struct ModelFetch {
  enum class Stage { started, progress, finished };
  Stage stage = Stage::started;
  long long done_bytes = 0;
  long long total_bytes = 0;
};
struct LoadObserver {
  std::function<void(const ModelFetch&)> on_fetch;
  // Asked at least every 100 ms while a fetch runs; true stops it and the load throws CancelledError.
  std::function<bool()> cancelled;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // Number of usable CUDA devices. May throw.
  virtual int get_cuda_device_count() = 0;
  // What the last get_cuda_device_count found missing of the libraries the engine needs on a GPU
  // (a driver is all the count needs), as one line; empty when they load or there is no GPU.
  virtual std::string missing_cuda_libraries() = 0;
  // Checks that the medium can be opened and holds audio, before any model is loaded for it; the
  // duration that it announces, when it does (longer than the decoded one when the file is
  // damaged). Throws std::runtime_error with the user's sentence.
  virtual std::optional<double> check_media(const std::filesystem::path& media_path) = 0;
  // From now on, whatever the engine is doing stops as soon as `cancelled` says so (asked at
  // least every 100 ms), and the call that was waiting throws CancelledError.
  virtual void set_cancel_check(std::function<bool()> cancelled) = 0;
  // Throws std::runtime_error with the engine's message when the model cannot be loaded.
  virtual std::unique_ptr<SpeechModel> load_model(const std::string& model_name, const std::string& device,
                                                  const std::string& compute_type, const LoadObserver& observer) = 0;
  // Resets CTranslate2's random seed. May throw.
  virtual void set_random_seed(int seed) = 0;
};

// The engine host in the project's Python environment; the host process lives as long as
// the returned object.
std::unique_ptr<SpeechEngine> make_faster_whisper_engine();

}  // namespace serinota
