/*
 * Wraps an operating system file descriptor in a move-only owner and reports failures as error
 * codes taken from errno. Reads and writes go straight to the descriptor with no buffer of their
 * own, and on POSIX a call interrupted by a signal is repeated. Only the open without an error
 * parameter throws; it and read_whole build on the open that fills one in.
 */
#include "base/file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <utility>

#include "base/utf8_path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace serinota::files {
namespace {

// Must run right after the failed call, before another call can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

int open_descriptor(const std::filesystem::path& path, FileMode mode) {
#ifdef _WIN32
  // The C runtime's "x" mode is not honoured by every msvcrt (Wine's opens and truncates): the
  // flags are.
  int flags = _O_BINARY | _O_NOINHERIT;
  // create_new fails if the path already exists, append creates a missing file and writes at its
  // end, and read never creates one. Binary mode keeps "\n" from turning into "\r\n".
  switch (mode) {
    case FileMode::create_new:
      flags |= _O_WRONLY | _O_CREAT | _O_EXCL;
      break;
    case FileMode::append:
      flags |= _O_WRONLY | _O_CREAT | _O_APPEND;
      break;
    case FileMode::read:
      flags |= _O_RDONLY;
      break;
  }
  return _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::create_new:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case FileMode::append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case FileMode::read:
      flags |= O_RDONLY;
      break;
  }
  int descriptor;
  // The umask still narrows 0666.
  do descriptor = ::open(path.c_str(), flags, 0666);
  while (descriptor < 0 && errno == EINTR);
  return descriptor;
#endif
}

}  // namespace

// The source is left with -1, so its destructor closes nothing.
File::File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the file and keep -1.
  if (this != &other) {
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

// A close error is lost here; call close() first where it matters.
File::~File() { close(); }

File File::open(const std::filesystem::path& path, FileMode mode) {
  std::error_code error;
  File file = open(path, mode, error);
  if (error) throw std::runtime_error(errno_text(path, error));
  return file;
}

File File::open(const std::filesystem::path& path, FileMode mode, std::error_code& error) {
  const int descriptor = open_descriptor(path, mode);
  // Success clears the code, so callers need to test only that; on failure the File holds -1.
  error = descriptor < 0 ? last_error() : std::error_code();
  return File(descriptor);
}

std::error_code File::write(std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    // The count is capped because _write returns an int; the loop sends the rest.
    const int written =
        _write(descriptor_, bytes.data(), static_cast<unsigned>(std::min<size_t>(bytes.size(), INT_MAX)));
#else
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
#endif
    if (written < 0) return last_error();
    // A write may be partial: if 4 of 10 bytes are taken, the next round sends 6. After an error,
    // some bytes may already be in the file.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::error_code File::sync() {
#ifdef _WIN32
  if (_commit(descriptor_) != 0) return last_error();
#else
  // A successful write only hands the bytes to the system; this waits until they are flushed to
  // the device.
  if (::fsync(descriptor_) != 0) return last_error();
#endif
  return {};
}

std::optional<std::string> read_whole(const std::filesystem::path& path, std::error_code& error) {
  File file = File::open(path, FileMode::read, error);
  if (error) return std::nullopt;
  std::string content;
  char buffer[65536];
  while (const size_t got = file.read(buffer, sizeof buffer, error)) content.append(buffer, got);
  // The loop ends on 0 for both end of file and failure, and only the code tells them apart. An
  // empty file yields an empty string, not nullopt.
  if (error) return std::nullopt;
  return content;
}

size_t File::read(char* buffer, size_t size, std::error_code& error) {
  error.clear();
  for (;;) {
#ifdef _WIN32
    const int got = _read(descriptor_, buffer, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
#else
    const ssize_t got = ::read(descriptor_, buffer, size);
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got < 0) {
      error = last_error();
      return 0;
    }
    // May be less than asked for; 0 with a clear error means the end.
    return static_cast<size_t>(got);
  }
}

std::error_code File::close() {
  // Closing twice, or closing a moved-from File, succeeds and does nothing.
  if (descriptor_ < 0) return {};
#ifdef _WIN32
  const int closed = _close(std::exchange(descriptor_, -1));
#else
  // After EINTR the descriptor is gone on Linux: never closed twice.
  const int closed = ::close(std::exchange(descriptor_, -1));
#endif
  return closed == 0 ? std::error_code() : last_error();
}

// Gives, for example, "[Errno 2] No such file or directory: 'a.txt'" on Linux.
std::string errno_text(const std::filesystem::path& path, const std::error_code& error) {
  return "[Errno " + std::to_string(error.value()) + "] " + error.message() + ": '" + path_utf8(path) + "'";
}

}  // namespace serinota::files
