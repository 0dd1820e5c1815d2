/*
 * Keeps one job's result as a JSON record in memory and changes it as the run goes on. begun()
 * starts it as running, note_publishing() adds the planned files, and set_done(),
 * take_over_publishing(), set_ended() or set_lost() gives the outcome. The readers look fields up
 * anew at each call, so they follow whichever of these ran last.
 */
#include "job_result.h"

#include <cmath>

#include "base/local_time.h"
#include "json_fields.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

std::string now() { return local_now_text("%Y-%m-%dT%H:%M:%S"); }

// What a result says of the files a run published (or is about to).
Json output_of(const ProcessResult& done) {
  Json files = {{"docx", path_utf8(done.docx_path)}};
  // An optional file that was not made gets no key at all, so readers of "files" meet only real
  // names.
  if (done.srt_path) files["srt"] = path_utf8(*done.srt_path);
  if (done.raw_txt_path) files["raw_text"] = path_utf8(*done.raw_txt_path);
  return Json{{"title", done.title},           {"files", files},
              {"method", done.source_method},  {"language", done.language},
              {"word_count", done.word_count}, {"warnings", done.warnings}};
}

void set_job(Json& record, const BatchJob& job) {
  record["index"] = job.index;
  record["job"] = job_to_json(job);
  record["line_number"] = job.line_number;
  record["line"] = job.line;
}

}  // namespace

// Anything but an object, such as a failed parse, becomes an empty object: setting a named field
// on an array or a string would throw.
JobResult::JobResult(Json record) : record_(record.is_object() ? std::move(record) : Json::object()) {}

JobResult JobResult::begun(const BatchJob& job, const std::string& host, long long pid, const std::string& log) {
  JobResult result;
  set_job(result.record_, job);
  result.record_["status"] = status_code(JobStatus::running);
  result.record_["host"] = host;
  result.record_["pid"] = pid;
  result.record_["started"] = now();
  result.record_["log"] = log;
  return result;
}

JobStatus JobResult::status() const { return status_of_result(record_); }

// A record without a "job" object matches no job.
bool JobResult::of_work(const BatchJob& job) const {
  const Json* work = json_fields::object(record_, "job");
  return work && same_work(job_to_json(job), *work);
}

std::string JobResult::detail() const {
  if (status() == JobStatus::done) {
    const Json* files = json_fields::object(record_, "files");
    return files ? json_fields::text(*files, "docx").value_or("") : "";
  }
  return json_fields::text(record_, "error").value_or("");
}

std::string JobResult::details() const { return json_fields::text(record_, "details").value_or(""); }

// A result finished by take_over_publishing() has a "method" but gains no "road", as output_of()
// writes none; the road is then derived from the method.
std::string JobResult::road() const {
  if (const auto road = json_fields::text(record_, "road")) return *road;
  return std::string(road_code(road_of_method(json_fields::text(record_, "method").value_or(""))));
}

std::string JobResult::language() const { return json_fields::text(record_, "language").value_or(""); }
std::optional<double> JobResult::seconds() const { return json_fields::number(record_, "seconds"); }

namespace {

void add_names(const Json* files, std::vector<std::filesystem::path>& names) {
  if (!files) return;
  for (const auto& [kind, name] : files->items())
    if (name.is_string()) names.push_back(utf8_path(name.get<std::string>()));
}

}  // namespace

std::vector<std::filesystem::path> JobResult::publishing_files() const {
  std::vector<std::filesystem::path> names;
  const Json* planned = json_fields::object(record_, "publishing");
  add_names(planned ? json_fields::object(*planned, "files") : nullptr, names);
  return names;
}

// Planned names come first, then published ones; a path in both is listed twice.
std::vector<std::filesystem::path> JobResult::named_files() const {
  std::vector<std::filesystem::path> names = publishing_files();
  add_names(json_fields::object(record_, "files"), names);
  return names;
}

// Needs a noted plan: without one nothing is copied, yet the status still becomes done.
void JobResult::take_over_publishing() {
  // A copy, not a reference: adding keys to an ordered_json can move its elements while the loop
  // reads them.
  const Json planned = record_["publishing"];
  for (const auto& [key, value] : planned.items()) record_[key] = value;
  record_.erase("publishing");
  record_["status"] = status_code(JobStatus::done);
  record_["finished"] = now();
}

// The status stays as it was, so a plan alone never makes the job done.
void JobResult::note_publishing(const ProcessResult& planned) { record_["publishing"] = output_of(planned); }

void JobResult::set_done(const ProcessResult& done, TranscriptRoad road) {
  record_.erase("publishing");
  record_["status"] = status_code(JobStatus::done);
  // Named so that it outlives the loop; items() only refers to the object it walks.
  const Json output = output_of(done);
  for (const auto& [key, value] : output.items()) record_[key] = value;
  record_["road"] = road_code(road);
  // On what Whisper ran and how fast, as the log line says it.
  if (done.transcription) {
    const TranscriptionFigures& t = *done.transcription;
    // One decimal is kept: 12.34 becomes 123.4, rounds to 123 and is stored as 12.3. The speed is
    // rounded from speed() itself, so it can differ slightly from the quotient of the two stored
    // durations.
    record_["transcription"] = {{"device", t.device},
                                {"compute_type", t.compute_type},
                                {"audio_seconds", std::round(t.audio_seconds * 10) / 10},
                                {"seconds", std::round(t.seconds * 10) / 10},
                                {"speed", std::round(t.speed() * 10) / 10}};
  } else {
    record_.erase("transcription");
  }
}

// A plan in "publishing" is kept, so publishing_files() still names what the ended run was about
// to write. Empty `details` leave an earlier text in place.
void JobResult::set_ended(JobStatus status, const std::string& sentence, const std::string& details) {
  record_["status"] = status_code(status);
  record_["error"] = sentence;
  if (!details.empty()) record_["details"] = details;
}

void JobResult::set_recovery_copy(const std::filesystem::path& copy) { record_["recovery_copy"] = path_utf8(copy); }

std::optional<std::filesystem::path> JobResult::recovery_copy() const {
  const std::optional<std::string> copy = json_fields::text(record_, "recovery_copy");
  if (!copy || copy->empty()) return std::nullopt;
  return utf8_path(*copy);
}

// The job's fields are written again because the record may be empty, with nothing to say which
// job was lost.
void JobResult::set_lost(const BatchJob& job, bool stopping, const std::string& reason) {
  set_job(record_, job);
  record_["status"] = status_code(stopping ? JobStatus::cancelled : JobStatus::failed);
  record_["error"] =
      stopping ? std::string(kCancelledMessage) : "Proses pekerja berhenti tiba-tiba; rincian ada di log tugas.";
  record_["details"] = reason;
}

void JobResult::set_times(double seconds, const std::vector<std::pair<RunStage, double>>& stages) {
  record_["finished"] = now();
  record_["seconds"] = seconds;
  // Starts as an array so that a run without stages stores [] and not null.
  Json out = Json::array();
  for (const auto& [stage, taken] : stages) out.push_back({{"stage", stage_name(stage)}, {"seconds", taken}});
  record_["stages"] = out;
}

}  // namespace serinota::batch
