// A batch handed to Slurm as one job array: one task per pending job, each running this program
// with --index-from SLURM_ARRAY_TASK_ID, at most P at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace serinota::batch {

// Slurm's --array value for the indices ("0-3,5,7-9"), with "%P" when `parallel` > 0.
std::string array_ranges(const std::vector<int>& indices, int parallel);

// The batch script: it runs the task's job and nothing else.
std::string slurm_script(const std::filesystem::path& program, const std::filesystem::path& folder);

// sbatch's arguments for the script; `extra` (the user's own sbatch options) come last, so that
// they win.
std::vector<std::string> sbatch_arguments(const std::filesystem::path& folder, const std::vector<int>& pending,
                                          int parallel, const std::vector<std::string>& extra,
                                          const std::filesystem::path& script);

// Submits with sbatch and returns Slurm's job id. Throws BatchInputError with the user's sentence.
std::string submit_with_sbatch(const std::vector<std::string>& arguments);

}  // namespace serinota::batch
