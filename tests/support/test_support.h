// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "records.h"

namespace serinota {
inline void PrintTo(const TranscriptSegment& s, std::ostream* os) {
  *os << "[" << s.start << "–" << s.end << "] «" << s.text << "»";
}
}  // namespace serinota

// Checks the type and the message of an exception.
#define EXPECT_THROW_MSG(statement, type, message)                      \
  do {                                                                  \
    try {                                                               \
      statement;                                                        \
      ADD_FAILURE() << "no exception thrown";                           \
    } catch (const type& error) {                                       \
      EXPECT_EQ(std::string(error.what()), std::string(message));       \
    } catch (const std::exception& error) {                             \
      ADD_FAILURE() << "other exception: " << error.what();             \
    }                                                                   \
  } while (0)

namespace serinota::testing_support {

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("serinota-test-" + std::to_string(random()) + std::to_string(random()));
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

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace serinota::testing_support
