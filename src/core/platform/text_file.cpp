/*
 * Writes a file so that its final name never shows half of the content: the bytes go to a
 * temporary file in the same folder, which is then renamed over the target. Text writing adds the
 * byte order mark and the platform's line ends first, then takes the same path.
 */
#include "platform/text_file.h"
#include "platform/utf8_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace serinota::platform {
namespace {

// Stays in the target's folder because a rename cannot cross file systems.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const auto name = "." + path.filename().string() + "." + std::to_string(random() % 1000000000) + ".tmp";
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
  // Saved at once, because fclose may change errno.
  const int write_error = errno;
  // Closing flushes the buffer, so a full disk may show up only here.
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

void write_text_file(const std::filesystem::path& path, std::string_view content, bool byte_order_mark) {
  std::string bytes;
  // Room for the mark's three bytes and one extra byte in sixteen: 1600 bytes reserve 1703.
  bytes.reserve(content.size() + content.size() / 16 + 3);
  if (byte_order_mark) bytes.append("\xEF\xBB\xBF");
#ifdef _WIN32
  for (char c : content) {
    // The file is opened in binary mode, which adds no CR by itself: "a\nb" becomes "a\r\nb".
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
#else
  bytes.append(content);
#endif
  write_file_atomically(path, bytes);
}

}  // namespace serinota::platform
