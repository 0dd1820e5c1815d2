#include <gtest/gtest.h>

#include <chrono>

#include "platform/child_process.h"

namespace serinota::platform {
namespace {

using Kind = ChildProcess::Ending::Kind;

// The runner against a small child program of the tests (support/fake_child.cpp): partial
// lines, progress lines, stderr, a crash, a hang.
std::vector<std::string> lines_of(ChildProcess& child) {
  std::vector<std::string> lines;
  while (auto line = child.read_line()) lines.push_back(*line);
  return lines;
}

TEST(ChildProcess, HandsOverCompleteLinesAndTheUnterminatedRest) {
  ChildProcess child(SERINOTA_FAKE_CHILD, {"lines"});
  child.start();
  EXPECT_EQ(lines_of(child), (std::vector<std::string>{"satu", "dua", "10%", "20%", "tiga"}));
  const ChildProcess::Ending ending = child.wait();
  EXPECT_EQ(ending.kind, Kind::exited);
  EXPECT_EQ(ending.code, 0);
  EXPECT_EQ(child.last_error_line(), "galat");
}

TEST(ChildProcess, ArgumentsReachTheChildUnchanged) {
  ChildProcess child(SERINOTA_FAKE_CHILD, {"args", "a b; $(echo no) 'c'", "", "-- --x"});
  child.start();
  EXPECT_EQ(lines_of(child), (std::vector<std::string>{"a b; $(echo no) 'c'", "", "-- --x"}));
}

// Ending on its own, crashing and being stopped are three different outcomes.
TEST(ChildProcess, TellsAnExitACrashAndAStopApart) {
  ChildProcess failing(SERINOTA_FAKE_CHILD, {"fail"});
  failing.start();
  EXPECT_TRUE(lines_of(failing).empty());
  const ChildProcess::Ending failed = failing.wait();
  EXPECT_EQ(failed.kind, Kind::exited);
  EXPECT_EQ(failed.code, 3);
  EXPECT_EQ(failing.error_lines(), std::vector<std::string>{"ERROR: gagal"});

  ChildProcess crashing(SERINOTA_FAKE_CHILD, {"crash"});
  crashing.start();
  EXPECT_EQ(crashing.wait().kind, Kind::crashed);

  ChildProcess hanging(SERINOTA_FAKE_CHILD, {"hang"});
  hanging.start();
  EXPECT_EQ(hanging.read_line(), "mulai");
  hanging.stop();
  EXPECT_FALSE(hanging.running());
  EXPECT_EQ(hanging.wait().kind, Kind::stopped);
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  ChildProcess child("/tidak/ada/program", {});
  EXPECT_THROW(child.start(), std::runtime_error);
}

TEST(ChildProcess, TalksBothWays) {
  ChildProcess child(SERINOTA_FAKE_CHILD, {"echo"});
  child.start();
  child.write_line("satu");
  EXPECT_EQ(child.read_line(), "ok:satu");
  child.write_line("dua");
  EXPECT_EQ(child.read_line(), "ok:dua");
  child.close_input();
  EXPECT_EQ(child.read_line(), std::nullopt);
}

TEST(ChildProcess, GivingUpEndsTheWaitWithoutEndingTheChild) {
  ChildProcess child(SERINOTA_FAKE_CHILD, {"hang"});
  child.start();
  EXPECT_EQ(child.read_line(), "mulai");
  int asked = 0;
  EXPECT_EQ(child.read_line([&asked] { return ++asked == 3; }), std::nullopt);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(child.running());
}

}  // namespace
}  // namespace serinota::platform
