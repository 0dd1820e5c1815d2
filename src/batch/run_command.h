// `run`: the batch's pending jobs on this computer (each in a worker process of its own), or one
// job in this process (a cluster's task, or such a worker).
#pragma once

#include <filesystem>
#include <vector>

#include "batch_folder.h"
#include "command_line.h"

namespace serinota::batch {

int run_jobs(const CommandLine& line, const BatchFolder& folder, const std::vector<BatchJob>& jobs,
             const std::filesystem::path& program);

}  // namespace serinota::batch
