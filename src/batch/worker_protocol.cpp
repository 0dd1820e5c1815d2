/*
 * Writes a worker's messages as one-line JSON objects and reads them back into a WorkerLine. There
 * is no type field: the reader tells the kind by which key it finds, testing them in a fixed
 * order, so a key changed in a writer must change in the reader too.
 */
#include "worker_protocol.h"

#include <nlohmann/json.hpp>

#include "json_fields.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

// Indent -1 keeps the record on one line and JSON escapes line breaks inside strings, so a message
// of several lines still arrives as one record. Invalid UTF-8 is replaced, where the default
// handler would throw.
std::string line_of(const Json& record) { return record.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

WorkerLine read_worker_line(const std::string& line) {
  WorkerLine out;
  // With exceptions off, text that is not JSON gives a discarded value, and `out` goes back with
  // its initial kind, broken.
  const Json record = Json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return out;
  const auto value = json_fields::number(record, "progress");
  const auto message = json_fields::text(record, "message");
  if (value && message) {
    out.kind = WorkerLine::Kind::progress;
    out.value = *value;
    out.text = *message;
    // An absent or unknown stage falls back to starting, so the progress value and message are
    // still used.
    out.stage = stage_of_code(json_fields::text(record, "stage").value_or("")).value_or(RunStage::starting);
  } else if (json_fields::boolean(record, "claimed").value_or(false)) {
    out.kind = WorkerLine::Kind::claimed;
  } else if (json_fields::boolean(record, "done_before").value_or(false)) {
    out.kind = WorkerLine::Kind::done_before;
  } else if (json_fields::boolean(record, "removed").value_or(false)) {
    out.kind = WorkerLine::Kind::removed;
  } else if (const auto holder = json_fields::text(record, "elsewhere")) {
    out.kind = WorkerLine::Kind::elsewhere;
    out.text = *holder;
  } else if (const auto outcome = json_fields::text(record, "outcome")) {
    const JobStatus status = status_of_code(*outcome);
    // Checked before `kind` is set, so an outcome naming a status that is not an end is returned
    // as broken.
    if (!ended(status)) return out;
    out.kind = WorkerLine::Kind::outcome;
    out.status = status;
    out.text = json_fields::text(record, "detail").value_or("");
  }
  return out;
}

std::string progress_line(RunStage stage, double value, const std::string& message) {
  return line_of({{"progress", value}, {"message", message}, {"stage", stage_code(stage)}});
}
// The double braces make an object, {"claimed":true}; single ones would make an array, which the
// reader treats as broken.
std::string claimed_line() { return line_of({{"claimed", true}}); }
std::string elsewhere_line(const std::string& holder) { return line_of({{"elsewhere", holder}}); }
std::string done_before_line() { return line_of({{"done_before", true}}); }
std::string removed_line() { return line_of({{"removed", true}}); }
std::string outcome_line(JobStatus status, const std::string& detail) {
  return line_of({{"outcome", status_code(status)}, {"detail", detail}});
}

}  // namespace serinota::batch
