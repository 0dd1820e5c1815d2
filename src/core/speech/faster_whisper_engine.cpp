#include <nlohmann/json.hpp>

#include <stdexcept>

#include "platform/child_process.h"
#include "platform/python_env.h"
#include "base/utf8_path.h"
#include "records.h"
#include "speech/host_answer.h"
#include "speech_engine.h"

namespace serinota {
namespace {

using nlohmann::json;

// A number field of an answer, when it is one.
std::optional<double> number_field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> text_field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// What a request is about, for the user's sentence when it fails.
struct RequestSubject {
  std::string model_name;
  std::string media_file;
};

// Paths go as their own bytes where the system's names are bytes: a name that is not UTF-8 is
// still a name the engine must open.
void put_path(json& request, const std::filesystem::path& media_path) {
#ifdef _WIN32
  request["path"] = path_utf8(media_path);
#else
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : media_path.native()) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  request["path_hex"] = hex;
#endif
}

// The host program: one request, one answer. A host that dies answers with its last stderr line;
// a host whose line cannot be read is ended, since it can no longer be trusted to answer; a host
// whose caller cancels is killed at once, whatever it is doing.
class Host {
 public:
  explicit Host(std::function<bool()> cancelled)
      : child_(platform::venv_program("python"), {"-u", path_utf8(platform::engine_host_script())}),
        cancelled_(std::move(cancelled)) {
    child_.set_environment("PYTHONIOENCODING", "utf-8");
    try {
      child_.start();
    } catch (const std::exception& error) {
      throw DetailedError(kEngineEnvironmentMessage, error.what());
    }
  }

  ~Host() {
    if (child_.running()) {
      try {
        child_.write_line(R"({"op":"exit"})");
        child_.close_input();
      } catch (...) {
      }
      child_.stop();
    }
  }

  bool alive() const { return !dead_ && child_.running(); }

  // Sends one request and waits for its answer, handing its events to `on_event`. A model fetch
  // may also be stopped through `fetch_cancelled` while it runs.
  json request(const json& message, const RequestSubject& subject = {},
               const std::function<void(const json&)>& on_event = {},
               const std::function<bool()>& fetch_cancelled = {}) {
    if (dead_) throw std::runtime_error(death_message_);
    child_.write_line(message.dump());
    bool fetching = false;
    const auto give_up = [&] {
      return (cancelled_ && cancelled_()) || (fetching && fetch_cancelled && fetch_cancelled());
    };
    while (std::optional<std::string> line = child_.read_line(give_up)) {
      HostAnswer answer = parse_host_answer(*line);
      switch (answer.kind) {
        case HostAnswer::Kind::answer:
          return std::move(answer.fields);
        case HostAnswer::Kind::event: {
          const std::string name = answer.fields.value("event", "");
          if (name == "fetch_start") fetching = true;
          if (name == "fetch_done") fetching = false;
          if (on_event) on_event(answer.fields);
          continue;
        }
        case HostAnswer::Kind::engine_error: {
          const std::string sentence = engine_error_message(answer, subject.model_name, subject.media_file);
          if (sentence == answer.message) throw std::runtime_error(answer.message);
          throw DetailedError(sentence, answer.message);
        }
        case HostAnswer::Kind::protocol_error:
          dead_ = true;
          death_message_ = "Mesin transkripsi memberi jawaban yang tidak dapat dibaca.";
          child_.stop();
          throw DetailedError(death_message_, answer.message + ": " + line->substr(0, 300));
      }
    }
    dead_ = true;
    if (give_up()) {
      child_.kill();
      death_message_ = kCancelledMessage;
      throw CancelledError();
    }
    const platform::ChildProcess::Ending ending = child_.wait();
    death_message_ = child_.last_error_line();
    if (death_message_.empty())
      death_message_ = ending.kind == platform::ChildProcess::Ending::Kind::exited
                           ? "Mesin transkripsi berhenti tiba-tiba (kode " + std::to_string(ending.code) + ")."
                           : std::string("Mesin transkripsi berhenti tiba-tiba.");
    throw std::runtime_error(death_message_);
  }

 private:
  platform::ChildProcess child_;
  std::function<bool()> cancelled_;
  bool dead_ = false;
  std::string death_message_;
};

// A fetch event as the load's observer hears it; events this adapter does not know are dropped
// (the answer still comes).
void report_fetch(const json& event, const LoadObserver& observer) {
  const std::string name = event.value("event", "");
  ModelFetch fetch;
  fetch.total_bytes = static_cast<long long>(number_field(event, "total").value_or(0));
  fetch.done_bytes = static_cast<long long>(number_field(event, "done").value_or(0));
  if (name == "fetch_start") fetch.stage = ModelFetch::Stage::started;
  else if (name == "fetch_progress") fetch.stage = ModelFetch::Stage::progress;
  else if (name == "fetch_done") fetch.stage = ModelFetch::Stage::finished;
  else return;
  if (observer.on_fetch) observer.on_fetch(fetch);
}

class FasterWhisperModel : public SpeechModel {
 public:
  explicit FasterWhisperModel(std::shared_ptr<Host> host) : host_(std::move(host)) {}
  ~FasterWhisperModel() override {
    try {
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
    if (settings.language) options["language"] = *settings.language;
    json request = {{"op", "transcribe"}, {"settings", options}};
    put_path(request, media_path);
    const std::string shown = path_for_display(media_path.filename());
    const json answer = host_->request(request, {"", shown}, [&](const json& event) {
      if (event.value("event", "") != "prepare" || !on_prepare) return;
      if (const auto done = number_field(event, "done")) on_prepare(*done);
    });
    MediaInfo info;
    info.duration = number_field(answer, "duration");
    info.language = text_field(answer, "language");
    return info;
  }

  std::optional<EngineSegment> next_segment() override {
    const json answer = host_->request({{"op", "next"}});
    const auto segment = answer.find("segment");
    if (segment == answer.end() || segment->is_null()) return std::nullopt;
    if (!segment->is_object()) throw std::runtime_error("Mesin transkripsi memberi jawaban yang tidak dapat dibaca.");
    EngineSegment out;
    out.start = number_field(*segment, "start").value_or(0.0);
    out.end = number_field(*segment, "end").value_or(0.0);
    out.text = text_field(*segment, "text");
    return out;
  }

 private:
  std::shared_ptr<Host> host_;
};

class FasterWhisperEngine : public SpeechEngine {
 public:
  int get_cuda_device_count() override {
    return static_cast<int>(number_field(host().request({{"op", "cuda_device_count"}}), "count").value_or(0));
  }

  std::optional<double> check_media(const std::filesystem::path& media_path) override {
    json request = {{"op", "check_media"}};
    put_path(request, media_path);
    return number_field(host().request(request, {"", path_for_display(media_path.filename())}), "duration");
  }

  void set_cancel_check(std::function<bool()> cancelled) override { cancelled_ = std::move(cancelled); }

  std::unique_ptr<SpeechModel> load_model(const std::string& model_name, const std::string& device,
                                          const std::string& compute_type, const LoadObserver& observer) override {
    Host& h = host();
    try {
      h.request({{"op", "load"}, {"model", model_name}, {"device", device}, {"compute_type", compute_type}},
                {model_name, ""}, [&](const json& event) { report_fetch(event, observer); }, observer.cancelled);
    } catch (...) {
      if (!h.alive()) host_.reset();  // a crashed host (a CUDA abort) is replaced for the next try
      throw;
    }
    return std::make_unique<FasterWhisperModel>(host_);
  }

  void set_random_seed(int seed) override { host().request({{"op", "set_random_seed"}, {"seed", seed}}); }

 private:
  Host& host() {
    if (!host_ || !host_->alive()) host_ = std::make_shared<Host>(cancelled_);
    return *host_;
  }
  std::function<bool()> cancelled_;
  std::shared_ptr<Host> host_;
};

}  // namespace

std::unique_ptr<SpeechEngine> make_faster_whisper_engine() { return std::make_unique<FasterWhisperEngine>(); }

}  // namespace serinota
