// Writes output files complete or not at all.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace serinota::files {

// The final name was taken (by another run, another program) after it was chosen; nothing was
// written under it.
class NameTakenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What publishing does to a file that stands under the final name.
enum class Existing {
  keep,     // it survives, and the write fails with NameTakenError
  replace,  // it is replaced, in one step
};

// Writes UTF-8 `content` with every "\n" as the platform's line separator (CR LF on Windows),
// optionally after a byte-order mark. The bytes go to a temporary name in the same folder, are
// flushed to the disk, and are then published under `path`: a reader never sees a partial file,
// and by default a file that appeared meanwhile survives (NameTakenError). Other failures throw
// std::runtime_error with the system's message.
void write_text_file(const std::filesystem::path& path, std::string_view content, bool byte_order_mark,
                     Existing existing = Existing::keep);

// Writes raw bytes the same way.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           Existing existing = Existing::keep);

// Removes this program's temporary files in `folder` whose writer is gone (killed between
// writing and publishing); the files of a writer that still runs are left alone. Never throws.
void remove_stale_temporary_files(const std::filesystem::path& folder);

// Whether the process of this computer with that id still runs (this one does).
bool process_runs(unsigned long id);
// What tells that process from a later one given the same id (its start time and, on Linux, the
// boot); empty when it does not run or cannot be read.
std::string process_start_mark(unsigned long id);

// The name this process's work folders begin with: `prefix`, its process id in 8 hex digits, "_".
std::string owned_prefix(std::string_view prefix);
// Removes the work folders in `folder` (the system's temporary folder) that a killed run left:
// "{prefix}{process id}_…" whose process is gone, and those of earlier versions, which named no
// owner ("{prefix}XXXXXX"), once a day old. A running process's folders are left alone. Never throws.
void remove_stale_work_folders(const std::filesystem::path& folder, std::string_view prefix);

// The temporary name that this process would write beside `path`.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// Creates, writes and removes a small file in `folder`; returns the system's error when that
// fails, else no error.
std::error_code folder_write_error(const std::filesystem::path& folder);

}  // namespace serinota::files
