// One run from its options to its result.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "records.h"
#include "run_stage.h"
#include "speaker_labeler.h"
#include "speech_engine.h"
#include "video_extractor.h"

namespace serinota {

// The engines a processor talks to; empty members get the real ones. A speech engine is made
// for each transcription and dropped at its end, so no engine process outlives it.
struct Engines {
  std::function<std::unique_ptr<SpeechEngine>()> make_speech_engine;
  std::shared_ptr<VideoExtractor> extractor;
  std::function<std::unique_ptr<SpeakerLabeler>()> make_speaker_labeler;
};

// Device and compute type for the speech engine: ("cpu", "int8") or ("cuda", "float16"). "auto"
// takes the GPU only when the libraries the engine needs on it load too; when they do not,
// `gpu_without_libraries` gets what is missing.
std::pair<std::string, std::string> resolve_whisper_device(std::string_view requested_device, SpeechEngine& engine,
                                                           std::string* gpu_without_libraries = nullptr);
// "12 menit audio dalam 1 menit 05 detik, 11× waktu nyata": how fast a transcription went.
std::string describe_transcription_speed(const TranscriptionFigures& figures);

// The "cookiesfrombrowser" value for a browser label, or nothing.
std::optional<std::string> yt_dlp_cookie_option(std::string_view cookie_browser);
// The subtitle language to fetch from an information record, or empty.
std::string select_subtitle_language(const nlohmann::ordered_json& info, std::string_view requested_language);

// Drives one run on the calling thread. Reports through the callbacks, tests the cancel flag at
// fixed points and throws CancelledError there; other failures are exceptions whose message is
// meant for the user.
// Whether the run asks for AI polishing without an API key (blank counts as none): every front end
// refuses such a run before it starts, in its own words.
bool lacks_api_key(const ProcessOptions& options);

class VideoTranscriptProcessor {
 public:
  explicit VideoTranscriptProcessor(ProgressCallback progress_callback = {}, LogCallback log_callback = {},
                                    CancelFlagPtr cancel_event = nullptr, Engines engines = {});

  ProcessResult process(const ProcessOptions& options);

  // Download progress report from the extractor.
  void hook(const nlohmann::ordered_json& report);

  ProgressCallback progress_callback;
  LogCallback log_callback;
  CancelFlagPtr cancel_event;
  // Hears the result once its files' names are chosen and before any of them is written, so
  // that a caller can note them where a crash while writing cannot lose them; an exception from
  // it fails the run with nothing written.
  std::function<void(const ProcessResult& planned)> before_publishing;
  // Hears each file's name just before it is written; an exception from it stops the run with
  // the files written before it kept. A CancelledError stops it as a cancel does: no recovery copy.
  std::function<void(const std::filesystem::path& file)> before_writing;
  // Asked for each free name the run would choose for one of its files: false when the caller
  // has it reserved for another run, and the next number is tried. A yes may reserve it.
  std::function<bool(const std::filesystem::path& file)> name_usable;
  // Hears each file once it is written under its final name.
  std::function<void(const std::filesystem::path& file)> file_written;
  // Hears each stage as the run enters it, before the progress text that announces it.
  std::function<void(RunStage stage)> stage_callback;

  // The stage the run has reached, the road its transcript came by, and the last progress text.
  RunStage stage() const { return stage_; }
  TranscriptRoad road() const { return road_; }
  const std::string& status_text() const { return status_text_; }

 private:
  friend struct ProcessorTestAccess;  // the tests' door to the steps below

  // What a road brings back: the segments and what the document says about them.
  struct Transcript {
    std::string title = "Transkrip Video";
    std::string source;
    std::string language;
    std::string method;
    std::vector<TranscriptSegment> segments;
    std::string speakers;  // the "Pembicara" row, once labelled
  };
  // Each segment's speaker from the voices in `media`, reporting between the two values; without
  // labels (and a warning saying why) when they cannot be told.
  void _label_speakers(const ProcessOptions& options, Transcript& transcript, const std::filesystem::path& media,
                       double progress_start, double progress_end);
  // The site's cues labelled from the link's audio, fetched as the Whisper road fetches it; without
  // labels (and a warning) when it cannot be fetched.
  void _label_subtitle_speakers(const ProcessOptions& options, Transcript& transcript,
                                const std::filesystem::path& work_dir);
  // The link's subtitles when wanted and found, else its downloaded media transcribed.
  Transcript _transcript_from_link(const ProcessOptions& options, const std::filesystem::path& work_dir);
  Transcript _transcript_from_file(const ProcessOptions& options);

  void _check_cancelled() const;
  void _progress(RunStage stage, double value, const std::string& message);
  void _log(const std::string& message) const;

  // Speech transcription: the segments and the detected or requested language code.
  std::pair<std::vector<TranscriptSegment>, std::string> _transcribe_media(const std::filesystem::path& media_path,
                                                                           const std::string& model_name,
                                                                           const std::string& language,
                                                                           const std::string& requested_device,
                                                                           double progress_start, double progress_end);
  // The model on the device asked for; a GPU that fails falls back to the CPU, and `device` and
  // `compute_type` then say so.
  std::unique_ptr<SpeechModel> _load_model(SpeechEngine& engine, const std::string& model_name, std::string& device,
                                           std::string& compute_type, double progress_value);
  // One transcription of the medium with a loaded model: its information, then the segments with
  // text, reporting progress from `reached` (raised as it goes, never lowered) to `progress_end`.
  std::pair<MediaInfo, std::vector<TranscriptSegment>> _run_transcription(SpeechModel& model,
                                                                          const std::filesystem::path& media_path,
                                                                          const TranscriptionSettings& settings,
                                                                          double& reached, double progress_end);
  // The segments with text, reporting progress between the two values by the engine's position.
  std::vector<TranscriptSegment> _take_segments(SpeechModel& model, double duration, double progress_start,
                                                double progress_end, double* reached = nullptr);

  // Online source.
  nlohmann::ordered_json _get_url_info(const std::string& url, const std::string& cookie_browser);
  std::pair<std::optional<std::filesystem::path>, std::string> _download_best_subtitle(
      const std::string& url, const nlohmann::ordered_json& info, const std::filesystem::path& work_dir,
      const std::string& requested_language, const std::string& cookie_browser);
  std::filesystem::path _download_media(const std::string& url, const std::filesystem::path& work_dir,
                                        const std::string& cookie_browser);

  VideoExtractor& extractor();
  // The text as the AI model rewrote it.
  std::string _polish(const ProcessOptions& options, const std::string& text, bool speaker_labels);
  // Output names and files, once the text is final: the SRT of the cleaned segments, the raw
  // text, the document.
  ProcessResult _finish(const ProcessOptions& options, const Transcript& cleaned, const std::string& raw,
                        const std::string& text);
  // Writes "{safe_title}_cadangan.txt"; nothing when that fails too.
  std::optional<std::filesystem::path> _write_recovery_copy(const std::filesystem::path& output_dir,
                                                            const std::string& title, const std::string& text) const;

  // Logs and keeps a warning when less audio could be decoded than the file announces.
  void _warn_if_partly_read(double decoded, double announced);

  Engines engines_;
  int audio_track_ = 1;                                // of the last transcription
  std::optional<TranscriptionFigures> transcription_;  // of the current run
  std::string transcription_mode_ = "accurate";        // of the current run
  RunStage stage_ = RunStage::starting;
  TranscriptRoad road_ = TranscriptRoad::none;
  std::string status_text_;
  std::optional<ExtractorComponents> extractor_components_;  // of the current link run, when known
  std::string extractor_update_advice_;                      // the current run's (ProcessOptions)
  std::vector<std::string> warnings_;                        // of the current run, handed to its result
};

}  // namespace serinota
