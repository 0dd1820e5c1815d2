/*
 * Converts jobs to and from JSON records, compares two records for the same work, and tells URL
 * sources from file sources. The two conversions and same_work share their key names, so a renamed
 * key must change in all three.
 */
#include "batch_job.h"

#include <algorithm>
#include <cctype>

#include "batch_settings.h"
#include "json_fields.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

Json job_to_json(const BatchJob& job) {
  return Json{{"index", job.index},
              {"line_number", job.line_number},
              {"line", job.line},
              {"source_type", job.options.source_type},
              {"source", job.options.source_value},
              {"settings", settings_of(job.options)}};
}

BatchJob job_from_json(const Json& record) {
  const auto index = json_fields::number(record, "index");
  const auto source_type = json_fields::text(record, "source_type");
  const auto source = json_fields::text(record, "source");
  const Json* settings = json_fields::object(record, "settings");
  // `line_number` and `line` are not required: they fall back to 0 and empty text.
  if (!index || !source_type || !source || !settings) throw BatchInputError("Catatan tugas tidak lengkap.");
  BatchJob job;
  job.index = static_cast<int>(*index);
  job.line_number = static_cast<int>(json_fields::number(record, "line_number").value_or(0));
  job.line = json_fields::text(record, "line").value_or("");
  job.options.source_type = *source_type;
  job.options.source_value = *source;
  apply_settings(job.options, *settings);
  return job;
}

bool same_work(const Json& job, const Json& other) {
  // Index, line number and line text are left out, so a job whose line moved is still the same
  // work. A key that both records lack counts as a difference.
  for (const char* key : {"source_type", "source", "settings"}) {
    const Json* mine = json_fields::field(job, key);
    const Json* theirs = json_fields::field(other, key);
    if (!mine || !theirs || *mine != *theirs) return false;
  }
  return true;
}

std::string source_type_of(std::string_view source) {
  const size_t scheme_end = source.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return "file";
  const std::string_view scheme = source.substr(0, scheme_end);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return "file";
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "file";
  return "url";
}

}  // namespace serinota::batch
