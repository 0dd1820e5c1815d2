#include "job_run.h"

#include <QCoreApplication>
#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "base/file.h"
#include "exit_codes.h"
#include "name_reservations.h"
#include "polite_extractor.h"

namespace serinota::batch {
namespace {

using Clock = std::chrono::steady_clock;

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
  std::vector<std::pair<RunStage, double>> record() {
    close();
    return stages_;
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
    case JobOutcome::taken_over:
      return exit_codes::kDone;
    case JobOutcome::failed:
      return exit_codes::kFailed;
    case JobOutcome::cancelled:
      return exit_codes::kCancelled;
  }
  return exit_codes::kFailed;
}

namespace {

// An earlier attempt of this job that ended while publishing (killed, a failed write) left the
// names it was writing. All of them there: the job is done, its files are taken over. Else the
// ones there are an incomplete set of this job's own, removed so that the run writes one whole
// set under the same names. True when `result` is now the job's ending.
bool settle_earlier_attempt(JobResult& result, const std::optional<JobResult>& earlier, const BatchFolder& folder,
                            const BatchJob& job, const LogCallback& log) {
  if (!earlier || earlier->status() == JobStatus::done || !earlier->of_work(job)) return false;
  const std::vector<std::filesystem::path> files = earlier->publishing_files();
  if (files.empty()) return false;
  std::vector<std::filesystem::path> present;
  for (const std::filesystem::path& file : files) {
    // A name another job reserved holds that job's file: neither taken over nor removed here.
    if (const std::optional<int> owner = name_owner(folder, file); owner && *owner != job.index) continue;
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) present.push_back(file);
  }
  if (present.size() == files.size()) {
    result = *earlier;
    result.take_over_publishing();
    log("Berkas percobaan sebelumnya sudah lengkap dan dipakai: " + result.detail());
    return true;
  }
  for (const std::filesystem::path& part : present) {
    std::error_code ec;
    if (std::filesystem::remove(part, ec))
      log("Berkas yang tidak lengkap dari percobaan sebelumnya dihapus: " + path_utf8(part));
  }
  return false;
}

// The copy of its transcript that an earlier failed attempt left, once this attempt has the
// document: kept only while no result names a document. A name the copy no longer has (the user
// moved it, or its name holds another file) is left alone.
void remove_earlier_recovery_copy(const std::optional<JobResult>& earlier, const LogCallback& log) {
  const std::optional<std::filesystem::path> copy = earlier ? earlier->recovery_copy() : std::nullopt;
  if (!copy || !path_utf8(copy->filename()).ends_with(RECOVERY_COPY_SUFFIX)) return;
  std::error_code ec;
  if (std::filesystem::is_regular_file(*copy, ec) && std::filesystem::remove(*copy, ec))
    log("Cadangan dari percobaan sebelumnya dihapus: " + path_utf8(*copy));
}

// The job's log file, with the report's log beside it. A log that cannot be written does not stop
// the job: the lines still reach the report.
class JobLog {
 public:
  JobLog(const BatchFolder& folder, int index, LogCallback also) : also_(std::move(also)) {
    std::error_code error;
    std::filesystem::create_directories(folder.log_file(index).parent_path(), error);
    file_ = files::File::open(folder.log_file(index), files::FileMode::append, error);
  }
  LogCallback callback() {
    return [this](const std::string& line) {
      if (file_.is_open()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        (void)file_.write(job_log_line(line));
      }
      if (also_) also_(line);
    };
  }

 private:
  LogCallback also_;
  files::File file_;
  std::mutex mutex_;
};

// The run's ending in the result and the log.
void record_ending(JobResult& result, const RunOutcome& outcome, int index, const LogCallback& log) {
  const std::string job = "Tugas " + std::to_string(index);
  if (outcome.kind == RunOutcome::Kind::done) {
    result.set_done(*outcome.result, outcome.road);
    log(job + " selesai: " + path_utf8(outcome.result->docx_path));
    return;
  }
  const bool cancelled = outcome.kind == RunOutcome::Kind::cancelled;
  // The sentence for people; what the window shows below it (the engine's own words) is detail.
  result.set_ended(cancelled ? JobStatus::cancelled : JobStatus::failed,
                   cancelled ? std::string(kCancelledMessage) : outcome.sentence, outcome.details);
  if (outcome.recovery_copy) result.set_recovery_copy(*outcome.recovery_copy);
  log(job + (cancelled ? " dibatalkan." : " gagal: " + outcome.message));
  if (!cancelled && !outcome.details.empty()) log("Rincian: " + outcome.details);
}

JobOutcome outcome_of(RunOutcome::Kind kind) {
  switch (kind) {
    case RunOutcome::Kind::done:
      return JobOutcome::done;
    case RunOutcome::Kind::cancelled:
      return JobOutcome::cancelled;
    case RunOutcome::Kind::failed:
      break;
  }
  return JobOutcome::failed;
}

// Another runner holds the job now: this process publishes nothing more of it.
class ClaimLost : public std::runtime_error {
 public:
  explicit ClaimLost(const std::string& holder) : std::runtime_error(holder) {}
};

// The fence before each step that others see.
void check_claim(const ClaimCheck& taken_by) {
  if (!taken_by) return;
  if (const std::optional<std::string> holder = taken_by()) throw ClaimLost(*holder);
}

// Files this attempt wrote that the job's result on disk, now another runner's, does not name:
// written after that runner settled this attempt's files, nobody else would ever remove them.
void remove_unnamed(const BatchFolder& folder, const BatchJob& job, const std::vector<std::filesystem::path>& written,
                    const LogCallback& log) {
  const std::optional<JobResult> now = folder.read_result(job.index);
  const std::vector<std::filesystem::path> named = now ? now->named_files() : std::vector<std::filesystem::path>();
  for (const std::filesystem::path& file : written) {
    if (std::find(named.begin(), named.end(), file) != named.end()) continue;
    std::error_code ec;
    if (std::filesystem::remove(file, ec))
      log("Berkas yang ditulis setelah tugas diambil alih dihapus: " + path_utf8(file));
  }
}

// The processor's run of the job, its stages timed and its planned files written ahead into
// `result`. Throws ClaimLost once another runner holds the job, with what it wrote in `written`.
RunOutcome run_processor(const BatchFolder& folder, const BatchJob& job, const CancelFlagPtr& cancel,
                         const JobReport& report, Engines engines, const LogCallback& log, JobResult& result,
                         StageClock& stages, const ClaimCheck& taken_by, std::vector<std::filesystem::path>& written) {
  const ProcessOptions options = run_options(job);
  if (lacks_api_key(options)) {
    RunOutcome missing;
    missing.message = missing.sentence = kMissingApiKey;
    return missing;
  }
  RunStage current = RunStage::starting;
  const ProgressCallback progress = [&](double value, const std::string& message) {
    if (report.progress) report.progress(current, value, message);
  };
  if (!engines.extractor)
    engines.extractor =
        make_polite_extractor(make_yt_dlp_extractor(), folder.read_politeness(), default_slot_folder(), log);
  std::exception_ptr folder_failure;
  std::exception_ptr lost;
  // A CancelledError ends the run as a cancel would: no recovery copy beside another runner's files.
  const auto fence = [&] {
    try {
      check_claim(taken_by);
    } catch (const ClaimLost&) {
      lost = std::current_exception();
      throw CancelledError("diambil alih");
    }
  };
  VideoTranscriptProcessor processor(progress, log, cancel, std::move(engines));
  processor.stage_callback = [&](RunStage stage) {
    current = stage;
    stages.enter(stage);
  };
  // Written ahead: a run killed while publishing leaves the names its rerun settles.
  processor.before_publishing = [&](const ProcessResult& planned) {
    fence();
    result.note_publishing(planned);
    try {
      folder.write_result(job.index, result);
    } catch (const BatchFolderError&) {
      folder_failure = std::current_exception();
      throw;
    }
  };
  processor.name_usable = [&](const std::filesystem::path& file) {
    try {
      return reserve_name(folder, file, job.index);
    } catch (const BatchFolderError&) {
      folder_failure = std::current_exception();
      throw;
    }
  };
  processor.before_writing = [&](const std::filesystem::path&) { fence(); };
  processor.file_written = [&](const std::filesystem::path& file) { written.push_back(file); };
  RunOutcome outcome = run_with_outcome(processor, options);
  if (folder_failure) std::rethrow_exception(folder_failure);
  if (lost) std::rethrow_exception(lost);
  // A signal that ends the job can make the engines fail before the run sees its cancel flag.
  if (outcome.kind == RunOutcome::Kind::failed && cancel && cancel->is_set())
    outcome.kind = RunOutcome::Kind::cancelled;
  return outcome;
}

}  // namespace

ProcessOptions run_options(const BatchJob& job) {
  ProcessOptions options = job.options;
  options.extractor_update_advice = kBatchExtractorAdvice;
  if (options.ai_polish) {
    const char* key = std::getenv("OPENAI_API_KEY");
    options.openai_api_key = key ? key : "";
  }
  return options;
}

JobOutcome run_job(const BatchFolder& folder, const BatchJob& job, const CancelFlagPtr& cancel, const JobReport& report,
                   Engines engines, const ClaimCheck& taken_by) {
  const Clock::time_point start = Clock::now();
  JobLog job_log(folder, job.index, report.log);
  const LogCallback log = job_log.callback();
  JobResult result =
      JobResult::begun(job, QSysInfo::machineHostName().toStdString(), QCoreApplication::applicationPid(),
                       "logs/" + path_utf8(folder.log_file(job.index).filename()));
  const std::string name = "Tugas " + std::to_string(job.index);
  log(name + " dimulai: " + job.options.source_value);
  const std::optional<JobResult> earlier = folder.read_result(job.index);
  std::vector<std::filesystem::path> written;
  try {
    if (settle_earlier_attempt(result, earlier, folder, job, log)) {
      result.set_times(seconds_since(start), {});
      check_claim(taken_by);
      folder.write_result(job.index, result);
      log(name + " selesai: " + result.detail());
      remove_earlier_recovery_copy(earlier, log);
      return JobOutcome::done;
    }
    check_claim(taken_by);
    folder.write_result(job.index, result);

    StageClock stages;
    const RunOutcome outcome =
        run_processor(folder, job, cancel, report, std::move(engines), log, result, stages, taken_by, written);
    check_claim(taken_by);
    record_ending(result, outcome, job.index, log);
    result.set_times(seconds_since(start), stages.record());
    folder.write_result(job.index, result);
    if (outcome.kind == RunOutcome::Kind::done) remove_earlier_recovery_copy(earlier, log);
    return outcome_of(outcome.kind);
  } catch (const ClaimLost& lost) {
    log(name + " diambil alih oleh " + std::string(lost.what()) + "; hasil proses ini dibuang.");
    remove_unnamed(folder, job, written, log);
    return JobOutcome::taken_over;
  }
}

}  // namespace serinota::batch
