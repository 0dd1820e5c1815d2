// The command line of serinota-batch, read without touching anything.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "job_index.h"
#include "polite_extractor.h"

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

// A command's row: its name, its lines of the help, the flags it takes and what it does.
struct Command {
  std::string_view name;
  std::string_view usage;               // its lines of the help
  bool folder = false;                  // takes one batch folder
  bool settings = false;                // takes the run settings (--model, --srt, …)
  std::vector<std::string_view> flags;  // its other flags
  // Rules between its flags, beyond which flags it takes; throws BatchInputError.
  void (*check)(const CommandLine& line) = nullptr;
  // Returns the program's exit code. `program` is this program's file.
  int (*run)(const CommandLine& line, const std::filesystem::path& program) = nullptr;

  bool takes(std::string_view flag) const;
};

// Throws BatchInputError with the user's sentence. `commands` are those the program knows.
CommandLine parse_command_line(const std::vector<std::string>& arguments, std::span<const Command> commands);

// The help text: every command's lines, then the settings and the exit codes.
std::string usage_text(std::span<const Command> commands);

}  // namespace serinota::batch
