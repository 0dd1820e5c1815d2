// serinota-batch's commands, as one table: each one's name, its lines of the help, the flags it
// takes and what it does.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace serinota::batch {

std::span<const Command> batch_commands();
// Null when there is none of that name.
const Command* find_command(std::string_view name);
// The command line and the help for these commands.
CommandLine parse_command_line(const std::vector<std::string>& arguments);
std::string usage_text();

}  // namespace serinota::batch
