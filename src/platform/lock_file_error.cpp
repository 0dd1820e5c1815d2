/*
 * Turns a failed QLockFile into an error code, empty when the lock is held elsewhere or reports no
 * error.
 */
#include "platform/lock_file_error.h"

#include <QLockFile>

#include "base/text_file.h"

namespace serinota::platform {

std::error_code lock_file_error(const QLockFile& lock, const std::filesystem::path& folder) {
  if (lock.error() == QLockFile::LockFailedError || lock.error() == QLockFile::NoError) return {};
  // The folder is asked first, since its own error says more than the lock's broad kinds.
  if (const std::error_code reason = files::folder_write_error(folder)) return reason;
  return lock.error() == QLockFile::PermissionError ? std::make_error_code(std::errc::permission_denied)
                                                    : std::make_error_code(std::errc::io_error);
}

}  // namespace serinota::platform
