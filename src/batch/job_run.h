// One job run in this process: the processor with the job's settings, its log in the batch
// folder, and its result file (written when it starts, and again when it ends however it ends).
#pragma once

#include <functional>
#include <string>

#include "batch_folder.h"
#include "core.h"

namespace serinota::batch {

// A job that polishes with AI and finds no key in the environment.
inline constexpr const char* kMissingApiKey =
    "Penyuntingan AI memerlukan API key: isi variabel lingkungan OPENAI_API_KEY.";

enum class JobOutcome { done, failed, cancelled };

struct JobReport {
  // The run's progress, as the window would show it, with the stage it belongs to.
  std::function<void(RunStage stage, double value, const std::string& message)> progress;
  LogCallback log;  // besides the job's log file
};

// Runs the job until it ends or `cancel` is set. `engines` are the processor's (empty: the real
// ones behind the batch's politeness). Never throws for the run's own failures: they go to the
// result file.
JobOutcome run_job(const BatchFolder& folder, const BatchJob& job, const CancelFlagPtr& cancel, const JobReport& report,
                   Engines engines = {});

// The exit code of a job's process: 0 done, 1 failed, 3 cancelled.
int exit_code_of(JobOutcome outcome);

}  // namespace serinota::batch
