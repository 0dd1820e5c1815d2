/*
 * Prepares the output folder and writes files under names that are still free, turning system
 * error codes into DetailedError with a readable reason.
 */
#include "publishing.h"

#include "base/utf8_path.h"
#include "text_operations.h"
#include "messages/failure_sentences.h"

namespace serinota {

void ensure_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    throw DetailedError(
        "Folder keluaran tidak dapat dibuat: " + path_for_display(folder) + " (" + system_reason(ec) + ")",
        ec.message());
}

void check_output_folder(const std::filesystem::path& folder) {
  if (const std::error_code error = files::folder_write_error(folder))
    throw DetailedError(
        "Folder keluaran tidak dapat ditulis: " + path_for_display(folder) + " (" + system_reason(error) + ")",
        error.message());
  // Reached only once the folder has proved writable.
  files::remove_stale_temporary_files(folder);
}

std::filesystem::path write_unique(const std::filesystem::path& wanted, std::filesystem::path first,
                                   const std::function<void(const std::filesystem::path&)>& write,
                                   const std::function<bool(const std::filesystem::path&)>& usable) {
  for (int attempt = 0;; ++attempt) {
    try {
      write(first);
      return first;
    } catch (const files::NameTakenError&) {
      // Only a taken name is retried; other errors leave at once. Attempts run from 0 to 100, so
      // after 101 failed writes the last error goes to the caller.
      if (attempt == 100) throw;
      first = unique_path(wanted, usable);
    }
  }
}

}  // namespace serinota
