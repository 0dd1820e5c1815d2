// What `status` tells: every job of a batch folder with its result, and who runs it now, as the
// folder stores them and the claims say.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "batch_folder.h"

namespace serinota::batch {

// Every job with its result (or none), as `status --json` prints it.
nlohmann::ordered_json status_record(const BatchFolder& folder);
// The same as a table for people.
std::string status_table(const nlohmann::ordered_json& record);

}  // namespace serinota::batch
