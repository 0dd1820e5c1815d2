// What a worker process tells its dispatcher, one JSON object per line on its standard output:
// its progress, that it holds its job's claim, that another runner holds the job, or that
// another runner finished it meanwhile.
#pragma once

#include <string>

#include "run_stage.h"

namespace serinota::batch {

// A worker's exit code when the batch folder cannot be written; its last error line says why.
inline constexpr int kFolderFailureCode = 2;

struct WorkerLine {
  enum class Kind { progress, claimed, elsewhere, done_before, broken };
  Kind kind = Kind::broken;
  double value = 0;                     // progress
  RunStage stage = RunStage::starting;  // progress
  std::string text;                     // the progress message, or who holds the job
};

// Every line is one of the kinds; anything else is "broken".
WorkerLine read_worker_line(const std::string& line);

std::string progress_line(RunStage stage, double value, const std::string& message);
std::string claimed_line();
std::string elsewhere_line(const std::string& holder);
std::string done_before_line();

}  // namespace serinota::batch
