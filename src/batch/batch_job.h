// One job of a batch: one run of the processor, as the list asked for it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core.h"

namespace serinota::batch {

// A list, a flag or a batch folder that cannot be used; the message is the user's sentence.
class BatchInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BatchJob {
  int index = 0;           // fixed once the batch is prepared
  int line_number = 0;     // in the list, from 1
  std::string line;        // the list's line as written
  ProcessOptions options;  // source, output and settings; never the API key
  bool removed = false;    // its line left the list: the index stays, unused
};

nlohmann::ordered_json job_to_json(const BatchJob& job);
// Throws BatchInputError when the record is not a job.
BatchJob job_from_json(const nlohmann::ordered_json& record);

// Whether two jobs are the same work: the same source with the same settings.
bool same_work(const nlohmann::ordered_json& job, const nlohmann::ordered_json& other);

// "url" for a text that names a scheme ("https://…"), else "file".
std::string source_type_of(std::string_view source);

}  // namespace serinota::batch
