// How a run publishes its files: into a folder made when missing, never over a file that is there.
#pragma once

#include <filesystem>
#include <functional>

namespace serinota {

// Creates the folder (and its parents) when it is missing; DetailedError with an Indonesian
// sentence when it cannot.
void ensure_folder(const std::filesystem::path& folder);

// Throws DetailedError when files cannot be written into the folder (found before an hour of
// transcription, not after), then removes what an interrupted write of an earlier run left there.
void check_output_folder(const std::filesystem::path& folder);

// Writes through `write` at `first`; when another run or program took that name between the
// choice and the write (files::NameTakenError), at the next free number of `wanted` that
// `usable` (when given) accepts. Returns the name written.
std::filesystem::path write_unique(const std::filesystem::path& wanted, std::filesystem::path first,
                                   const std::function<void(const std::filesystem::path&)>& write,
                                   const std::function<bool(const std::filesystem::path&)>& usable = {});

}  // namespace serinota
