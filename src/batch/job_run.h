// One job run in this process: the processor with the job's settings, its log in the batch
// folder, and its result file (written when it starts, and again when it ends however it ends).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "batch_folder.h"
#include "core.h"

namespace serinota::batch {

// How a batch's user brings the extractor up to date, where a failure may come from an old one.
inline constexpr const char* kBatchExtractorAdvice =
    "Perbarui dengan perintah \"serinota-batch update-extractor\", lalu coba lagi.";

// A job's options as it runs: the batch's advice on updating the extractor, and the API key from
// the environment (OPENAI_API_KEY), never from the job's record.
ProcessOptions run_options(const BatchJob& job);

// A job that polishes with AI and finds no key in the environment.
inline constexpr const char* kMissingApiKey =
    "Penyuntingan AI memerlukan API key: isi variabel lingkungan OPENAI_API_KEY.";

// taken_over: another runner took the job over while this one ran; nothing more of it published.
enum class JobOutcome { done, failed, cancelled, taken_over };

// Who took the job over ("HOST (proses PID)") once this process no longer holds its claim, else
// nullopt. Asked before each step that others see: each file, each writing of the result.
using ClaimCheck = std::function<std::optional<std::string>()>;

struct JobReport {
  // The run's progress, as the window would show it, with the stage it belongs to.
  std::function<void(RunStage stage, double value, const std::string& message)> progress;
  LogCallback log;  // besides the job's log file
};

// Runs the job until it ends, `cancel` is set or `taken_by` names another runner. `engines` are
// the processor's (empty: the real ones behind the batch's politeness). Never throws for the
// run's own failures: they go to the result file.
JobOutcome run_job(const BatchFolder& folder, const BatchJob& job, const CancelFlagPtr& cancel, const JobReport& report,
                   Engines engines = {}, const ClaimCheck& taken_by = {});

// The exit code of a job's process: 0 done (or left to the runner that took it over), 1 failed,
// 3 cancelled.
int exit_code_of(JobOutcome outcome);

}  // namespace serinota::batch
