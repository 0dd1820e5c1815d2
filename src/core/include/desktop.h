// What a desktop program asks of the core beside its runs: the file manager, where the program
// lives, and ending the runs' child programs.
#pragma once

#include <filesystem>

namespace serinota {

// Opens the folder (or the folder holding the file) in the system's file manager. Starts the
// opener and never waits for it; throws std::runtime_error with an Indonesian sentence when
// there is no opener or it cannot be started.
void open_in_file_manager(const std::filesystem::path& path);

// Tells where the program lives, so that runs find the speech-engine host installed beside it.
// Call once, before the first run; runs on other threads only read it.
void set_program_folder(const std::filesystem::path& folder);

// Kills every child program of a run that is still going (the speech-engine host, the extractor).
// Safe on any thread; for a program that ends while a worker runs.
void stop_child_processes();

// (The platform library carries the last two out: it knows the programs and their children.)

}  // namespace serinota
