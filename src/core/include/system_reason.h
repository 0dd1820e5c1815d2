// Why a file or folder could not be used, in the words of the failure sentences.
#pragma once

#include <string>
#include <system_error>

namespace serinota {

// The file system's common reasons (read-only, no permission, disk full, quota, not found, a file
// where a folder should be, name too long) in Indonesian; the system's own text for the others.
std::string system_reason(const std::error_code& error);

}  // namespace serinota
