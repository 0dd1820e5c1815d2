// What a batch shows while it runs: on a terminal a bar with the jobs done, each worker's stage
// and the time left; elsewhere (a scheduler's log) plain timestamped lines.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "job_status.h"
#include "run_stage.h"

namespace serinota::batch {

class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void job_started(int worker, int index, const std::string& source) = 0;
  virtual void job_progress(int worker, RunStage stage, double value, const std::string& message) = 0;
  // `detail`: the document or the error sentence.
  virtual void job_finished(int worker, int index, JobStatus status, const std::string& detail) = 0;
  virtual void note(const std::string& line) = 0;
  // Draws again (the bar); called a few times a second by the dispatcher.
  virtual void tick() {}
  virtual void close() {}
};

// A view of `total` jobs with `workers` workers, for `out`: a bar when `terminal`, else lines.
std::unique_ptr<ProgressView> make_progress_view(std::FILE* out, bool terminal, int total, int workers);

// Whether the stream is a terminal.
bool is_terminal(std::FILE* stream);

// "HH:MM:SS" of now, for log lines.
std::string clock_time();

// "3 j 05 mnt", "12 mnt", "40 dtk".
std::string duration_text(double seconds);

}  // namespace serinota::batch
