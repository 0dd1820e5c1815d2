#include "base/text_file.h"
#include "base/file.h"
#include "base/utf8_path.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace serinota::files {
namespace {

// ".serinota-<writer's process id, 8 hex>-<12 hex>.tmp": short and of fixed length, so that a
// final name that fits the file system's limit never fails because its temporary sibling is
// longer; the process id tells a later run whether the writer still lives.
constexpr std::string_view kTemporaryPrefix = ".serinota-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryNameLength = kTemporaryPrefix.size() + 8 + 1 + 12 + kTemporarySuffix.size();

unsigned long this_process() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

}  // namespace

bool process_runs(unsigned long id) {
  if (id == this_process()) return true;
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  if (::kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM) return false;
  // A process that ended but was not yet collected by its parent runs no more.
  if (std::FILE* stat = std::fopen(("/proc/" + std::to_string(id) + "/stat").c_str(), "r")) {
    char buffer[512];
    const size_t size = std::fread(buffer, 1, sizeof buffer - 1, stat);
    std::fclose(stat);
    const std::string fields(buffer, size);
    const size_t name_end = fields.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < fields.size() && fields[name_end + 2] == 'Z') return false;
  }
  return true;
#endif
}

std::string process_start_mark(unsigned long id) {
  if (!process_runs(id)) return {};
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (!process) return {};
  FILETIME created, exited, kernel, user;
  const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!known) return {};
  return std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
#else
  // The start in clock ticks since boot (the 22nd field), and which boot.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(id) + "/stat").c_str(), "r");
  if (!stat) return {};
  char buffer[1024];
  const size_t size = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  const std::string fields(buffer, size);
  size_t at = fields.rfind(')');
  if (at == std::string::npos) return {};
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = fields.find(' ', at + 1);
  if (at == std::string::npos) return {};
  const std::string start = fields.substr(at + 1, fields.find(' ', at + 1) - at - 1);
  std::string boot;
  if (std::FILE* id_file = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, id_file)) boot = line;
    std::fclose(id_file);
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
  }
  return boot + ":" + start;
#endif
}

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::error_code& error) {
  throw std::runtime_error(errno_text(path, error));
}

// Puts the written file under its final name, never over a file that stands there.
std::error_code publish(const std::filesystem::path& temporary, const std::filesystem::path& path) {
#ifdef _WIN32
  if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
  return std::error_code(static_cast<int>(error), std::system_category());
#else
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return {errno, std::generic_category()};
  // File systems without it: a hard link is refused on an existing name.
  if (::link(temporary.c_str(), path.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return {errno, std::generic_category()};
  // Neither (FAT on a memory stick): a look, then a rename; the small window stays open there.
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
    return std::make_error_code(std::errc::file_exists);
  std::filesystem::rename(temporary, path, ec);
  return ec;
#endif
}

// The name's entry in its folder reaches the disk too, not only the bytes.
void flush_folder(const std::filesystem::path& folder) {
#ifndef _WIN32
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
#else
  (void)folder;
#endif
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char name[kTemporaryNameLength + 1];
  std::snprintf(name, sizeof name, ".serinota-%08lx-%012llx.tmp", this_process() & 0xFFFFFFFFul,
                static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
  return path.parent_path() / name;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, Existing existing) {
  const std::filesystem::path temporary = temporary_sibling(path);
  std::error_code error;
  File file = File::open(temporary, FileMode::create_new, error);
  if (error) fail(path, error);
  // On the disk before the name points at it: a power cut must not leave an empty document.
  error = file.write(bytes);
  if (!error) error = file.sync();
  const std::error_code closed = file.close();
  if (!error) error = closed;
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    fail(path, error);
  }
  std::error_code published;
  if (existing == Existing::replace)
    std::filesystem::rename(temporary, path, published);
  else
    published = publish(temporary, path);
  if (const std::error_code ec = published) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (ec == std::errc::file_exists) throw NameTakenError("Nama file sudah terpakai: " + path_utf8(path));
    fail(path, ec);
  }
  flush_folder(path.parent_path());
}

void remove_stale_temporary_files(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_utf8(it->path().filename());
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) continue;
    std::error_code ignored;
    if (name.size() == kTemporaryNameLength && name[kTemporaryPrefix.size() + 8] == '-') {
      const unsigned long writer = std::strtoul(name.substr(kTemporaryPrefix.size(), 8).c_str(), nullptr, 16);
      if (!process_runs(writer)) std::filesystem::remove(it->path(), ignored);
    } else if (name.size() == kTemporaryPrefix.size() + 16 + kTemporarySuffix.size()) {
      // Earlier versions named no writer: such a file a day old is no one's work in progress.
      const auto written = std::filesystem::last_write_time(it->path(), ignored);
      if (!ignored && std::filesystem::file_time_type::clock::now() - written > std::chrono::hours(24))
        std::filesystem::remove(it->path(), ignored);
    }
  }
}

std::string owned_prefix(std::string_view prefix) {
  char owner[16];
  std::snprintf(owner, sizeof owner, "%08lx_", this_process() & 0xFFFFFFFFul);
  return std::string(prefix) + owner;
}

void remove_stale_work_folders(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_utf8(it->path().filename());
    std::error_code ignored;
    if (!name.starts_with(prefix) || !it->is_directory(ignored)) continue;
    const std::string rest = name.substr(prefix.size());
    const bool owned = rest.size() > 9 && rest[8] == '_' && rest.find_first_not_of("0123456789abcdef") >= 8;
    if (owned) {
      if (!process_runs(std::strtoul(rest.substr(0, 8).c_str(), nullptr, 16)))
        std::filesystem::remove_all(it->path(), ignored);
    } else if (rest.size() == 6) {
      const auto written = std::filesystem::last_write_time(it->path(), ignored);
      if (!ignored && std::filesystem::file_time_type::clock::now() - written > std::chrono::hours(24))
        std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

std::error_code folder_write_error(const std::filesystem::path& folder) {
  const std::filesystem::path probe = temporary_sibling(folder / "probe");
  std::error_code error;
  File file = File::open(probe, FileMode::create_new, error);
  if (error) return error;
  // A few bytes, not an empty file: a full disk still has room for a name.
  error = file.write("serinota");
  const std::error_code closed = file.close();
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return error ? error : closed;
}

void write_text_file(const std::filesystem::path& path, std::string_view content, bool byte_order_mark,
                     Existing existing) {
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
  write_file_atomically(path, bytes, existing);
}

}  // namespace serinota::files
