/*
 * Maps a batch to files under one root and back: `jobs.json` holds the list, politeness and
 * settings, and each job has a result and a log named by its index. The object keeps only the root
 * path, so a read goes to the disk and sees what other processes have published. write_jobs and
 * write_result replace whole files and turn a failed write into a BatchFolderError through
 * write_error. read_jobs throws on a missing or damaged list, while the other readers fall back to
 * defaults or to nothing. pending_jobs sets each job beside its stored result and lets needs_run
 * decide.
 */
#include "batch_folder.h"

#include <algorithm>
#include <cstdio>

#include "base/file.h"
#include "base/local_time.h"
#include "base/text_file.h"
#include "json_fields.h"
#include "system_reason.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

// 2: entries are only ever added; "removed" lists the indices whose line left the list.
constexpr int kFormatVersion = 2;

// Index 7 with "job-" and ".json" gives "job-00007.json", so names sort by index up to 99999; a
// larger index only makes the name longer.
std::string numbered(const char* prefix, int index, const char* suffix) {
  char name[48];
  std::snprintf(name, sizeof name, "%s%05d%s", prefix, index, suffix);
  return name;
}

// Drops the error, so a missing file and an unreadable one look the same to the callers below.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::error_code error;
  return files::read_whole(path, error);
}

// The replace handler turns invalid UTF-8 into U+FFFD; the strict default would throw on such a
// string and the record could not be saved.
std::string dump(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace

BatchFolder::BatchFolder(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path BatchFolder::jobs_file() const { return root_ / "jobs.json"; }
std::filesystem::path BatchFolder::result_file(int index) const {
  return root_ / "results" / numbered("job-", index, ".json");
}
std::filesystem::path BatchFolder::log_file(int index) const {
  return root_ / "logs" / numbered("job-", index, ".log");
}

bool BatchFolder::prepared() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(jobs_file(), ec);
}

std::vector<BatchJob> BatchFolder::read_jobs() const {
  const std::optional<std::string> content = read_whole(jobs_file());
  if (!content)
    throw BatchInputError("Folder batch belum disiapkan: " + path_for_display(root_) +
                          " (jalankan sekali dengan --input DAFTAR).");
  // With exceptions off, broken JSON does not throw here but gives a discarded value.
  const Json record = Json::parse(*content, nullptr, false);
  const Json* jobs = json_fields::array(record, "jobs");
  if (!jobs) throw BatchInputError("Daftar tugas batch rusak: " + path_for_display(jobs_file()));
  std::vector<BatchJob> out;
  for (const Json& job : *jobs) {
    try {
      out.push_back(job_from_json(job));
    } catch (const BatchInputError& error) {
      throw BatchInputError("Daftar tugas batch rusak: " + path_for_display(jobs_file()) + " (" + error.what() + ")");
    }
    // Index and position must agree, because the "removed" step below uses an index as a position:
    // indices 0, 1, 3 fail at the third job, where 2 is expected.
    if (out.back().index != static_cast<int>(out.size()) - 1)
      throw BatchInputError("Daftar tugas batch rusak: " + path_for_display(jobs_file()) +
                            " (nomor tugas tidak berurutan)");
  }
  // Entries that are not integers or lie outside the list are skipped: with 3 jobs, -1 and 3
  // change nothing.
  if (const Json* removed = json_fields::array(record, "removed"))
    for (const Json& index : *removed)
      if (index.is_number_integer() && index.get<long long>() >= 0 && index.get<long long>() < std::ssize(out))
        out[index.get<size_t>()].removed = true;
  return out;
}

Politeness BatchFolder::read_politeness() const {
  Politeness politeness;
  const std::optional<std::string> content = read_whole(jobs_file());
  if (!content) return politeness;
  const Json record = Json::parse(*content, nullptr, false);
  if (const Json* sites = json_fields::object(record, "politeness")) {
    // A field without a usable number keeps the default already in `politeness`.
    politeness.site_requests =
        static_cast<int>(json_fields::number(*sites, "site_requests").value_or(politeness.site_requests));
    politeness.retry_wait_seconds =
        static_cast<int>(json_fields::number(*sites, "retry_wait_seconds").value_or(politeness.retry_wait_seconds));
  }
  return politeness;
}

Json BatchFolder::read_settings() const {
  const std::optional<std::string> content = read_whole(jobs_file());
  if (!content) return Json::object();
  const Json record = Json::parse(*content, nullptr, false);
  const Json* settings = json_fields::object(record, "settings");
  return settings ? *settings : Json::object();
}

void BatchFolder::write_jobs(const std::vector<BatchJob>& jobs, const Politeness& politeness,
                             const Json& settings) const {
  Json record = {{"format", kFormatVersion},
                 {"politeness",
                  {{"site_requests", politeness.site_requests}, {"retry_wait_seconds", politeness.retry_wait_seconds}}},
                 {"settings", settings},
                 {"jobs", Json::array()},
                 {"removed", Json::array()}};
  for (const BatchJob& job : jobs) {
    // A removed job is still written in full: dropping it would leave a gap in the indices, and
    // read_jobs would refuse the list.
    record["jobs"].push_back(job_to_json(job));
    if (job.removed) record["removed"].push_back(job.index);
  }
  try {
    std::filesystem::create_directories(root_);
    // The list is rewritten under the same name, so `keep` would fail with NameTakenError as soon
    // as a `jobs.json` exists.
    files::write_file_atomically(jobs_file(), dump(record), files::Existing::replace);
  } catch (const std::exception&) {
    throw write_error(jobs_file());
  }
}

std::optional<JobResult> BatchFolder::read_result(int index) const {
  const std::optional<std::string> content = read_whole(result_file(index));
  if (!content) return std::nullopt;
  Json record = Json::parse(*content, nullptr, false);
  // A damaged result counts as none, so needs_run has the job run again instead of the batch
  // stopping.
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  return JobResult(std::move(record));
}

void BatchFolder::write_result(int index, const JobResult& result) const {
  try {
    std::filesystem::create_directories(result_file(index).parent_path());
    files::write_file_atomically(result_file(index), dump(result.record()), files::Existing::replace);
  } catch (const std::exception&) {
    throw write_error(result_file(index));
  }
}

bool BatchFolder::append_log(int index, const std::string& line) const {
  std::error_code ec;
  std::filesystem::create_directories(log_file(index).parent_path(), ec);
  // The error from creating the folder needs no check of its own, as opening the log fails too
  // when its folder is missing.
  files::File log = files::File::open(log_file(index), files::FileMode::append, ec);
  return log.is_open() && !log.write(job_log_line(line));
}

std::string job_log_line(const std::string& text) { return local_now_text("%Y-%m-%dT%H:%M:%S") + "  " + text + "\n"; }

void BatchFolder::check_writable() const {
  for (const char* part : {"results", "logs", "claims"}) {
    const std::filesystem::path folder = root_ / part;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Creating a folder that already exists succeeds even on a full or read-only disk, so a real
    // write is tried as well.
    if (ec || files::folder_write_error(folder)) throw write_error(folder);
  }
}

BatchFolderError BatchFolder::write_error(const std::filesystem::path& path) const {
  // The system's own reason, found again by a small write where the failed one was.
  std::filesystem::path folder = path;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) folder = folder.parent_path();
  // Climbs to the nearest folder that exists: for results/job-00003.json with neither `results`
  // nor the batch root present, the probe runs in the root's parent. The last test ends the loop
  // at the file system's root, which is its own parent.
  while (!folder.empty() && !std::filesystem::exists(folder, ec) && folder != folder.parent_path())
    folder = folder.parent_path();
  std::error_code reason = files::folder_write_error(folder);
  // The probe can succeed where the first write failed, for example when space was freed
  // meanwhile; a general I/O error then serves as the reason.
  if (!reason) reason = std::make_error_code(std::errc::io_error);
  return BatchFolderError("Folder batch tidak dapat ditulis: " + path_for_display(root_) + " (" +
                          system_reason(reason) + "). Batch dihentikan.");
}

bool needs_run(const BatchJob& job, const std::optional<JobResult>& result) {
  if (job.removed) return false;
  return !result || result->status() != JobStatus::done || !result->of_work(job);
}

size_t listed_jobs(const std::vector<BatchJob>& jobs) {
  return static_cast<size_t>(std::count_if(jobs.begin(), jobs.end(), [](const BatchJob& job) { return !job.removed; }));
}

std::vector<int> pending_jobs(const BatchFolder& folder, const std::vector<BatchJob>& jobs) {
  std::vector<int> pending;
  for (const BatchJob& job : jobs)
    if (needs_run(job, folder.read_result(job.index))) pending.push_back(job.index);
  return pending;
}

}  // namespace serinota::batch
