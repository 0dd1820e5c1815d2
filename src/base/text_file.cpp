#include "base/text_file.h"
#include "base/utf8_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace serinota::platform {
namespace {

// A short fixed-length name, so that a final name that fits the file system's limit never
// fails because its temporary sibling is longer.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, ".serinota-%016llx.tmp", static_cast<unsigned long long>(random()));
  return path.parent_path() / name;
}

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
  throw std::runtime_error("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + path_utf8(path) + "'");
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temporary = temporary_sibling(path);
#ifdef _WIN32
  std::FILE* file = _wfopen(temporary.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
#endif
  if (!file) fail(path, errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int write_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    fail(path, written ? errno : write_error);
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    fail(path, ec.value());
  }
}

std::string folder_write_error(const std::filesystem::path& folder) {
  const std::filesystem::path probe = temporary_sibling(folder / "probe");
#ifdef _WIN32
  std::FILE* file = _wfopen(probe.c_str(), L"wbx");
#else
  std::FILE* file = std::fopen(probe.c_str(), "wbx");
#endif
  if (!file) return std::strerror(errno);
  // A few bytes, not an empty file: a full disk still has room for a name.
  const bool written = std::fwrite("serinota", 1, 8, file) == 8 && std::fflush(file) == 0;
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  const int close_error = errno;
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  if (!written) return std::strerror(error);
  if (!closed) return std::strerror(close_error);
  return {};
}

void write_text_file(const std::filesystem::path& path, std::string_view content, bool byte_order_mark) {
  std::string bytes;
  bytes.reserve(content.size() + content.size() / 16 + 3);
  if (byte_order_mark) bytes.append("\xEF\xBB\xBF");
#ifdef _WIN32
  for (char c : content) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
#else
  bytes.append(content);
#endif
  write_file_atomically(path, bytes);
}

}  // namespace serinota::platform
