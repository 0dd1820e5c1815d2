/*
 * Translates a job's status into its stored code and its readable word, and a code back into a
 * status, all by scanning one constant table.
 */
#include "job_status.h"

#include <array>

#include "json_fields.h"

namespace serinota::batch {
namespace {

struct StatusWords {
  JobStatus status;
  std::string_view code;
  std::string_view word;
};

constexpr std::array<StatusWords, 7> kStatuses = {{
    {JobStatus::pending, "pending", "belum"},
    {JobStatus::running, "running", "berjalan"},
    {JobStatus::done, "done", "selesai"},
    {JobStatus::failed, "failed", "gagal"},
    {JobStatus::cancelled, "cancelled", "dibatalkan"},
    {JobStatus::stopped, "stopped", "terhenti"},
    {JobStatus::removed, "removed", "dihapus"},
}};

const StatusWords& words_of(JobStatus status) {
  for (const StatusWords& words : kStatuses)
    if (words.status == status) return words;
  // Reached only by a status that has no row; it then reads as pending because that row comes
  // first, so keep it first.
  return kStatuses.front();
}

}  // namespace

std::string_view status_code(JobStatus status) { return words_of(status).code; }
std::string_view status_word(JobStatus status) { return words_of(status).word; }

JobStatus status_of_code(std::string_view code) {
  for (const StatusWords& words : kStatuses)
    if (words.code == code) return words.status;
  // An empty or unknown code is no error: the job just counts as not yet run.
  return JobStatus::pending;
}

JobStatus status_of_result(const nlohmann::ordered_json& result) {
  // When no text comes back, the empty code matches no row and so gives pending.
  return status_of_code(json_fields::text(result, "status").value_or(""));
}

bool ended(JobStatus status) {
  return status == JobStatus::done || status == JobStatus::failed || status == JobStatus::cancelled;
}

}  // namespace serinota::batch
