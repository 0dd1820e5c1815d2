#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

#include "core.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using testing_support::TempDir;

// A stand-in for xdg-open on the search path that records its single argument.
#ifndef _WIN32  // xdg-open is the opener off Windows; there the shell's open action is
TEST(OpenInFileManager, OpensTheFolderOfAFileWithoutAShell) {
  TempDir bin, output;
  const auto record = output / "opened.txt";
  testing_support::write_bytes(bin / "xdg-open",
                               "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record.string() + "'\nexit 3\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", bin.path().c_str(), 1);

  // The opener is not waited for: its record comes when it comes.
  const auto recorded = [&] {
    for (int i = 0; i < 200; ++i) {
      const std::string text = testing_support::read_bytes(record);
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  };
  const auto folder = output / "hasil; rm -rf x";  // a name a shell would misread
  std::filesystem::create_directories(folder);
  open_in_file_manager(folder / "dihapus.docx");  // the document itself may be gone
  EXPECT_EQ(recorded(), "1|" + folder.string());
  std::filesystem::remove(record);
  open_in_file_manager(folder);
  EXPECT_EQ(recorded(), "1|" + folder.string());

  setenv("PATH", (output.path() / "empty").c_str(), 1);
  EXPECT_THROW_MSG(open_in_file_manager(folder), std::runtime_error,
                   "Tidak ada program pembuka folder (xdg-open) di komputer ini.");
  setenv("PATH", old_path.c_str(), 1);
}

// An opener that stays until the file manager closes: the call returns at once all the same.
TEST(OpenInFileManager, NeverWaitsForTheOpener) {
  TempDir bin, output;
  // It lets go of the test's output (the test runner waits for whatever holds it) and says who
  // it is, so that the test can end it.
  const auto pid_file = output / "opener.pid";
  testing_support::write_bytes(bin / "xdg-open", "#!/bin/sh\necho $$ > '" + pid_file.string() + ".part' && mv '" +
                                                     pid_file.string() + ".part' '" + pid_file.string() +
                                                     "'\nexec sleep 30 >/dev/null 2>&1\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  open_in_file_manager(output.path());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  setenv("PATH", old_path.c_str(), 1);
  for (int i = 0; i < 100 && !std::filesystem::exists(pid_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string pid = testing_support::read_bytes(pid_file);
  ASSERT_FALSE(pid.empty());
  ::kill(std::stoi(pid), SIGKILL);
}

#endif

}  // namespace
}  // namespace serinota
