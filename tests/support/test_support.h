// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>

#include "records.h"

#ifdef _WIN32
#include <windows.h>

// The environment as the tests set it, on Windows too (the C runtime keeps its own copy, which
// getenv and the child processes read).
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

namespace serinota {
inline void PrintTo(const TranscriptSegment& s, std::ostream* os) {
  *os << "[" << s.start << "–" << s.end << "] «" << s.text << "»";
}
}  // namespace serinota

// Checks the type and the message of an exception.
#define EXPECT_THROW_MSG(statement, type, message)                     \
  do {                                                                 \
    try {                                                              \
      statement;                                                       \
      ADD_FAILURE() << "no exception thrown";                          \
    } catch (const type& error) {                                      \
      EXPECT_EQ(std::string(error.what()), std::string(message));      \
    } catch (const std::exception& error) {                            \
      ADD_FAILURE() << "other exception: " << error.what();            \
    } catch (...) {                                                    \
      ADD_FAILURE() << "an exception not derived from std::exception"; \
    }                                                                  \
  } while (0)

namespace serinota::testing_support {

// The platform's line break in the text files the product writes.
#ifdef _WIN32
inline const std::string kLineBreak = "\r\n";
#else
inline const std::string kLineBreak = "\n";
#endif

// Whether this Windows program runs under Wine, which cannot show everything Windows does.
inline bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("serinota-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Runs a command and returns its standard output; the exit status goes to `status`.
// Tests only: the arguments are quoted for the shell that popen uses (cmd.exe on Windows).
inline std::string run_capture(const std::vector<std::string>& argv, int* status = nullptr) {
  std::string command;
#ifdef _WIN32
  command = "\"";  // cmd.exe drops the outermost pair of quotes
  for (const std::string& arg : argv) {
    command += "\"";
    for (char c : arg) command += c == '"' ? std::string("\\\"") : std::string(1, c);
    command += "\" ";
  }
  command += "\"";
  FILE* pipe = _popen(command.c_str(), "rb");
#else
  for (const std::string& arg : argv) {
    command += "'";
    for (char c : arg) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "' ";
  }
  FILE* pipe = popen(command.c_str(), "r");
#endif
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
#ifdef _WIN32
  const int rc = _pclose(pipe);
#else
  const int rc = pclose(pipe);
#endif
  if (status) *status = rc;
  return out;
}

// The project's Python environment (override with SERINOTA_VENV).
inline std::filesystem::path venv_python() {
  const char* venv = std::getenv("SERINOTA_VENV");
  const std::filesystem::path folder(venv && *venv ? venv : SERINOTA_TEST_VENV);
#ifdef _WIN32
  return folder / "Scripts" / "python.exe";
#else
  return folder / "bin" / "python";
#endif
}

#ifdef _WIN32
// The Linux path of a file under Wine, where a Windows program may start a Linux one (the
// document reader in the Linux Python environment) but must hand it Linux paths.
inline std::string unix_path(const std::filesystem::path& path) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return path.string();
  char* converted = convert(std::filesystem::absolute(path).c_str());
  std::string out = converted ? converted : path.string();
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}
#endif

// Writes into `folder` until its file system is full (a small tmpfs a test mounted there).
inline void fill_disk(const std::filesystem::path& folder) {
  std::FILE* filler = std::fopen((folder / "isi").string().c_str(), "wb");
  const std::string block(4096, 'x');
  while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
  }
  if (filler) std::fclose(filler);
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace serinota::testing_support
