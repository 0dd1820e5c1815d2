/*
 * Checks what File does to the disk in each mode and how its errors read. One parameterised test
 * prepares a file or leaves the name free, opens it, then reads or writes, and at last compares
 * the bytes on disk. Opening comes in two forms: one reports through an error code, the other
 * throws, and the last test covers the text of the thrown error.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/file.h"
#include "support/test_support.h"

namespace serinota::files {
namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

struct OpenCase {
  const char* name;
  FileMode mode;
  std::optional<std::string> before;  // the file's bytes before, or no file
  std::errc expected_error;           // std::errc{} for none
  // After a refused open these are the old bytes, which shows that nothing was truncated.
  std::string after;                  // what the file holds after writing "neu" (when open)
};

class OpenModes : public testing::TestWithParam<OpenCase> {};

// Wine's msvcrt ignores the "x" of fopen's "wbx" and truncates: a new file must never be one
// that exists, on every platform.
TEST_P(OpenModes, CreateOnlyNewAppendAtTheEndReadWhatIsThere) {
  const OpenCase& c = GetParam();
  TempDir folder;
  const auto path = folder / "berkas.txt";
  // An empty string makes an empty file, which is not the same as no file: create_new has to
  // refuse it too.
  if (c.before) write_bytes(path, *c.before);
  std::error_code error;
  File file = File::open(path, c.mode, error);
  EXPECT_TRUE(error == c.expected_error) << error.message();
  EXPECT_EQ(file.is_open(), !error);
  if (file.is_open() && c.mode == FileMode::read) {
    char buffer[16];
    const size_t got = file.read(buffer, sizeof buffer, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(std::string(buffer, got), *c.before);
  } else if (file.is_open()) {
    // write, sync and close return their error, so false means success.
    EXPECT_FALSE(file.write("neu"));
    EXPECT_FALSE(file.sync());
    EXPECT_FALSE(file.close());
  }
  EXPECT_FALSE(file.close()) << "a second close does nothing";
  // A file is expected if there was one before or if the open succeeded. Only a failed open of a
  // free name must leave nothing behind.
  if (c.before || !error)
    EXPECT_EQ(read_bytes(path), c.after);
  else
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenModes,
    testing::Values(OpenCase{"NewName", FileMode::create_new, std::nullopt, std::errc{}, "neu"},
                    OpenCase{"ExistingNameKept", FileMode::create_new, "alt", std::errc::file_exists, "alt"},
                    OpenCase{"ExistingEmptyNameKept", FileMode::create_new, "", std::errc::file_exists, ""},
                    OpenCase{"AppendMakesTheFile", FileMode::append, std::nullopt, std::errc{}, "neu"},
                    OpenCase{"AppendAddsAtTheEnd", FileMode::append, "alt\n", std::errc{}, "alt\nneu"},
                    OpenCase{"ReadMissing", FileMode::read, std::nullopt, std::errc::no_such_file_or_directory, ""},
                    OpenCase{"ReadExisting", FileMode::read, "alt", std::errc{}, "alt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileErrors, ReadOneFormAndNameThePath) {
  TempDir folder;
  const auto missing = folder / "tidak-ada.srt";
  try {
    File::open(missing, FileMode::read);
    FAIL() << "a missing file opened";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              errno_text(missing, std::make_error_code(std::errc::no_such_file_or_directory)));
    // 2 is ENOENT, and the position 0 demands that the message starts with it.
    EXPECT_EQ(std::string(error.what()).rfind("[Errno 2] ", 0), 0u) << error.what();
  }
}

}  // namespace
}  // namespace serinota::files
