#include <gtest/gtest.h>

#include <cstdlib>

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
  testing_support::write_bytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record.string() + "'\nexit 3\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", bin.path().c_str(), 1);

  const auto folder = output / "hasil; rm -rf x";  // a name a shell would misread
  std::filesystem::create_directories(folder);
  open_in_file_manager(folder / "dihapus.docx");  // the document itself may be gone
  EXPECT_EQ(testing_support::read_bytes(record), "1|" + folder.string());
  open_in_file_manager(folder);
  EXPECT_EQ(testing_support::read_bytes(record), "1|" + folder.string());

  setenv("PATH", (output.path() / "empty").c_str(), 1);
  EXPECT_NO_THROW(open_in_file_manager(folder));  // no opener: nothing happens
  setenv("PATH", old_path.c_str(), 1);
}

#endif

}  // namespace
}  // namespace serinota
