// Every file the program writes or reads whole goes through here: a new file is created
// exclusively on every platform (never over a name that exists), closing reports its error, and
// a failure reads "[Errno N] text: 'path'".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace serinota::files {

enum class FileMode {
  create_new,  // write; fails with std::errc::file_exists when the name exists
  append,      // write at the end; made when missing
  read,
};

// An open file, not inherited by child processes. Closed by its destructor, which cannot report
// an error: a writer calls close() itself.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Throws std::runtime_error with errno_text() when the file cannot be opened.
  static File open(const std::filesystem::path& path, FileMode mode);
  // Returns the error instead; the file is then not open.
  static File open(const std::filesystem::path& path, FileMode mode, std::error_code& error);

  bool is_open() const { return descriptor_ >= 0; }
  // Writes all of `bytes`.
  std::error_code write(std::string_view bytes);
  // Puts what was written on the disk.
  std::error_code sync();
  // Reads up to `size` bytes; 0 at the end of the file or on an error.
  size_t read(char* buffer, size_t size, std::error_code& error);
  std::error_code close();

 private:
  explicit File(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

// The whole content of a file, or nothing with `error` saying why.
std::optional<std::string> read_whole(const std::filesystem::path& path, std::error_code& error);

// "[Errno N] text: 'path'", the form every file failure is reported in.
std::string errno_text(const std::filesystem::path& path, const std::error_code& error);

}  // namespace serinota::files
