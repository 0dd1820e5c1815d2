#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core.h"
#include "platform/child_process.h"
#include "support/test_support.h"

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

// Output reaches the program however the child paces it: after a silence (a host downloads or
// loads a model without a word), and as one line larger than any pipe's buffer (a long
// transcript's answer) while the child fills its error stream far beyond it, before and after.
TEST(ChildProcess, OutputArrivesAfterSilencesAndFloods) {
  {
    ChildProcess child(SERINOTA_FAKE_CHILD, {"pause", "2"});
    child.start();
    EXPECT_EQ(lines_of(child), (std::vector<std::string>{"satu", "dua"}));
    EXPECT_EQ(child.wait().kind, Kind::exited);
  }
  {
    ChildProcess child(SERINOTA_FAKE_CHILD, {"flood"});
    child.start();
    const std::vector<std::string> lines = lines_of(child);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "selesai" + std::string((3 << 20) - 7, 'y'));
    const ChildProcess::Ending ending = child.wait();
    EXPECT_EQ(ending.kind, Kind::exited);
    EXPECT_EQ(ending.code, 0);
    EXPECT_EQ(child.error_lines().size(), 200u);
    EXPECT_EQ(child.last_error_line(), std::string(1023, 'x'));
  }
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

// The extractor and the engine never need the API key the program reads; other variables pass.
TEST(ChildProcess, TheApiKeyStaysWithTheProgram) {
  setenv("OPENAI_API_KEY", "sk-rahasia", 1);
  setenv("SERINOTA_TEST_VALUE", "terlihat", 1);
  ChildProcess child(SERINOTA_FAKE_CHILD, {"env", "OPENAI_API_KEY", "SERINOTA_TEST_VALUE"});
  child.start();
  EXPECT_EQ(lines_of(child), (std::vector<std::string>{"(tidak ada)", "terlihat"}));
  unsetenv("OPENAI_API_KEY");
  unsetenv("SERINOTA_TEST_VALUE");
}

// A program that ends during a run takes every child along.
TEST(ChildProcess, StoppingAllEndsEveryRunningChild) {
  ChildProcess first(SERINOTA_FAKE_CHILD, {"hang"});
  ChildProcess second(SERINOTA_FAKE_CHILD, {"echo"});
  first.start();
  second.start();
  EXPECT_EQ(first.read_line(), "mulai");
  serinota::stop_child_processes();
  EXPECT_EQ(first.read_line(), std::nullopt);
  EXPECT_EQ(second.read_line(), std::nullopt);
  first.wait();
  second.wait();
  EXPECT_FALSE(first.running());
  EXPECT_FALSE(second.running());
}

bool process_alive(unsigned long pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
#else
  // A zombie waits for its new parent to reap it: it no longer runs.
  const std::string stat = testing_support::read_bytes("/proc/" + std::to_string(pid) + "/stat");
  const size_t after_name = stat.rfind(')');
  return after_name != std::string::npos && stat.size() > after_name + 2 && stat[after_name + 2] != 'Z';
#endif
}

// Whatever a child started ends with it, however it ends: yt-dlp hands a live stream to ffmpeg,
// which must not go on downloading after a cancel, after the run or after the program.
TEST(ChildProcess, WhatTheChildStartedEndsWithIt) {
  const struct {
    const char* name;
    std::function<void(ChildProcess&)> end;
  } endings[] = {
      {"kill", [](ChildProcess& child) { child.kill(); }},
      {"stop", [](ChildProcess& child) { child.stop(); }},
      {"destructor", [](ChildProcess&) {}},
      {"program ends", [](ChildProcess&) { serinota::stop_child_processes(); }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    unsigned long grandchild = 0;
    {
      ChildProcess child(SERINOTA_FAKE_CHILD, {"family"});
      child.start();
      const std::optional<std::string> line = child.read_line();
      ASSERT_TRUE(line.has_value());
      grandchild = std::stoul(*line);
      ASSERT_TRUE(process_alive(grandchild));
      ending.end(child);
    }
    bool alive = true;
    for (int i = 0; i < 20 && alive; ++i) {
      alive = process_alive(grandchild);
      if (alive) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(alive) << "the grandchild " << grandchild << " outlived its parent";
  }
}

#ifndef _WIN32  // on Windows the children's job ends them with the process, not with a thread
// A child ends with the thread that started it: a run's worker takes its children along.
TEST(ChildProcess, ChildEndsWithTheThreadThatStartedIt) {
  std::unique_ptr<ChildProcess> child;
  std::thread([&] {
    child = std::make_unique<ChildProcess>(SERINOTA_FAKE_CHILD, std::vector<std::string>{"hang"});
    child->start();
  }).join();
  EXPECT_EQ(child->wait().kind, Kind::crashed);
}
#endif

}  // namespace
}  // namespace serinota::platform
