// A job's result file as one type: the only place that knows its keys. Any record reads (an
// earlier version's too, its unknown keys kept when written again).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_job.h"
#include "core.h"
#include "job_status.h"

namespace serinota::batch {

class JobResult {
 public:
  JobResult() = default;
  explicit JobResult(nlohmann::ordered_json record);

  // `job` beginning now in process `pid` of `host`, its log at `log` (relative to the folder).
  static JobResult begun(const BatchJob& job, const std::string& host, long long pid, const std::string& log);

  JobStatus status() const;
  // Whether it is the result of this job's work (the same source and settings).
  bool of_work(const BatchJob& job) const;
  // The document of a done job, else the error sentence.
  std::string detail() const;
  std::string details() const;
  // "subtitle" or "whisper" (from the method's text for a result of the first version).
  std::string road() const;
  std::string language() const;
  std::optional<double> seconds() const;

  // The files the job was writing when it ended, as noted before writing them (none noted: empty).
  std::vector<std::filesystem::path> publishing_files() const;
  // Every file the result names: its done files and the ones it was writing.
  std::vector<std::filesystem::path> named_files() const;
  // Done with the files an earlier attempt published.
  void take_over_publishing();

  void note_publishing(const ProcessResult& planned);
  void set_done(const ProcessResult& done, TranscriptRoad road);
  void set_ended(JobStatus status, const std::string& sentence, const std::string& details);
  void set_recovery_copy(const std::filesystem::path& copy);
  // The copy of its transcript that a failed attempt left (none: nullopt).
  std::optional<std::filesystem::path> recovery_copy() const;
  // A worker that could not write its own ending (it crashed, or was made to end): it stays the
  // job's result otherwise.
  void set_lost(const BatchJob& job, bool stopping, const std::string& reason);
  void set_times(double seconds, const std::vector<std::pair<RunStage, double>>& stages);

  const nlohmann::ordered_json& record() const { return record_; }

 private:
  nlohmann::ordered_json record_ = nlohmann::ordered_json::object();
};

}  // namespace serinota::batch
