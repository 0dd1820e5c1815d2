#include <gtest/gtest.h>

#include <chrono>

#include "platform/child_process.h"

namespace serinota::platform {
namespace {

// The runner against /bin/sh playing the child: partial lines, progress lines, stderr, a hang.
std::vector<std::string> lines_of(ChildProcess& child) {
  std::vector<std::string> lines;
  while (auto line = child.read_line()) lines.push_back(*line);
  return lines;
}

TEST(ChildProcess, HandsOverCompleteLinesAndTheUnterminatedRest) {
  ChildProcess child("/bin/sh", {"-c", "printf 'satu\\r\\ndua\\r10%%\\r20%%\\n'; sleep 0.1; printf 'tiga'; echo galat >&2"});
  child.start();
  EXPECT_EQ(lines_of(child), (std::vector<std::string>{"satu", "dua", "10%", "20%", "tiga"}));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.last_error_line(), "galat");
}

TEST(ChildProcess, ArgumentsReachTheChildUnchanged) {
  ChildProcess child("/bin/sh", {"-c", "printf '%s\\n' \"$1\"", "sh", "a b; $(echo no) 'c'"});
  child.start();
  EXPECT_EQ(lines_of(child), std::vector<std::string>{"a b; $(echo no) 'c'"});
}

TEST(ChildProcess, ReportsTheExitStatusAndACrash) {
  ChildProcess failing("/bin/sh", {"-c", "echo 'ERROR: gagal' >&2; exit 3"});
  failing.start();
  EXPECT_TRUE(lines_of(failing).empty());
  EXPECT_EQ(failing.wait(), 3);
  EXPECT_EQ(failing.error_lines(), std::vector<std::string>{"ERROR: gagal"});
  ChildProcess crashing("/bin/sh", {"-c", "kill -SEGV $$"});
  crashing.start();
  EXPECT_EQ(crashing.wait(), -1);
}

TEST(ChildProcess, StopEndsAHangingChild) {
  ChildProcess child("/bin/sh", {"-c", "echo mulai; exec sleep 60"});
  child.start();
  EXPECT_EQ(child.read_line(), "mulai");
  const auto start = std::chrono::steady_clock::now();
  child.stop();
  EXPECT_FALSE(child.running());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  ChildProcess child("/tidak/ada/program", {});
  EXPECT_THROW(child.start(), std::runtime_error);
}

TEST(ChildProcess, TalksBothWays) {
  ChildProcess child("/bin/sh", {"-c", "while read line; do echo \"ok:$line\"; done"});
  child.start();
  child.write_line("satu");
  EXPECT_EQ(child.read_line(), "ok:satu");
  child.write_line("dua");
  EXPECT_EQ(child.read_line(), "ok:dua");
  child.close_input();
  EXPECT_EQ(child.read_line(), std::nullopt);
}

}  // namespace
}  // namespace serinota::platform
