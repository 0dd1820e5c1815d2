#include "job_run.h"

#include <QString>
#include <QSysInfo>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/file.h"
#include "base/local_time.h"
#include "polite_extractor.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

std::string timestamp() { return local_now_text("%Y-%m-%dT%H:%M:%S"); }

double seconds_since(Clock::time_point start) {
  return std::round(std::chrono::duration<double>(Clock::now() - start).count() * 100.0) / 100.0;
}

// The stages a run went through and how long each took.
class StageClock {
 public:
  void enter(const std::string& stage) {
    if (!stages_.empty() && stages_.back().first == stage) return;
    close();
    stages_.emplace_back(stage, 0.0);
    since_ = Clock::now();
  }
  Json record() {
    close();
    Json out = Json::array();
    for (const auto& [stage, seconds] : stages_) out.push_back({{"stage", stage}, {"seconds", seconds}});
    return out;
  }

 private:
  void close() {
    if (!stages_.empty()) stages_.back().second = seconds_since(since_);
  }
  std::vector<std::pair<std::string, double>> stages_;
  Clock::time_point since_;
};

}  // namespace

std::string stage_of(const std::string& message) {
  const size_t dots = message.find("...");
  std::string stage = dots == std::string::npos ? message : message.substr(0, dots);
  while (!stage.empty() && (stage.back() == '.' || stage.back() == ' ')) stage.pop_back();
  return stage;
}

int exit_code_of(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::done:
      return 0;
    case JobOutcome::failed:
      return 1;
    case JobOutcome::cancelled:
      return 3;
  }
  return 1;
}

JobOutcome run_job(const BatchFolder& folder, const BatchJob& job, const CancelFlagPtr& cancel, const JobReport& report,
                   Engines engines) {
  const Clock::time_point start = Clock::now();
  std::filesystem::create_directories(folder.log_file(job.index).parent_path());
  // A log that cannot be written does not stop the job: the lines still reach the report.
  std::error_code log_error;
  files::File log_file = files::File::open(folder.log_file(job.index), files::FileMode::append, log_error);
  std::mutex log_mutex;
  const LogCallback log = [&](const std::string& line) {
    if (log_file.is_open()) {
      const std::lock_guard<std::mutex> lock(log_mutex);
      (void)log_file.write(timestamp() + "  " + line + "\n");
    }
    if (report.log) report.log(line);
  };

  Json result = {{"index", job.index},      {"status", kRunning},
                 {"job", job_to_json(job)}, {"line_number", job.line_number},
                 {"line", job.line},        {"host", QSysInfo::machineHostName().toStdString()},
                 {"started", timestamp()},  {"log", "logs/" + path_utf8(folder.log_file(job.index).filename())}};
  folder.write_result(job.index, result);
  log("Tugas " + std::to_string(job.index) + " dimulai: " + job.options.source_value);

  StageClock stages;
  const ProgressCallback progress = [&](double value, const std::string& message) {
    stages.enter(stage_of(message));
    if (report.progress) report.progress(value, message);
  };
  if (!engines.extractor)
    engines.extractor =
        make_polite_extractor(make_yt_dlp_extractor(), folder.read_politeness(), default_slot_folder(), log);

  ProcessOptions options = job.options;
  if (options.ai_polish) {
    const char* key = std::getenv("OPENAI_API_KEY");
    options.openai_api_key = key ? key : "";
  }

  JobOutcome outcome = JobOutcome::failed;
  try {
    if (options.ai_polish && options.openai_api_key.empty()) throw std::runtime_error(kMissingApiKey);
    VideoTranscriptProcessor processor(progress, log, cancel, std::move(engines));
    const ProcessResult done = processor.process(options);
    Json files = {{"docx", path_utf8(done.docx_path)}};
    if (done.srt_path) files["srt"] = path_utf8(*done.srt_path);
    if (done.raw_txt_path) files["raw_text"] = path_utf8(*done.raw_txt_path);
    result["status"] = kDone;
    result["title"] = done.title;
    result["files"] = files;
    result["method"] = done.source_method;
    result["language"] = done.language;
    result["word_count"] = done.word_count;
    result["warnings"] = done.warnings;
    outcome = JobOutcome::done;
    log("Tugas " + std::to_string(job.index) + " selesai: " + path_utf8(done.docx_path));
  } catch (const std::exception& error) {
    // A signal that ends the job can make the engines fail before the run sees its cancel flag.
    const bool cancelled = dynamic_cast<const CancelledError*>(&error) || (cancel && cancel->is_set());
    outcome = cancelled ? JobOutcome::cancelled : JobOutcome::failed;
    result["status"] = cancelled ? kCancelled : kFailed;
    // The sentence for people; what the window shows below it (the engine's own words) is detail.
    const std::string message = error.what();
    const size_t paragraph = message.find("\n\n");
    result["error"] = cancelled ? std::string(kCancelledMessage) : message.substr(0, paragraph);
    const auto* detailed = dynamic_cast<const DetailedError*>(&error);
    if (detailed && !detailed->details().empty())
      result["details"] = detailed->details();
    else if (paragraph != std::string::npos)
      result["details"] = message.substr(paragraph + 2);
    log("Tugas " + std::to_string(job.index) + (cancelled ? " dibatalkan." : " gagal: " + std::string(error.what())));
    if (!cancelled && result.contains("details")) log("Rincian: " + result["details"].get<std::string>());
  }
  result["finished"] = timestamp();
  result["seconds"] = seconds_since(start);
  result["stages"] = stages.record();
  folder.write_result(job.index, result);
  return outcome;
}

}  // namespace serinota::batch
