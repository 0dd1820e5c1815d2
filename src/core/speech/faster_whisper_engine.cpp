#include <nlohmann/json.hpp>

#include <stdexcept>

#include "platform/child_process.h"
#include "platform/python_env.h"
#include "speech/speech_engine.h"

namespace serinota {
namespace {

using nlohmann::json;

// The host program: one request, one answer. A host that dies answers with its last stderr line.
class Host {
 public:
  Host() : child_(platform::venv_program("python"), {"-u", platform::engine_host_script().string()}) {
    child_.set_environment("PYTHONIOENCODING", "utf-8");
    child_.start();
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

  json request(const json& message) {
    if (dead_) throw std::runtime_error(death_message_);
    child_.write_line(message.dump());
    while (std::optional<std::string> line = child_.read_line()) {
      json answer = json::parse(*line, nullptr, /*allow_exceptions=*/false);
      if (answer.is_discarded() || !answer.is_object()) continue;  // not ours
      if (!answer.value("ok", false)) throw std::runtime_error(answer.value("error", std::string("Galat mesin transkripsi.")));
      return answer;
    }
    dead_ = true;
    const int status = child_.wait();
    death_message_ = child_.last_error_line();
    if (death_message_.empty())
      death_message_ = "Mesin transkripsi berhenti tiba-tiba (kode " + std::to_string(status) + ").";
    throw std::runtime_error(death_message_);
  }

 private:
  platform::ChildProcess child_;
  bool dead_ = false;
  std::string death_message_;
};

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

  MediaInfo transcribe(const std::string& media_path, const TranscriptionSettings& settings) override {
    json options = {{"beam_size", settings.beam_size},
                    {"vad_filter", settings.vad_filter},
                    {"condition_on_previous_text", settings.condition_on_previous_text},
                    {"word_timestamps", settings.word_timestamps},
                    {"task", settings.task}};
    if (settings.language) options["language"] = *settings.language;
    const json answer = host_->request({{"op", "transcribe"}, {"path", media_path}, {"settings", options}});
    MediaInfo info;
    if (answer.contains("duration") && answer["duration"].is_number()) info.duration = answer["duration"].get<double>();
    if (answer.contains("language") && answer["language"].is_string()) info.language = answer["language"].get<std::string>();
    return info;
  }

  std::optional<EngineSegment> next_segment() override {
    const json answer = host_->request({{"op", "next"}});
    const json& segment = answer["segment"];
    if (segment.is_null()) return std::nullopt;
    EngineSegment out;
    out.start = segment.value("start", 0.0);
    out.end = segment.value("end", 0.0);
    if (segment.contains("text") && segment["text"].is_string()) out.text = segment["text"].get<std::string>();
    return out;
  }

 private:
  std::shared_ptr<Host> host_;
};

class FasterWhisperEngine : public SpeechEngine {
 public:
  int get_cuda_device_count() override { return host().request({{"op", "cuda_device_count"}}).value("count", 0); }

  std::unique_ptr<SpeechModel> load_model(const std::string& model_name, const std::string& device,
                                          const std::string& compute_type) override {
    Host& h = host();
    try {
      h.request({{"op", "load"}, {"model", model_name}, {"device", device}, {"compute_type", compute_type}});
    } catch (...) {
      if (!h.alive()) host_.reset();  // a crashed host (a CUDA abort) is replaced for the next try
      throw;
    }
    return std::make_unique<FasterWhisperModel>(host_);
  }

  void set_random_seed(int seed) override { host().request({{"op", "set_random_seed"}, {"seed", seed}}); }

 private:
  Host& host() {
    if (!host_ || !host_->alive()) host_ = std::make_shared<Host>();
    return *host_;
  }
  std::shared_ptr<Host> host_;
};

}  // namespace

std::unique_ptr<SpeechEngine> make_faster_whisper_engine() { return std::make_unique<FasterWhisperEngine>(); }

}  // namespace serinota
