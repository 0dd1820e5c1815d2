// Which job a scheduler's task runs: given on the command line, or read from the variable that
// the scheduler sets for each task of an array (Slurm's SLURM_ARRAY_TASK_ID, Kubernetes Indexed
// Jobs' JOB_COMPLETION_INDEX, AWS Batch's AWS_BATCH_JOB_ARRAY_INDEX).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace serinota::batch {

struct IndexRequest {
  std::optional<std::string> index;     // --index
  std::optional<std::string> variable;  // --index-from
  long long offset = 0;                 // --index-offset: subtracted, for schedulers that count from 1
};

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The job's index in [0, job_count). Throws BatchInputError with the user's sentence.
int resolve_job_index(const IndexRequest& request, int job_count, const EnvironmentLookup& environment);

}  // namespace serinota::batch
