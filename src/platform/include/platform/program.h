// What a program asks of the platform as a whole: where it lives, and ending its runs' children.
// Declared for core's desktop door (desktop.h), which hands them on.
#pragma once

#include <filesystem>

namespace serinota {

// Tells where the program lives, so that runs find the speech-engine host installed beside it.
// Call once, before the first run; runs on other threads only read it.
void set_program_folder(const std::filesystem::path& folder);

// Kills every child program of a run that is still going (the speech-engine host, the extractor).
// Safe on any thread; for a program that ends while a worker runs.
void stop_child_processes();

}  // namespace serinota
