// What a desktop program asks of the core beside its runs: the file manager, where the program
// lives, and ending the runs' child programs.
#pragma once

#include <filesystem>

#include "platform/program.h"  // set_program_folder, stop_child_processes

namespace serinota {

// Opens the folder (or the folder holding the file) in the system's file manager. Starts the
// opener and never waits for it; throws std::runtime_error with an Indonesian sentence when
// there is no opener or it cannot be started.
void open_in_file_manager(const std::filesystem::path& path);

}  // namespace serinota
