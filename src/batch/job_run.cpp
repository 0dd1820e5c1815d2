#include "job_run.h"

#include <QCoreApplication>
#include <QString>
#include <QSysInfo>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/file.h"
#include "base/local_time.h"
#include "json_fields.h"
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
  void enter(RunStage stage) {
    if (!stages_.empty() && stages_.back().first == stage) return;
    close();
    stages_.emplace_back(stage, 0.0);
    since_ = Clock::now();
  }
  Json record() {
    close();
    Json out = Json::array();
    for (const auto& [stage, seconds] : stages_) out.push_back({{"stage", stage_name(stage)}, {"seconds", seconds}});
    return out;
  }

 private:
  void close() {
    if (!stages_.empty()) stages_.back().second = seconds_since(since_);
  }
  std::vector<std::pair<RunStage, double>> stages_;
  Clock::time_point since_;
};

}  // namespace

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

namespace {

Json files_of(const ProcessResult& done) {
  Json files = {{"docx", path_utf8(done.docx_path)}};
  if (done.srt_path) files["srt"] = path_utf8(*done.srt_path);
  if (done.raw_txt_path) files["raw_text"] = path_utf8(*done.raw_txt_path);
  return files;
}

// What a result says of a run that published its files.
void record_output(Json& record, const ProcessResult& done) {
  record["title"] = done.title;
  record["files"] = files_of(done);
  record["method"] = done.source_method;
  record["language"] = done.language;
  record["word_count"] = done.word_count;
  record["warnings"] = done.warnings;
}

// An earlier attempt of this job that ended while publishing (killed, a failed write) left the
// names it was writing. All of them there: the job is done, its files are taken over. Else the
// ones there are an incomplete set of this job's own, removed so that the run writes one whole
// set under the same names.
std::optional<Json> settle_earlier_attempt(const BatchFolder& folder, const BatchJob& job, const LogCallback& log) {
  const std::optional<Json> earlier = folder.read_result(job.index);
  if (!earlier || status_of_result(*earlier) == JobStatus::done) return std::nullopt;
  const Json* planned = json_fields::object(*earlier, "publishing");
  const Json* work = json_fields::object(*earlier, "job");
  if (!planned || !work || !same_work(job_to_json(job), *work)) return std::nullopt;
  const Json* files = json_fields::object(*planned, "files");
  if (!files || files->empty()) return std::nullopt;
  std::vector<std::filesystem::path> present;
  for (const auto& [kind, name] : files->items()) {
    std::error_code ec;
    if (name.is_string() && std::filesystem::is_regular_file(utf8_path(name.get<std::string>()), ec))
      present.push_back(utf8_path(name.get<std::string>()));
  }
  if (present.size() == files->size()) {
    Json adopted = *planned;
    log("Berkas percobaan sebelumnya sudah lengkap dan dipakai: " + json_fields::text(*files, "docx").value_or(""));
    return adopted;
  }
  for (const std::filesystem::path& part : present) {
    std::error_code ec;
    if (std::filesystem::remove(part, ec))
      log("Berkas yang tidak lengkap dari percobaan sebelumnya dihapus: " + path_utf8(part));
  }
  return std::nullopt;
}

}  // namespace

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

  Json result = {{"index", job.index},
                 {"status", status_code(JobStatus::running)},
                 {"job", job_to_json(job)},
                 {"line_number", job.line_number},
                 {"line", job.line},
                 {"host", QSysInfo::machineHostName().toStdString()},
                 {"pid", QCoreApplication::applicationPid()},
                 {"started", timestamp()},
                 {"log", "logs/" + path_utf8(folder.log_file(job.index).filename())}};
  log("Tugas " + std::to_string(job.index) + " dimulai: " + job.options.source_value);
  if (const std::optional<Json> adopted = settle_earlier_attempt(folder, job, log)) {
    for (const auto& [key, value] : adopted->items()) result[key] = value;
    result["status"] = status_code(JobStatus::done);
    result["finished"] = timestamp();
    result["seconds"] = seconds_since(start);
    folder.write_result(job.index, result);
    log("Tugas " + std::to_string(job.index) + " selesai: " + json_fields::text(result["files"], "docx").value_or(""));
    return JobOutcome::done;
  }
  folder.write_result(job.index, result);

  StageClock stages;
  RunStage current = RunStage::starting;
  const ProgressCallback progress = [&](double value, const std::string& message) {
    if (report.progress) report.progress(current, value, message);
  };
  if (!engines.extractor)
    engines.extractor =
        make_polite_extractor(make_yt_dlp_extractor(), folder.read_politeness(), default_slot_folder(), log);

  ProcessOptions options = job.options;
  if (options.ai_polish) {
    const char* key = std::getenv("OPENAI_API_KEY");
    options.openai_api_key = key ? key : "";
  }

  std::exception_ptr folder_failure;
  VideoTranscriptProcessor processor(progress, log, cancel, std::move(engines));
  processor.stage_callback = [&](RunStage stage) {
    current = stage;
    stages.enter(stage);
  };
  // Written ahead: a run killed while publishing leaves the names its rerun settles.
  processor.before_publishing = [&](const ProcessResult& planned) {
    Json names;
    record_output(names, planned);
    result["publishing"] = names;
    try {
      folder.write_result(job.index, result);
    } catch (const BatchFolderError&) {
      folder_failure = std::current_exception();
      throw;
    }
  };
  RunOutcome outcome;
  if (options.ai_polish && options.openai_api_key.empty()) {
    outcome.message = outcome.sentence = kMissingApiKey;
  } else {
    outcome = run_with_outcome(processor, options);
  }
  if (folder_failure) std::rethrow_exception(folder_failure);
  // A signal that ends the job can make the engines fail before the run sees its cancel flag.
  if (outcome.kind == RunOutcome::Kind::failed && cancel && cancel->is_set())
    outcome.kind = RunOutcome::Kind::cancelled;
  if (outcome.kind == RunOutcome::Kind::done) {
    const ProcessResult& done = *outcome.result;
    result.erase("publishing");
    result["status"] = status_code(JobStatus::done);
    record_output(result, done);
    result["road"] = road_code(outcome.road);
    log("Tugas " + std::to_string(job.index) + " selesai: " + path_utf8(done.docx_path));
  } else {
    const bool cancelled = outcome.kind == RunOutcome::Kind::cancelled;
    result["status"] = status_code(cancelled ? JobStatus::cancelled : JobStatus::failed);
    // The sentence for people; what the window shows below it (the engine's own words) is detail.
    result["error"] = cancelled ? std::string(kCancelledMessage) : outcome.sentence;
    if (!outcome.details.empty()) result["details"] = outcome.details;
    if (outcome.recovery_copy) result["recovery_copy"] = path_utf8(*outcome.recovery_copy);
    log("Tugas " + std::to_string(job.index) + (cancelled ? " dibatalkan." : " gagal: " + outcome.message));
    if (!cancelled && result.contains("details")) log("Rincian: " + result["details"].get<std::string>());
  }
  result["finished"] = timestamp();
  result["seconds"] = seconds_since(start);
  result["stages"] = stages.record();
  folder.write_result(job.index, result);
  return outcome.kind == RunOutcome::Kind::done        ? JobOutcome::done
         : outcome.kind == RunOutcome::Kind::cancelled ? JobOutcome::cancelled
                                                       : JobOutcome::failed;
}

}  // namespace serinota::batch
