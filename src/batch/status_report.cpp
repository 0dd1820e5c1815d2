/*
 * Joins a batch folder's job list, stored results and claims into one JSON record, then lays such
 * a record out as a fixed-width table. The table is built from the record alone and does not look
 * at the folder, so whatever it shows must first be stored by the record half under the same key.
 * On the way each stored status is corrected against the job list and the claims, and the
 * corrected value goes beside the stored result, not into it.
 */
#include "status_report.h"

#include <iomanip>
#include <map>
#include <sstream>

#include "base/unicode.h"
#include "base/utf8_path.h"
#include "job_claim.h"
#include "json_fields.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

// At most `width` code points, the end marked when cut (table cells).
std::string cell(const std::string& value, size_t width) {
  // Padding counts code points, not bytes, so a letter of two bytes still takes one column. With
  // width 11, "Status" gets 5 spaces, while a 12-character value becomes its first 10 characters
  // and the mark. `width` must be at least 1, as `width - 1` would wrap round at 0.
  const std::u32string text = text::decode_utf8(value);
  if (text.size() <= width) return value + std::string(width - text.size(), ' ');
  return text::encode_utf8(text.substr(0, width - 1)) + "…";
}

}  // namespace

Json status_record(const BatchFolder& folder) {
  Json record = {{"folder", path_utf8(folder.root())}, {"jobs", Json::array()}};
  for (const BatchJob& job : folder.read_jobs()) {
    const std::optional<JobResult> result = folder.read_result(job.index);
    Json entry = job_to_json(job);
    JobStatus status = JobStatus::pending;
    // A result of other work (the line was changed since) does not count for this job.
    if (result && result->of_work(job)) {
      status = result->status();
      entry["result"] = result->record();
    }
    // A stored "running" tells only what was true when it was written, so the claim decides
    // whether somebody still holds the job.
    if (status == JobStatus::running) {
      const ClaimHolder holder = claim_holder(folder, job.index);
      if (holder.state == ClaimHolder::State::here || holder.state == ClaimHolder::State::elsewhere)
        entry["runner"] = {{"host", holder.host}, {"pid", holder.pid}};
      else
        status = JobStatus::stopped;  // its runner is gone: it runs again with the next run
    }
    // Comes last so that it overrides whatever was found above; a finished job whose line was
    // deleted shows as removed but keeps its "result" in the record.
    if (job.removed) status = JobStatus::removed;
    entry["status"] = status_code(status);
    record["jobs"].push_back(entry);
  }
  return record;
}

std::string status_table(const Json& record) {
  std::ostringstream out;
  std::map<JobStatus, int> counts;
  out << cell("No", 5) << cell("Status", 11) << cell("Metode", 9) << cell("Bahasa", 17) << cell("Durasi", 8)
      << "Sumber → hasil\n";
  const Json* jobs = json_fields::array(record, "jobs");
  // Without a "jobs" array the loop runs over an empty one, leaving the heading and a total of 0.
  for (const Json& job : jobs ? *jobs : Json::array()) {
    const JobStatus status = status_of_result(job);
    ++counts[status];
    const Json* kept = json_fields::object(job, "result");
    // An empty object stands in for a missing result, so the cells below need no separate case for
    // jobs that have not run.
    const JobResult result(kept ? *kept : Json::object());
    std::string duration;
    if (const auto seconds = result.seconds()) {
      std::ostringstream s;
      // One decimal below 100 seconds, none from there on: 42.37 gives "42.4 d" and 125.4 gives
      // "125 d".
      s << std::fixed << std::setprecision(*seconds < 100 ? 1 : 0) << *seconds << " d";
      duration = s.str();
    }
    out << cell(std::to_string(static_cast<long long>(json_fields::number(job, "index").value_or(0))), 5)
        << cell(std::string(status_word(status)), 11) << cell(result.road(), 9) << cell(result.language(), 17)
        << cell(duration, 8) << json_fields::text(job, "source").value_or("");
    if (status == JobStatus::done) {
      out << " → " << result.detail();
    } else if (status == JobStatus::running) {
      if (const Json* runner = json_fields::object(job, "runner"))
        out << "\n"
            << std::string(5, ' ') << "berjalan di " << json_fields::text(*runner, "host").value_or("") << " (proses "
            << static_cast<long long>(json_fields::number(*runner, "pid").value_or(0)) << ")";
    } else if (status == JobStatus::removed) {
      // Tested before the error branch, so an old error of a removed job is not printed.
      out << "\n" << std::string(5, ' ') << "barisnya tidak ada lagi di daftar";
    } else if (const std::string error = result.detail(); !error.empty()) {
      out << "\n" << std::string(5, ' ') << error;
    }
    out << "\n";
  }
  out << "\nJumlah: " << (jobs ? jobs->size() : 0) << " tugas";
  // Fixes the order of the totals and skips those at zero. A status missing from this list would
  // still count in "Jumlah" but not be named.
  for (const JobStatus status : {JobStatus::done, JobStatus::failed, JobStatus::cancelled, JobStatus::running,
                                 JobStatus::stopped, JobStatus::pending, JobStatus::removed})
    if (counts[status] > 0) out << ", " << counts[status] << " " << status_word(status);
  out << ".\n";
  return out.str();
}

}  // namespace serinota::batch
