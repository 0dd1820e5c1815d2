// serinota-batch as its users run it: the real hosts, the loopback video site and model hub.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include <unistd.h>

#include "core.h"
#include "support/media.h"
#include "support/model_hub.h"
#include "support/test_support.h"
#include "support/video_site.h"

namespace serinota {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

struct Outcome {
  int code = -1;
  std::string out;
};

// The program run to its end, its standard output kept.
Outcome batch(const std::vector<std::string>& arguments) {
  platform::ChildProcess child(SERINOTA_BATCH, arguments);
  child.start();
  Outcome outcome;
  while (std::optional<std::string> line = child.read_line()) outcome.out += *line + "\n";
  const platform::ChildProcess::Ending ending = child.wait();
  outcome.code = ending.kind == platform::ChildProcess::Ending::Kind::exited ? ending.code : -1;
  if (outcome.code != 0) outcome.out += "stderr: " + child.last_error_line() + "\n";
  return outcome;
}

Json read_json(const std::filesystem::path& path) { return Json::parse(read_bytes(path)); }

std::filesystem::path result_file(const std::filesystem::path& batch_folder, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "job-%05d.json", index);
  return batch_folder / "results" / name;
}

size_t files_in(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return 0;
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Waits (at most a minute) until `ready` holds.
bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 600; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class BatchProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site = new VideoSite();
    // Links that point at the site's root, so that a page under /busy/ or /slow/ needs nothing else from there.
    write_bytes(
        site->folder() / "busy.html",
        page("Video Sibuk",
             R"(<video controls src="/speech.m4a"><track kind="subtitles" srclang="id" src="/id.vtt"></video>)"));
    write_bytes(site->folder() / "hang.html",
                page("Video Macet", R"(<video controls src="/silent/hang.m4a"></video>)"));
  }
  static void TearDownTestSuite() { delete site; }

  std::filesystem::path write_list(const std::vector<std::string>& lines) {
    std::string text = "# arsip uji\n";
    for (const std::string& line : lines) text += line + "\n";
    write_bytes(work / "daftar.txt", text);
    return work / "daftar.txt";
  }
  std::vector<std::string> run_arguments() {
    return {"run",          (work / "batch").string(),
            "--input",      (work / "daftar.txt").string(),
            "--output",     output.string(),
            "--model",      model,
            "--device",     "cpu",
            "--retry-wait", "1"};
  }

  static VideoSite* site;
  TempDir work;
  std::filesystem::path output = work / "dokumen";
  std::string model = small_model_path();
};

VideoSite* BatchProgram::site = nullptr;

TEST_F(BatchProgram, EveryKindOfLineMakesItsDocumentAndOnlyWhatFailedRunsAgain) {
  const std::filesystem::path clip = make_speech_m4a(work.path(), kSpokenSentence, "rapat komisi.m4a");
  write_list({site->url("sub.html"), site->url("feed.xml"), "rapat komisi.m4a", site->url("busy/busy.html"),
              site->url("tidak-ada.html")});
  std::vector<std::string> arguments = run_arguments();
  arguments.insert(arguments.end(), {"--workers", "2"});
  Outcome first = batch(arguments);
  EXPECT_EQ(first.code, 1) << first.out;  // a job failed
  EXPECT_THAT(first.out, HasSubstr("Batch disiapkan: 6 tugas"));

  const std::filesystem::path folder = work / "batch";
  const struct {
    std::string source;
    const char* status;
    const char* method;
  } expected[] = {
      {site->url("sub.html"), "done", "Subtitle yang tersedia pada platform"},
      {site->url("sub2.html"), "done", "Subtitle yang tersedia pada platform"},  // the feed's videos, in its order
      {site->url("sub3.html"), "done", "Subtitle yang tersedia pada platform"},
      {path_utf8(clip), "done", "Transkripsi video lokal dengan Faster-Whisper"},
      {site->url("busy/busy.html"), "done", "Subtitle yang tersedia pada platform"},
      {site->url("tidak-ada.html"), "failed", ""},
  };
  std::vector<std::string> finished;
  for (int i = 0; i < 6; ++i) {
    const Json result = read_json(result_file(folder, i));
    EXPECT_EQ(result["job"]["source"], expected[i].source) << i;
    EXPECT_EQ(result["status"], expected[i].status) << i;
    finished.push_back(result["finished"]);
    if (std::string(expected[i].status) == "done") {
      EXPECT_EQ(result["method"], expected[i].method) << i;
      EXPECT_TRUE(std::filesystem::is_regular_file(result["files"]["docx"].get<std::string>())) << i;
      EXPECT_TRUE(std::filesystem::is_regular_file(result["files"]["srt"].get<std::string>())) << i;
      EXPECT_FALSE(result["stages"].empty()) << i;
    }
  }
  const Json failed = read_json(result_file(folder, 5));
  EXPECT_EQ(failed["error"], "Video tidak ditemukan: mungkin sudah dihapus atau tautannya salah.");
  EXPECT_EQ(failed["line"], site->url("tidak-ada.html"));
  EXPECT_EQ(failed["line_number"], 6);
  // The site refused the listing of that link once; the batch waited and asked again.
  EXPECT_THAT(
      first.out,
      HasSubstr("Situs 127.0.0.1 menolak karena terlalu banyak permintaan (HTTP 429); mencoba lagi dalam 1 detik"));
  EXPECT_EQ(files_in(output), 10u);  // five documents, five SRT files

  const Outcome table = batch({"status", folder.string()});
  EXPECT_THAT(table.out, HasSubstr("Jumlah: 6 tugas, 5 selesai, 1 gagal."));
  EXPECT_THAT(table.out, HasSubstr("Video tidak ditemukan"));
  const Json status = Json::parse(batch({"status", folder.string(), "--json"}).out);
  EXPECT_EQ(status["jobs"].size(), 6u);
  EXPECT_EQ(status["jobs"][5]["status"], "failed");

  // The link mended (now a video without subtitles: the download and Whisper road), the same command again.
  write_list({site->url("sub.html"), site->url("feed.xml"), "rapat komisi.m4a", site->url("busy/busy.html"),
              site->url("nosub.html")});
  const Outcome second = batch(run_arguments());
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_THAT(second.out, HasSubstr("1 dari 6 tugas dijalankan"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_json(result_file(folder, i))["finished"], finished[i]) << i;
  const Json mended = read_json(result_file(folder, 5));
  EXPECT_EQ(mended["status"], "done");
  EXPECT_EQ(mended["method"], "Transkripsi audio dengan Faster-Whisper");
  EXPECT_EQ(files_in(output), 12u);

  const Outcome third = batch({"run", folder.string()});
  EXPECT_EQ(third.code, 0);
  EXPECT_THAT(third.out, HasSubstr("Semua 6 tugas sudah selesai"));
}

// A terminal's Ctrl+C (to the dispatcher's process group) and a scheduler's cancel (SIGTERM to a task).
TEST_F(BatchProgram, ASignalEndsTheRunningJobLikeCancelAndLeavesNothing) {
  const struct {
    const char* name;
    std::vector<std::string> mode;
    int signal;
  } cases[] = {
      {"Ctrl+C to a local run", {"--workers", "1"}, SIGINT},
      {"scancel's SIGTERM to a task", {"--index", "0"}, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place;
    write_list({site->url("hang.html")});
    const std::filesystem::path folder = place / "batch";
    std::vector<std::string> arguments = {"run",      folder.string(),
                                          "--input",  (work / "daftar.txt").string(),
                                          "--output", (place / "dokumen").string(),
                                          "--model",  model,
                                          "--device", "cpu"};
    arguments.insert(arguments.end(), c.mode.begin(), c.mode.end());
    platform::ChildProcess program(SERINOTA_BATCH, arguments);
    program.start();
    // The download has begun (and never ends by itself).
    ASSERT_TRUE(eventually([&] {
      return read_bytes(folder / "logs" / "job-00000.log").find("Subtitle platform tidak ditemukan") !=
             std::string::npos;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::set<int> family = processes_with(folder.string());
    for (int pid : processes_with("extractor_host.py")) family.insert(pid);
    int leader = 0;
    for (int pid : processes_with(folder.string()))
      if (read_bytes("/proc/" + std::to_string(pid) + "/cmdline").find(std::string("--worker") + '\0') ==
          std::string::npos)
        leader = pid;
    ASSERT_GT(leader, 0);
    // The terminal signals the foreground group; a scheduler signals every process of the task.
    if (c.signal == SIGINT) {
      ::kill(-leader, SIGINT);
    } else {
      for (int pid : family) ::kill(pid, SIGTERM);
    }
    while (program.read_line()) {
    }
    const platform::ChildProcess::Ending ending = program.wait();
    EXPECT_EQ(ending.kind, platform::ChildProcess::Ending::Kind::exited);
    EXPECT_EQ(ending.code, 3);
    const Json result = read_json(result_file(folder, 0));
    EXPECT_EQ(result["status"], "cancelled");
    EXPECT_EQ(result["error"], "Proses dibatalkan oleh pengguna.");
    EXPECT_EQ(files_in(place / "dokumen"), 0u) << "no partial file";
    for (int pid : family) EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " still runs";
  }
}

TEST(BatchPrefetch, TwoFetchesIntoOneEmptyCacheAndTheNextFindsTheModel) {
  TempDir cache;
  ModelHub hub(cache.path());
  Outcome first, second;
  std::thread other([&] { second = batch({"prefetch", "--model", "base"}); });
  first = batch({"prefetch", "--model", "base"});
  other.join();
  EXPECT_EQ(first.code, 0) << first.out;
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_THAT(first.out + second.out, HasSubstr("Model Whisper 'base' siap di cache."));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.path()))
    EXPECT_EQ(entry.path().extension(),
              entry.path().extension() == ".incomplete" ? "" : entry.path().extension().string())
        << "left half-fetched: " << entry.path();

  const size_t asked = hub.requests().size();
  const Outcome third = batch({"prefetch", "--model", "base"});
  EXPECT_EQ(third.code, 0) << third.out;
  EXPECT_THAT(third.out, HasSubstr("Model Whisper 'base' sudah ada di cache."));
  EXPECT_EQ(hub.requests().size(), asked) << "a model in the cache is never fetched";
}

}  // namespace
}  // namespace serinota
