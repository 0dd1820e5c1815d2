// The command line of serinota-batch, read without touching anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_folder.h"
#include "job_index.h"

namespace serinota::batch {

struct CommandLine {
  std::string command;  // a name of batch_commands()
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> input;                          // --input: (re)prepare the batch from this list
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();  // by the setting names
  std::optional<Politeness> politeness;                                // --site-requests, --retry-wait
  std::optional<int> workers;
  IndexRequest index;
  bool worker = false;  // a worker of a local run: its input closing is its cancel
  bool json = false;
  std::optional<int> parallel;              // slurm --parallel
  std::vector<std::string> sbatch_options;  // slurm: everything after "--"
  bool restore = false;                     // update-extractor --restore
  bool install = false;                     // gpu --install
  bool remove = false;                      // gpu --remove
  bool take_over = false;                   // run --take-over: other computers' claims count as abandoned
};

// Throws BatchInputError with the user's sentence.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The help text: every command's lines, then the settings and the exit codes.
std::string usage_text();

}  // namespace serinota::batch
