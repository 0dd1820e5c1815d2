// Fakes of the speech engine and the extractor, with what they were asked recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core.h"
#include "support/test_support.h"

namespace serinota::testing_support {

struct SpeechScript {
  // A function rather than a number, so a test can throw from it or change the answer between
  // calls. It must not be left empty, because the fake calls it unchecked.
  std::function<int()> cuda_device_count = [] { return 0; };
  std::string missing_cuda_libraries;  // a GPU without the libraries the engine needs
  // device -> the segment (from 0) whose taking fails on that device; the model then stays broken
  std::map<std::string, size_t> segment_failures;
  std::map<std::string, std::string> load_errors;  // device -> message
  MediaInfo info{10.0, "en"};
  std::vector<EngineSegment> segments;
  std::string transcribe_error;
  std::function<void(size_t index)> after_segment;  // runs after segment `index` is produced
  std::vector<ModelFetch> fetch;                    // reported by every load, as a model fetched on first use
  std::string media_error;                          // check_media refuses the file
  std::optional<double> announced;                  // what check_media says the file holds
  std::vector<double> prepare;                      // preparation reports of every transcription

  // What happened.
  std::vector<std::string> loads;  // "device/compute"
  std::vector<TranscriptionSettings> settings;
  std::vector<std::string> paths;
  std::vector<std::string> calls;  // "check_media", "load", "transcribe" in order
  // Raised and lowered by the fakes' constructors and destructors, so a test can see whether a
  // model was released before the next load, or at the end of a run.
  int models_alive = 0;
  int engines_alive = 0;
  // Counts the calls only; the seed itself is not kept.
  int seed_resets = 0;
  size_t segments_taken = 0;
};

// Hands out the scripted segments one by one for the device it was loaded on. The position belongs
// to the model, so a newly loaded one starts again at segment 0.
class FakeModel : public SpeechModel {
 public:
  FakeModel(std::shared_ptr<SpeechScript> script, std::string device)
      : script_(std::move(script)), device_(std::move(device)) {
    ++script_->models_alive;
  }
  ~FakeModel() override { --script_->models_alive; }
  MediaInfo transcribe(const std::filesystem::path& path, const TranscriptionSettings& settings,
                       const std::function<void(double)>& on_prepare) override {
    script_->calls.push_back("transcribe");
    // Preparation is reported before the path and settings are recorded and before
    // transcribe_error is thrown, so a failing transcription still shows its progress.
    for (double f : script_->prepare) on_prepare(f);
    script_->paths.push_back(path.string());
    script_->settings.push_back(settings);
    if (!script_->transcribe_error.empty()) throw std::runtime_error(script_->transcribe_error);
    return script_->info;
  }
  std::optional<EngineSegment> next_segment() override {
    // The end is tested before the scripted failure, so a failure index at or past the number of
    // segments never fires.
    if (next_ >= script_->segments.size()) return std::nullopt;
    // With {"cuda", 2} and five segments, calls one and two return segments 0 and 1 and the third
    // throws. next_ stays at 2, so later calls on this model throw again, while a model on "cpu"
    // delivers all five.
    if (auto it = script_->segment_failures.find(device_); it != script_->segment_failures.end() && next_ >= it->second)
      throw std::runtime_error("CUDA failed with error out of memory");
    const size_t index = next_++;
    ++script_->segments_taken;
    // The hook runs before the segment reaches the caller, with segments_taken already counting
    // it. It must not shrink the segments, since the index is used again right after.
    if (script_->after_segment) script_->after_segment(index);
    return script_->segments[index];
  }

 private:
  std::shared_ptr<SpeechScript> script_;
  std::string device_;
  size_t next_ = 0;
};

class FakeSpeechEngine : public SpeechEngine {
 public:
  explicit FakeSpeechEngine(std::shared_ptr<SpeechScript> script) : script_(std::move(script)) {
    ++script_->engines_alive;
  }
  ~FakeSpeechEngine() override { --script_->engines_alive; }
  int get_cuda_device_count() override { return script_->cuda_device_count(); }
  std::string missing_cuda_libraries() override { return script_->missing_cuda_libraries; }
  std::optional<double> check_media(const std::filesystem::path&) override {
    script_->calls.push_back("check_media");
    if (!script_->media_error.empty()) throw std::runtime_error(script_->media_error);
    return script_->announced;
  }
  // Dropped: this fake asks about cancelling only in load_model, through the observer.
  void set_cancel_check(std::function<bool()>) override {}
  std::unique_ptr<SpeechModel> load_model(const std::string&, const std::string& device, const std::string& compute,
                                          const LoadObserver& observer) override {
    script_->calls.push_back("load");
    script_->loads.push_back(device + "/" + compute);
    // Cancelling is asked after each fetch report, so an observer that cancels on the first of
    // three sees just that one. With no scripted fetches it is not asked at all.
    for (const ModelFetch& fetch : script_->fetch) {
      if (observer.on_fetch) observer.on_fetch(fetch);
      if (observer.cancelled && observer.cancelled()) throw CancelledError();
    }
    // A load error comes after the fetch reports and before a model exists, so loads grows but
    // models_alive does not.
    if (auto it = script_->load_errors.find(device); it != script_->load_errors.end())
      throw std::runtime_error(it->second);
    return std::make_unique<FakeModel>(script_, device);
  }
  void set_random_seed(int) override { ++script_->seed_resets; }

 private:
  std::shared_ptr<SpeechScript> script_;
};

// What the extractor answers and what it was asked. A non-empty error makes the matching call
// throw before any file is written.
struct ExtractorScript {
  nlohmann::ordered_json info = {{"title", "Video Uji"}, {"webpage_url", "https://contoh.id/watch?v=1"}};
  std::string info_error;
  // Subtitle download: files written (name -> content) or an error.
  std::map<std::string, std::string> subtitle_files;
  std::string subtitle_error;
  // Media download.
  std::vector<nlohmann::ordered_json> progress_reports;
  std::map<std::string, std::string> media_files;  // written into the work folder
  // Returned as it stands, not derived from media_files, so a test must keep the two in agreement.
  nlohmann::ordered_json media_record = nlohmann::ordered_json::object();
  std::string media_error;

  std::vector<ExtractorSettings> info_calls, subtitle_calls, media_calls;
  std::vector<std::string> urls;
  int sessions_ended = 0;
};

class FakeExtractor : public VideoExtractor {
 public:
  explicit FakeExtractor(std::shared_ptr<ExtractorScript> script) : script_(std::move(script)) {}
  nlohmann::ordered_json extract_info(const std::string& url, const ExtractorSettings& settings) override {
    script_->urls.push_back(url);
    script_->info_calls.push_back(settings);
    if (!script_->info_error.empty()) throw std::runtime_error(script_->info_error);
    return script_->info;
  }
  void download(const std::string& url, const ExtractorSettings& settings) override {
    script_->urls.push_back(url);
    script_->subtitle_calls.push_back(settings);
    if (!script_->subtitle_error.empty()) throw std::runtime_error(script_->subtitle_error);
    // Only the folder of outtmpl counts: with "/w/media.%(ext)s" the entry "a.vtt" lands at
    // "/w/a.vtt". outtmpl must be set whenever there are files to write.
    for (const auto& [name, content] : script_->subtitle_files)
      write_bytes(settings.outtmpl->parent_path() / name, content);
  }
  nlohmann::ordered_json extract_and_download(const std::string& url, const ExtractorSettings& settings,
                                              const ProgressHook& hook) override {
    script_->urls.push_back(url);
    script_->media_calls.push_back(settings);
    // A hook that throws ends the call here, before media_error is considered and before files
    // appear.
    for (const auto& report : script_->progress_reports) hook(report);
    if (!script_->media_error.empty()) throw std::runtime_error(script_->media_error);
    for (const auto& [name, content] : script_->media_files)
      write_bytes(settings.outtmpl->parent_path() / name, content);
    return script_->media_record;
  }
  std::filesystem::path prepare_filename(const nlohmann::ordered_json& info,
                                         const ExtractorSettings& settings) override {
    // The key is checked first because indexing a const object by a missing key is undefined. An
    // absent or non-text "ext" gives an empty path; "mp4" gives "media.mp4" beside the template.
    if (!info.contains("ext") || !info["ext"].is_string()) return {};
    return settings.outtmpl->parent_path() / ("media." + info["ext"].get<std::string>());
  }
  void set_cancel_check(std::function<bool()>) override {}
  void end_session() override { ++script_->sessions_ended; }

 private:
  std::shared_ptr<ExtractorScript> script_;
};

// Progress and log lines of a run, in order.
struct Recorder {
  std::vector<std::pair<double, std::string>> progress;
  std::vector<std::string> log;
  // The callbacks hold a pointer to this recorder, so it must stay in place and outlive whatever
  // calls them.
  ProgressCallback on_progress() {
    return [this](double v, const std::string& m) { progress.emplace_back(v, m); };
  }
  LogCallback on_log() {
    return [this](const std::string& m) { log.push_back(m); };
  }
  std::vector<double> values() const {
    std::vector<double> out;
    for (const auto& [v, m] : progress) out.push_back(v);
    return out;
  }
};

struct SpeakerScript {
  std::vector<int> labels;  // one a segment; cycled when shorter
  int count = 2;
  std::string model_error;  // the voice model is damaged
  std::string error;        // the audio cannot be read
  std::vector<double> progress = {0.5, 1.0};
  std::function<void()> while_labelling;  // runs after the first progress report

  // What it was asked.
  std::vector<std::string> media;
  std::vector<int> tracks;
  std::vector<std::optional<int>> counts;
  std::vector<std::vector<TranscriptSegment>> segments;
};

class FakeSpeakerLabeler : public SpeakerLabeler {
 public:
  explicit FakeSpeakerLabeler(std::shared_ptr<SpeakerScript> script) : script_(std::move(script)) {}
  void set_cancel_check(std::function<bool()> cancelled) override { cancelled_ = std::move(cancelled); }
  SpeakerLabels label(const std::filesystem::path& media, int audio_track,
                      const std::vector<TranscriptSegment>& segments, std::optional<int> count,
                      const std::function<void(double)>& progress) override {
    script_->media.push_back(media.string());
    script_->tracks.push_back(audio_track);
    script_->counts.push_back(count);
    script_->segments.push_back(segments);
    // A damaged model wins over unreadable audio when both are scripted, and has its own exception
    // type so the two can be told apart.
    if (!script_->model_error.empty()) throw VoiceModelError("Model pengenal suara rusak.", script_->model_error);
    if (!script_->error.empty()) throw std::runtime_error(script_->error);
    for (size_t i = 0; i < script_->progress.size(); ++i) {
      progress(script_->progress[i]);
      // Runs between the first report and the cancel check, so a cancel raised here stops the
      // labelling in the same round. With an empty progress list neither the hook nor the check
      // runs.
      if (i == 0 && script_->while_labelling) script_->while_labelling();
      if (cancelled_ && cancelled_()) throw CancelledError();
    }
    SpeakerLabels out;
    // A requested count wins over the scripted one; the labels are not adjusted to it.
    out.count = count.value_or(script_->count);
    // Labels {0, 1} over five segments give 0, 1, 0, 1, 0. An empty list gives 0 throughout, which
    // also avoids a remainder by zero.
    for (size_t i = 0; i < segments.size(); ++i)
      out.labels.push_back(script_->labels.empty() ? 0 : script_->labels[i % script_->labels.size()]);
    return out;
  }

 private:
  std::shared_ptr<SpeakerScript> script_;
  std::function<bool()> cancelled_;
};

// Declared ahead because FakeRun calls it. The default for the speakers comes with the definition
// below, so FakeRun passes all three scripts.
inline Engines fake_engines(const std::shared_ptr<SpeechScript>& speech,
                            const std::shared_ptr<ExtractorScript>& extractor,
                            const std::shared_ptr<SpeakerScript>& speakers);

// What a run on the fakes needs: its folders, what it reported, its cancel flag, the scripts.
struct FakeRun {
  // The processor's callbacks point into this object's recorder, so the FakeRun must outlive it
  // and not be moved meanwhile.
  VideoTranscriptProcessor processor() {
    return VideoTranscriptProcessor(recorder.on_progress(), recorder.on_log(), cancel,
                                    fake_engines(speech, extractor, speakers));
  }

  TempDir input, output;
  Recorder recorder;
  // Shared with the processor, so a script's hook can cancel the run from inside.
  CancelFlagPtr cancel = std::make_shared<CancelFlag>();
  std::shared_ptr<SpeechScript> speech = std::make_shared<SpeechScript>();
  std::shared_ptr<ExtractorScript> extractor = std::make_shared<ExtractorScript>();
  std::shared_ptr<SpeakerScript> speakers = std::make_shared<SpeakerScript>();
};

inline Engines fake_engines(const std::shared_ptr<SpeechScript>& speech,
                            const std::shared_ptr<ExtractorScript>& extractor,
                            const std::shared_ptr<SpeakerScript>& speakers = std::make_shared<SpeakerScript>()) {
  Engines engines;
  // Each call makes a new engine on the same script, so recordings add up across engines. The
  // extractor below is a single object instead.
  engines.make_speech_engine = [speech] { return std::make_unique<FakeSpeechEngine>(speech); };
  engines.extractor = std::make_shared<FakeExtractor>(extractor);
  engines.make_speaker_labeler = [speakers] { return std::make_unique<FakeSpeakerLabeler>(speakers); };
  return engines;
}

}  // namespace serinota::testing_support
