// Why a lock file could not be taken, told apart: another process holds it (the caller waits or
// says "busy"), or it could not be made at all (a full disk, a read-only folder, no access),
// which no wait mends and which the user reads by its reason.
#pragma once

#include <filesystem>
#include <system_error>

class QLockFile;

namespace serinota::platform {

// Empty when `lock` failed because another process holds it; else the reason the lock file
// could not be made in `folder` (the folder's own write error when it has one, else an I/O
// error).
std::error_code lock_file_error(const QLockFile& lock, const std::filesystem::path& folder);

}  // namespace serinota::platform
