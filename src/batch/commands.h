// serinota-batch's commands, as one table: each one's name, its lines of the help, the flags it
// takes and what it does.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace serinota::batch {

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

std::span<const Command> batch_commands();
// Null when there is none of that name.
const Command* find_command(std::string_view name);

}  // namespace serinota::batch
