// The output names a batch's jobs have planned, each reserved for one job in the batch folder:
// two jobs whose videos share a title never plan the same file (at once, or one after the
// other's crash), and a rerun takes over only files that its own job planned.
#pragma once

#include <filesystem>
#include <optional>

#include "batch_folder.h"

namespace serinota::batch {

// A job reserves the set of names `file` belongs to ("Rapat (2)" for "Rapat (2).docx", its SRT
// and "Rapat_mentah (2).txt").
// True when `file` is reserved for job `index` now: just reserved, or by an earlier attempt of
// the same job. False when another job holds it. Throws BatchFolderError when the reservation
// cannot be written.
bool reserve_name(const BatchFolder& folder, const std::filesystem::path& file, int index);

// The job that reserved `file`; nullopt when none did (a file of a batch folder made before
// names were reserved, or of no job at all).
std::optional<int> name_owner(const BatchFolder& folder, const std::filesystem::path& file);

}  // namespace serinota::batch
