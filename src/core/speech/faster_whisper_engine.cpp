/*
 * Adapts a separate engine host process to the SpeechEngine and SpeechModel interfaces: each call
 * becomes a JSON request, and the answer is read back field by field with defaults for what is
 * absent. The engine starts the host on first need and replaces it once it has died, while each
 * model shares ownership of the host it was loaded in. A model is therefore tied to that one
 * process. Transcription is a pull: `transcribe` opens the medium and returns its facts, then
 * `next_segment` fetches one segment per request.
 */
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "base/utf8_path.h"
#include "json_fields.h"
#include "platform/host_channel.h"
#include "platform/python_env.h"
#include "records.h"
#include "speech/engine_errors.h"
#include "speech/gpu_library_folder.h"
#include "speech_engine.h"

namespace serinota {
namespace {

using nlohmann::json;
using platform::HostAnswer;

// What a request is about, for the user's sentence when it fails.
struct RequestSubject {
  std::string model_name;
  std::string media_file;
};

// The engine host: one request, one answer, on the channel both hosts speak. A host that dies
// answers with its last stderr line; a host whose caller cancels is killed at once, whatever it
// is doing.
class Host {
 public:
  // The cancel check and the GPU library environment are fixed when the host is made; a later
  // change to either reaches only the next host.
  explicit Host(std::function<bool()> cancelled)
      : channel_(platform::engine_host_script(),
                 {engine_environment_message(), "Mesin transkripsi memberi jawaban yang tidak dapat dibaca.",
                  "Mesin transkripsi berhenti tiba-tiba"},
                 std::move(cancelled), gpu_library_environment()) {}

  bool alive() const { return channel_.alive(); }

  // Sends one request and returns its answer, handing its events to `on_event`. A model fetch
  // may also be stopped through `fetch_cancelled` while it runs.
  json request(const json& message, const RequestSubject& subject = {},
               const std::function<void(const json&)>& on_event = {},
               const std::function<bool()>& fetch_cancelled = {}) {
    // Tracks whether a fetch is under way, from the host's own start and done events.
    // `fetch_cancelled` counts only between the two, so it cannot stop the loading that follows a
    // fetch.
    bool fetching = false;
    HostAnswer answer = channel_.request(
        message,
        [&](const json& event) {
          const std::string name = json_fields::text(event, "event").value_or("");
          if (name == "fetch_start") fetching = true;
          if (name == "fetch_done") fetching = false;
          if (on_event) on_event(event);
        },
        [&] { return fetching && fetch_cancelled && fetch_cancelled(); });
    if (answer.kind == HostAnswer::Kind::answer) return std::move(answer.fields);
    const std::string sentence = engine_error_message(answer, subject.model_name, subject.media_file);
    // An unchanged sentence means there is no friendlier wording; a plain error then avoids
    // showing the same text twice, as message and as details.
    if (sentence == answer.message) throw std::runtime_error(answer.message);
    throw DetailedError(sentence, answer.message);
  }

 private:
  platform::HostChannel channel_;
};

// A fetch event as the load's observer hears it; events this adapter does not know are dropped
// (the answer still comes).
void report_fetch(const json& event, const LoadObserver& observer) {
  const std::string name = json_fields::text(event, "event").value_or("");
  ModelFetch fetch;
  // Absent counts become 0, which the observer has to read as an unknown total.
  fetch.total_bytes = static_cast<long long>(json_fields::number(event, "total").value_or(0));
  fetch.done_bytes = static_cast<long long>(json_fields::number(event, "done").value_or(0));
  if (name == "fetch_start")
    fetch.stage = ModelFetch::Stage::started;
  else if (name == "fetch_progress")
    fetch.stage = ModelFetch::Stage::progress;
  else if (name == "fetch_done")
    fetch.stage = ModelFetch::Stage::finished;
  else
    return;
  if (observer.on_fetch) observer.on_fetch(fetch);
}

class FasterWhisperModel : public SpeechModel {
 public:
  explicit FasterWhisperModel(std::shared_ptr<Host> host) : host_(std::move(host)) {}
  ~FasterWhisperModel() override {
    try {
      // A dead host has nothing to release, and the request is skipped. Nothing may escape from
      // here, since an exception leaving a destructor ends the program.
      if (host_->alive()) host_->request({{"op", "release"}});
    } catch (...) {
      // Releasing never fails the run; the host ends with the engine anyway.
    }
  }

  MediaInfo transcribe(const std::filesystem::path& media_path, const TranscriptionSettings& settings,
                       const std::function<void(double)>& on_prepare) override {
    json options = {{"beam_size", settings.beam_size},
                    {"vad_filter", settings.vad_filter},
                    {"condition_on_previous_text", settings.condition_on_previous_text},
                    {"word_timestamps", settings.word_timestamps},
                    {"task", settings.task}};
    // The field is left out when no language was chosen, rather than sent empty.
    if (settings.language) options["language"] = *settings.language;
    // Only a mode other than "accurate" is sent.
    if (settings.mode != "accurate") options["mode"] = settings.mode;
    json request = {{"op", "transcribe"}, {"settings", options}};
    platform::put_media_path(request, media_path);
    const std::string shown = path_for_display(media_path.filename());
    // The file name travels along only for the error sentence; the full path is already in the
    // request.
    const json answer = host_->request(request, {"", shown}, [&](const json& event) {
      if (json_fields::text(event, "event") != "prepare" || !on_prepare) return;
      if (const auto done = json_fields::number(event, "done")) on_prepare(*done);
    });
    MediaInfo info;
    info.duration = json_fields::number(answer, "duration");
    info.language = json_fields::text(answer, "language");
    info.announced = json_fields::number(answer, "announced");
    // Without track fields both numbers are 1, so the caller does not announce a choice among
    // several tracks.
    info.audio_track = static_cast<int>(json_fields::number(answer, "track").value_or(1));
    info.audio_tracks = static_cast<int>(json_fields::number(answer, "tracks").value_or(1));
    return info;
  }

  // An absent or null segment marks the end of the transcript, while anything else that is not an
  // object is an error. A missing text stays unset, which the caller treats like a blank segment.
  std::optional<EngineSegment> next_segment() override {
    const json answer = host_->request({{"op", "next"}});
    const json* segment = json_fields::field(answer, "segment");
    if (!segment || segment->is_null()) return std::nullopt;
    if (!segment->is_object()) throw std::runtime_error("Mesin transkripsi memberi jawaban yang tidak dapat dibaca.");
    EngineSegment out;
    out.start = json_fields::number(*segment, "start").value_or(0.0);
    out.end = json_fields::number(*segment, "end").value_or(0.0);
    out.text = json_fields::text(*segment, "text");
    return out;
  }

 private:
  std::shared_ptr<Host> host_;
};

class FasterWhisperEngine : public SpeechEngine {
 public:
  // Also stores the missing libraries from the same answer, so `missing_cuda_libraries` is empty
  // until this has run and costs no request of its own.
  int get_cuda_device_count() override {
    const json answer = host().request({{"op", "cuda_device_count"}});
    missing_libraries_ = json_fields::text(answer, "missing").value_or("");
    return static_cast<int>(json_fields::number(answer, "count").value_or(0));
  }

  std::string missing_cuda_libraries() override { return missing_libraries_; }

  std::optional<double> check_media(const std::filesystem::path& media_path) override {
    json request = {{"op", "check_media"}};
    platform::put_media_path(request, media_path);
    return json_fields::number(host().request(request, {"", path_for_display(media_path.filename())}), "duration");
  }

  // Only stored; a host that is already running keeps the check it was started with, so call this
  // before any request.
  void set_cancel_check(std::function<bool()> cancelled) override { cancelled_ = std::move(cancelled); }

  std::unique_ptr<SpeechModel> load_model(const std::string& model_name, const std::string& device,
                                          const std::string& compute_type, const LoadObserver& observer) override {
    Host& h = host();
    try {
      h.request(
          {{"op", "load"}, {"model", model_name}, {"device", device}, {"compute_type", compute_type}}, {model_name, ""},
          [&](const json& event) { report_fetch(event, observer); }, observer.cancelled);
    } catch (...) {
      // `h` may dangle after the reset and must not be used past this point. A host that is still
      // alive is kept, and the next load goes to the same process.
      if (!h.alive()) host_.reset();  // a crashed host (a CUDA abort) is replaced for the next try
      throw;
    }
    // The shared pointer keeps the process channel alive for the model even if the engine later
    // moves on to another host.
    return std::make_unique<FasterWhisperModel>(host_);
  }

  void set_random_seed(int seed) override { host().request({{"op", "set_random_seed"}, {"seed", seed}}); }

 private:
  Host& host() {
    // A new host starts with no model loaded, and models from the old one keep pointing at the
    // dead process.
    if (!host_ || !host_->alive()) host_ = std::make_shared<Host>(cancelled_);
    return *host_;
  }
  std::function<bool()> cancelled_;
  std::shared_ptr<Host> host_;
  std::string missing_libraries_;
};

}  // namespace

std::unique_ptr<SpeechEngine> make_faster_whisper_engine() { return std::make_unique<FasterWhisperEngine>(); }

}  // namespace serinota
