// What a worker process tells its dispatcher, one JSON object per line on its standard output:
// its progress, that it holds its job's claim, that another runner holds the job (or took it over
// meanwhile), that another runner finished it meanwhile, that its job's line left the list, or
// how its job ended.
#pragma once

#include <string>

#include "exit_codes.h"
#include "job_status.h"
#include "run_stage.h"

namespace serinota::batch {

// A worker's exit code when the batch folder cannot be written; its last error line says why.
inline constexpr int kFolderFailureCode = exit_codes::kUnusable;

struct WorkerLine {
  enum class Kind { progress, claimed, elsewhere, done_before, removed, outcome, broken };
  Kind kind = Kind::broken;
  double value = 0;                      // progress
  RunStage stage = RunStage::starting;   // progress
  JobStatus status = JobStatus::failed;  // outcome: done, failed or cancelled
  std::string text;                      // the progress message, who holds the job, or the outcome's detail
};

// Every line is one of the kinds; anything else is "broken".
WorkerLine read_worker_line(const std::string& line);

std::string progress_line(RunStage stage, double value, const std::string& message);
std::string claimed_line();
std::string elsewhere_line(const std::string& holder);
std::string done_before_line();
std::string removed_line();
// `status` is done, failed or cancelled; `detail` what the summary shows beside it.
std::string outcome_line(JobStatus status, const std::string& detail);

}  // namespace serinota::batch
