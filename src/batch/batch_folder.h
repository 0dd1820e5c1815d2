// The batch folder: the jobs as they were prepared, one result file per job and one log per job.
// Several processes (local workers, a cluster's tasks) use one folder at once: each writes only
// its own job's files, and every file is published whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_job.h"
#include "job_result.h"
#include "job_status.h"
#include "polite_extractor.h"

namespace serinota::batch {

// The batch folder cannot be written (read-only, full, no access): the batch itself cannot go on.
class BatchFolderError : public BatchInputError {
 public:
  using BatchInputError::BatchInputError;
};

class BatchFolder {
 public:
  explicit BatchFolder(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path jobs_file() const;
  std::filesystem::path result_file(int index) const;
  std::filesystem::path log_file(int index) const;
  bool prepared() const;

  // Throws BatchInputError when the folder holds no prepared batch. Every job ever prepared,
  // by its index: an index always means the same job, a removed one included.
  std::vector<BatchJob> read_jobs() const;
  Politeness read_politeness() const;
  // The settings the preparation was given on its command line (an object; empty when none).
  nlohmann::ordered_json read_settings() const;
  // Throws BatchFolderError.
  void write_jobs(const std::vector<BatchJob>& jobs, const Politeness& politeness,
                  const nlohmann::ordered_json& settings = nlohmann::ordered_json::object()) const;

  // A job's result, or nothing when it has none (never ran) or it cannot be read.
  std::optional<JobResult> read_result(int index) const;
  // Throws BatchFolderError.
  void write_result(int index, const JobResult& result) const;
  // Adds a line to a job's log; false when it cannot.
  bool append_log(int index, const std::string& line) const;

  // Throws BatchFolderError unless the results, logs and claims can be written, before a job
  // runs whose ending could not be kept.
  void check_writable() const;
  // The user's sentence for a batch folder that failed while writing `path`.
  BatchFolderError write_error(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
};

// A line of a job's log as written: the local time, two spaces, the text, the line's end.
std::string job_log_line(const std::string& text);

// Whether a job still has to run: it is in the list, and it has no result or its result is not
// "done" for this same work.
bool needs_run(const BatchJob& job, const std::optional<JobResult>& result);
// How many jobs have their line in the list (the removed ones left out).
size_t listed_jobs(const std::vector<BatchJob>& jobs);
// The jobs of a batch that still have to run, in index order.
std::vector<int> pending_jobs(const BatchFolder& folder, const std::vector<BatchJob>& jobs);

}  // namespace serinota::batch
