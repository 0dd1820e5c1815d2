// How a job stands, with the word its result file and `status --json` use and the one people read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace serinota::batch {

enum class JobStatus {
  pending,  // no result for its work: never ran, or other work ran under its index
  running,  // its runner holds it now
  done,
  failed,
  cancelled,
  stopped,  // its result says running but its runner is gone; only in `status`
  removed,  // its line left the list; only in `status`
};

// "done", "failed", …
std::string_view status_code(JobStatus status);
// "selesai", "gagal", …
std::string_view status_word(JobStatus status);
// The status a word names; pending for a word that names none (or no word).
JobStatus status_of_code(std::string_view code);
// The status a result records.
JobStatus status_of_result(const nlohmann::ordered_json& result);
// Whether the job ended (done, failed or cancelled).
bool ended(JobStatus status);

}  // namespace serinota::batch
