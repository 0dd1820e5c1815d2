// serinota-batch as its users run it: the real hosts, the loopback video site and model hub.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <csignal>
#include <regex>
#include <thread>

#include <sys/mount.h>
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

// What a finished run left behind. `code` stays -1 until a real exit code is stored, so a run that
// did not exit by itself can't pass for success (0) or for one of the program's own codes, such as
// 1, 2 and 3 in the tests below.
struct Outcome {
  int code = -1;
  std::string out;
  std::string error;  // the last line of the error stream
};

// Every process a test starts carries this in its environment, and so does all they start: the
// test finds its own processes by it, whatever else runs on the machine.
constexpr const char* kMark = "SERINOTA_TEST_MARK";

// The process id keeps two test programs running side by side apart, and the counter keeps the
// runs within one program apart: process 4711 hands out "4711-1", then "4711-2".
std::string new_mark() {
  static int count = 0;
  return std::to_string(getpid()) + "-" + std::to_string(++count);
}

// The program run to its end, its standard output kept.
Outcome batch(const std::vector<std::string>& arguments, const std::string& mark = "") {
  platform::ChildProcess child(SERINOTA_BATCH, arguments);
  if (!mark.empty()) child.set_environment(kMark, mark);
  child.start();
  // Output is read to its end before wait(): a child blocked on output that nobody reads would not
  // get as far as exiting.
  Outcome outcome;
  while (std::optional<std::string> line = child.read_line()) outcome.out += *line + "\n";
  const platform::ChildProcess::Ending ending = child.wait();
  // An exit code counts only for a normal exit. An end of another kind, such as a signal, becomes
  // -1, so no test takes its number for the program's verdict.
  outcome.code = ending.kind == platform::ChildProcess::Ending::Kind::exited ? ending.code : -1;
  outcome.error = child.last_error_line();
  // The error line joins `out` so that an assertion printing `out` also shows why the run failed.
  // Callers that parse `out` as JSON or check how it ends therefore depend on exit code 0: after a
  // failure there is one more line at the end.
  if (outcome.code != 0) outcome.out += "stderr: " + outcome.error + "\n";
  return outcome;
}

// Counts the direct entries of `folder` whose names end in `ending`, without going into
// subfolders. The error_code form of the iterator makes a missing folder count as 0 instead of
// throwing, which matters to tests that poll an output folder before the program has made it.
size_t files_ending(const std::filesystem::path& folder, const std::string& ending) {
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The length is compared first because the subtraction is unsigned: for a name shorter than
    // the ending it would wrap round to a huge position and compare() would throw.
    if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) ++count;
  }
  return count;
}

// Text that isn't complete JSON makes parse() throw, which gtest reports as a failure of the test
// that asked.
Json read_json(const std::filesystem::path& path) { return Json::parse(read_bytes(path)); }

// The number is padded to five digits, as in the program's own file names: index 5 gives
// results/job-00005.json. 32 bytes hold the longest int with room to spare.
std::filesystem::path result_file(const std::filesystem::path& batch_folder, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "job-%05d.json", index);
  return batch_folder / "results" / name;
}

// Counts entries of whatever kind, subfolders included. A folder that was never made counts as 0,
// so "nothing was published" holds whether or not the program got as far as creating it.
size_t files_in(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return 0;
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Waits (at most a minute) until `ready` holds.
bool eventually(const std::function<bool()>& ready) {
  // 600 rounds of 100 ms make up the minute; time spent inside `ready` comes on top, so the check
  // should be quick. It is made before the first sleep, and a condition that already holds costs
  // no waiting.
  for (int i = 0; i < 600; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Fixture of the batch tests. gtest builds a new object for each test, so `work`, `output` and the
// list start fresh, while the one `site` serves the whole suite. Its record of requests therefore
// carries over from test to test, and a test that looks at it must first note where its own part
// begins.
class BatchProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site = new VideoSite();
    // Links that point at the site's root, so that a page under /busy/ or /slow/ needs nothing else from there.
    write_bytes(
        site->folder() / "busy.html",
        page("Video Sibuk",
             R"(<video controls src="/speech.m4a"><track kind="subtitles" srclang="id" src="/id.vtt"></video>)"));
    // This page has no subtitle track, so a job for it goes on to download the video. That is the
    // point where the tests interrupt, kill or signal it.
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
  // Tests change this vector by position: [0] is the command, which they turn into "prepare", [1]
  // the batch folder and [5] the output folder. New options belong after these. The retry wait of
  // one second keeps the refused request short and appears in the message the first test expects.
  std::vector<std::string> run_arguments() {
    return {"run",          (work / "batch").string(),
            "--input",      (work / "daftar.txt").string(),
            "--output",     output.string(),
            "--model",      model,
            "--device",     "cpu",
            "--retry-wait", "1"};
  }

  // `run` of the list (marked) once job 0's download has begun; nothing when it never began.
  std::unique_ptr<platform::ChildProcess> run_until_downloading(const std::string& mark) {
    auto program = std::make_unique<platform::ChildProcess>(SERINOTA_BATCH, run_arguments());
    program->set_environment(kMark, mark);
    program->start();
    // The awaited phrase is logged when a page offers no subtitles, just ahead of the download.
    // The first line of the list must therefore be such a page, for instance hang.html; with a
    // page that has subtitles this would wait out its minute and return null.
    const std::filesystem::path log = work / "batch" / "logs" / "job-00000.log";
    if (!eventually([&] { return read_bytes(log).find("Subtitle platform tidak ditemukan") != std::string::npos; }))
      return nullptr;
    // The program is still running when it is handed over: the caller has to end it, read its
    // output to the end and wait for it.
    return program;
  }

  static VideoSite* site;
  // Must stay above `output`, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  TempDir work;
  std::filesystem::path output = work / "dokumen";
  std::string model = small_model_path();
};

VideoSite* BatchProgram::site = nullptr;

TEST_F(BatchProgram, EveryKindOfLineMakesItsDocumentAndOnlyWhatFailedRunsAgain) {
  // The clip lies beside the list and is listed by its bare name. The full path expected as the
  // job's source below shows that such names are resolved from there and not from the current
  // folder of the test.
  const std::filesystem::path clip = make_speech_m4a(work.path(), kSpokenSentence, "rapat komisi.m4a");
  // Five lines give six jobs, because the feed stands for two videos. They take numbers 1 and 2,
  // which moves the clip to 3, the busy page to 4 and the missing page to 5.
  write_list({site->url("sub.html"), site->url("feed.xml"), "rapat komisi.m4a", site->url("busy/busy.html"),
              site->url("tidak-ada.html")});
  std::vector<std::string> arguments = run_arguments();
  arguments.insert(arguments.end(), {"--workers", "2"});
  Outcome first = batch(arguments);
  EXPECT_EQ(first.code, 1) << first.out;  // a job failed
  EXPECT_THAT(first.out, HasSubstr("Batch disiapkan: 6 tugas"));

  const std::filesystem::path folder = work / "batch";
  // The position in this table is the job number. The empty method of the failed job is not
  // compared, since the loop looks at methods and files of "done" rows alone.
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
  // The finishing times serve as fingerprints: if they are unchanged after the second run, those
  // jobs did not run again.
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
  // The whole output has to be one JSON text here, so the command must exit with 0 and print
  // nothing beside it.
  const Json status = Json::parse(batch({"status", folder.string(), "--json"}).out);
  EXPECT_EQ(status["jobs"].size(), 6u);
  EXPECT_EQ(status["jobs"][5]["status"], "failed");

  // The link mended (now a video without subtitles: the download and Whisper road), the same command again.
  write_list({site->url("sub.html"), site->url("feed.xml"), "rapat komisi.m4a", site->url("busy/busy.html"),
              site->url("nosub.html")});
  // `run` with --input reads the changed list into the existing batch first, then runs what is not
  // done. The total stays at 6 because one line was exchanged for another.
  const Outcome second = batch(run_arguments());
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_THAT(second.out, HasSubstr("1 dari 6 tugas dijalankan"));
  // Jobs 0 to 4 kept their lines, so their results must be those of the first run. Job 5 is left
  // out, as its line is gone.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_json(result_file(folder, i))["finished"], finished[i]) << i;
  // The mended line is a new job after the last; the old one's index stays, unused.
  const Json mended = read_json(result_file(folder, 6));
  EXPECT_EQ(mended["status"], "done");
  EXPECT_EQ(mended["method"], "Transkripsi audio dengan Faster-Whisper");
  // Whisper's device and speed, as the job's log told them.
  EXPECT_EQ(mended["transcription"]["device"], "cpu");
  EXPECT_EQ(mended["transcription"]["compute_type"], "int8");
  EXPECT_GT(mended["transcription"]["audio_seconds"].get<double>(), 1.0);
  EXPECT_GT(mended["transcription"]["speed"].get<double>(), 0.0);
  // contains() is used because the key is expected to be absent; operator[] on a const Json must
  // not be given a key that isn't there.
  EXPECT_FALSE(read_json(result_file(folder, 0)).contains("transcription")) << "the subtitle road ran no Whisper";
  // The ten files of the first run and the two of the mended line. One of the five finished jobs
  // publishing again under a new name would show up here.
  EXPECT_EQ(files_in(output), 12u);

  // Without --input the run works from what the folder already holds. Having nothing to do is a
  // success, with its own sentence in place of the usual summary.
  const Outcome third = batch({"run", folder.string()});
  EXPECT_EQ(third.code, 0);
  EXPECT_THAT(third.out, HasSubstr("Semua 6 tugas sudah selesai"));
}

// A terminal's Ctrl+C (to the dispatcher's process group) and a scheduler's cancel (SIGTERM to a task).
TEST_F(BatchProgram, ASignalEndsTheRunningJobLikeCancelAndLeavesNothing) {
  // The two ways in which a job is started and stopped: by a dispatcher with a worker, interrupted
  // through its process group, and as a single numbered task, where the signal goes to each
  // process found.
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
    // A folder of its own for each case, so that the second does not find the cancelled job and
    // the log of the first. The log matters most: an old one would end the wait below at once.
    TempDir place;
    write_list({site->url("hang.html")});
    const std::filesystem::path folder = place / "batch";
    std::vector<std::string> arguments = {"run",      folder.string(),
                                          "--input",  (work / "daftar.txt").string(),
                                          "--output", (place / "dokumen").string(),
                                          "--model",  model,
                                          "--device", "cpu"};
    arguments.insert(arguments.end(), c.mode.begin(), c.mode.end());
    const std::string mark = new_mark();
    platform::ChildProcess program(SERINOTA_BATCH, arguments);
    program.set_environment(kMark, mark);
    program.start();
    // The download has begun (and never ends by itself).
    ASSERT_TRUE(eventually([&] {
      return read_bytes(folder / "logs" / "job-00000.log").find("Subtitle platform tidak ditemukan") !=
             std::string::npos;
    }));
    // The family is listed once, so processes that the job is still starting get time to appear.
    // One that was missed would receive no SIGTERM and would not be looked for at the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::set<int> family = processes_marked(kMark, mark);
    int leader = 0;
    // Looks for the process whose command line names the batch folder but which is no worker.
    // Arguments in /proc are separated by NUL, and the NUL in the search text is essential:
    // "--worker" alone would also match the dispatcher's own "--workers".
    for (int pid : family)
      if (const std::string line = read_bytes("/proc/" + std::to_string(pid) + "/cmdline");
          line.find(folder.string()) != std::string::npos &&
          line.find(std::string("--worker") + '\0') == std::string::npos)
        leader = pid;
    // Must hold before the signal is sent. A negative pid addresses the process group of that
    // number, but with 0 the signal would go to the test's own group and interrupt the test
    // program itself.
    ASSERT_GT(leader, 0);
    // The terminal signals the foreground group; a scheduler signals every process of the task.
    if (c.signal == SIGINT) {
      ::kill(-leader, SIGINT);
    } else {
      for (int pid : family) ::kill(pid, SIGTERM);
    }
    // The remaining output is read and dropped, so that the program can finish writing before it
    // is waited for.
    while (program.read_line()) {
    }
    const platform::ChildProcess::Ending ending = program.wait();
    EXPECT_EQ(ending.kind, platform::ChildProcess::Ending::Kind::exited);
    // Exit code 3 stands for a cancelled run, apart from 1 for failed jobs and 2 for a batch that
    // could not go on.
    EXPECT_EQ(ending.code, 3);
    const Json result = read_json(result_file(folder, 0));
    EXPECT_EQ(result["status"], "cancelled");
    EXPECT_EQ(result["error"], "Proses dibatalkan oleh pengguna.");
    EXPECT_EQ(files_in(place / "dokumen"), 0u) << "no partial file";
    // Signal 0 delivers nothing and just asks whether the process exists. A result other than 0
    // means that it is gone, which is expected of helpers as well as of the program.
    for (int pid : family) EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " still runs";
  }
}

// Two runners of one folder, a preparation in the middle of a run, a list mended afterwards.
TEST_F(BatchProgram, EachJobRunsOnceWhateverRunsBesideItAndLinesKeepTheirJobs) {
  std::vector<std::string> links;
  // The query string makes six different links out of one page, hence six jobs that are all quick
  // to do.
  for (int i = 1; i <= 6; ++i) links.push_back(site->url("sub.html?n=" + std::to_string(i)));
  write_list(links);
  const std::filesystem::path folder = work / "batch";
  std::vector<std::string> prepare = run_arguments();
  prepare[0] = "prepare";
  ASSERT_EQ(batch(prepare).code, 0);

  // Two runs at once, and a preparation with one more line on top while they run.
  const auto count_done = [&] {
    size_t done = 0;
    const Json status = Json::parse(batch({"status", folder.string(), "--json"}).out);
    // The comparison adds 1 or 0, so this counts the jobs whose status is "done".
    for (const Json& job : status["jobs"]) done += job["status"] == "done";
    return done;
  };
  std::vector<std::string> longer = {site->url("sub3.html")};
  longer.insert(longer.end(), links.begin(), links.end());
  Outcome first, second, during;
  std::thread one([&] { first = batch({"run", folder.string(), "--workers", "2"}); });
  // A head start for the first run, so that the list changes while it is at work. How far it gets
  // is not fixed, and the checks below accept each of the possible interleavings.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The two runs are given no --input, so the rewritten list concerns the preparation alone. They
  // can learn of the new line just through the batch folder.
  write_list(longer);
  std::thread preparing([&] { during = batch(prepare); });
  second = batch({"run", folder.string(), "--workers", "2"});
  // Both threads must be joined before their outcomes are read; until then the lambdas may still
  // be writing to `first` and `during`.
  one.join();
  preparing.join();
  EXPECT_EQ(first.code, 0) << first.out;
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_EQ(during.code, 0) << during.out;
  const std::regex done_count("Selesai: (\\d+) berhasil");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(first.out, a, done_count)) << first.out;
  // The second run may find nothing left to do and print no such summary, which counts as 0. The
  // first started alone with six open jobs, so its summary is required.
  const int by_second = std::regex_search(second.out, b, done_count) ? std::stoi(b[1]) : 0;
  const size_t done = count_done();
  // Six or seven: the job for the added line may or may not have been picked up by the runs
  // already under way.
  EXPECT_GE(done, 6u);
  // The heart of the test: what the two runs claim must add up to the jobs that are done, say 4 +
  // 2 = 6. A job done by both would be claimed twice and make the sum too large.
  EXPECT_EQ(static_cast<size_t>(std::stoi(a[1]) + by_second), done) << first.out << second.out;
  EXPECT_EQ(files_ending(output, ".docx"), done) << "one document per job, never two";
  EXPECT_EQ(files_ending(output, ".srt"), done);
  // Runs the seventh job if it is still open and otherwise does nothing. Either way seven
  // documents are there afterwards.
  EXPECT_EQ(batch({"run", folder.string()}).code, 0);
  EXPECT_EQ(files_ending(output, ".docx"), 7u);

  // A line on top, the first line removed: the others keep their jobs, one job more runs.
  std::vector<std::string> mended = {site->url("sub2.html"), site->url("sub3.html")};
  // Skips the first link. The batch then holds job 0 for the dropped link, 1 to 5 for links 2 to
  // 6, 6 for sub3.html and a new 7 for sub2.html: seven jobs with a line, eight numbers in use.
  mended.insert(mended.end(), links.begin() + 1, links.end());
  write_list(mended);
  const Outcome prepared = batch(prepare);
  EXPECT_EQ(prepared.code, 0) << prepared.out;
  EXPECT_THAT(prepared.out,
              HasSubstr("Batch disiapkan: 7 tugas (1 tugas lain barisnya sudah tidak ada; nomor tugas 0 sampai 7)"));
  EXPECT_THAT(prepared.out, ::testing::EndsWith("\n8\n")) << "the number of indices";
  const Outcome mended_run = batch({"run", folder.string()});
  EXPECT_EQ(mended_run.code, 0) << mended_run.out;
  EXPECT_THAT(mended_run.out, HasSubstr("1 dari 7 tugas dijalankan"));
  // The document of the removed job stays where it is: seven from before and one new.
  EXPECT_EQ(files_ending(output, ".docx"), 8u);
  EXPECT_EQ(read_json(result_file(folder, 6))["job"]["source"], site->url("sub3.html"));
  EXPECT_EQ(read_json(result_file(folder, 7))["job"]["source"], site->url("sub2.html"));
  const Outcome table = batch({"status", folder.string()});
  EXPECT_THAT(table.out, HasSubstr("Jumlah: 8 tugas, 7 selesai, 1 dihapus."));
  // A number range from 0 to 7 still includes the removed job, so asking for it must end with 0
  // and a sentence, not with an error.
  const Outcome removed = batch({"run", folder.string(), "--index", "0"});
  EXPECT_EQ(removed.code, 0);
  EXPECT_THAT(removed.out, HasSubstr("[0] barisnya sudah tidak ada di daftar; tugas ini tidak dijalankan."));
}

// A runner of another computer is stopped (SIGSTOP: a closed lid, a suspended cluster job) while
// it holds job 0; a run with --take-over takes the job and finishes it; then the first runner
// goes on. One set of files, one "selesai", and the result stays the second runner's.
TEST_F(BatchProgram, ARunnerThatWakesUpAfterATakeOverPublishesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "another host name needs a namespace of its own (root)";
  write_list({site->url("nosub.html")});
  const std::filesystem::path folder = work / "batch";
  std::vector<std::string> prepare = run_arguments();
  prepare[0] = "prepare";
  ASSERT_EQ(batch(prepare).code, 0);
  const std::string mark = new_mark();
  // `unshare -u` gives the command its own host name, so the change does not reach the machine.
  // After `sh -c` the next argument becomes $0 and the rest "$@"; exec then replaces the shell
  // with the program, which inherits the mark.
  platform::ChildProcess paused("unshare", {"-u", "sh", "-c", "hostname komputer-lain && exec \"$0\" \"$@\"",
                                            SERINOTA_BATCH, "run", folder.string(), "--index", "0"});
  paused.set_environment(kMark, mark);
  paused.start();
  const std::filesystem::path log = folder / "logs" / "job-00000.log";
  ASSERT_TRUE(
      eventually([&] { return read_bytes(log).find("Subtitle platform tidak ditemukan") != std::string::npos; }));
  // SIGSTOP can't be caught or ignored, so the runner has no chance to give up its job or say
  // anything. The job stays claimed by a process that does nothing.
  for (int pid : processes_marked(kMark, mark)) ::kill(pid, SIGSTOP);

  const Outcome refused = batch({"run", folder.string()});
  EXPECT_THAT(refused.out, HasSubstr("dijalankan oleh komputer-lain")) << "held by a live runner";
  const Outcome taking = batch({"run", folder.string(), "--take-over"});
  EXPECT_EQ(taking.code, 0) << taking.out;
  EXPECT_THAT(taking.out, HasSubstr("Selesai: 1 berhasil"));

  // The second run has already published by now. The first wakes in the middle of its work and has
  // to find out by itself that the job is no longer its own.
  for (int pid : processes_marked(kMark, mark)) ::kill(pid, SIGCONT);
  std::string said;
  while (std::optional<std::string> line = paused.read_line()) said += *line + "\n";
  // Losing a job to another runner is not a failure of this one, hence exit code 0.
  EXPECT_EQ(paused.wait().code, 0) << said;
  EXPECT_THAT(said, HasSubstr("[0] diambil alih oleh "));
  EXPECT_EQ(files_ending(output, ".docx"), 1u);
  EXPECT_EQ(files_ending(output, ".srt"), 1u);
  const std::string lines = read_bytes(log);
  size_t done = 0;
  // Each search starts one character past the last hit. Both runners write to the same log, so a
  // second hit would mean that the first one also reported the job as finished.
  for (size_t at = lines.find("Tugas 0 selesai"); at != std::string::npos; at = lines.find("Tugas 0 selesai", at + 1))
    ++done;
  EXPECT_EQ(done, 1u) << lines;
  EXPECT_THAT(lines, HasSubstr("hasil proses ini dibuang."));
  const Json result = read_json(result_file(folder, 0));
  EXPECT_EQ(result["status"], "done");
  // The run that took over was started outside the namespace and so carries the machine's own
  // name. The other name here would mean that the late runner had overwritten the result.
  EXPECT_NE(result["host"], "komputer-lain");
  EXPECT_TRUE(std::filesystem::is_regular_file(result["files"]["docx"].get<std::string>()));
  // No claim may stay behind, neither that of the stopped runner nor that of the one which took
  // over.
  EXPECT_EQ(files_in(folder / "claims"), 0u);
}

// A preparation that removes a line while a batch runs: the removed job is counted "dihapus",
// not as a failure, and the batch ends well.
TEST_F(BatchProgram, AJobRemovedWhileTheBatchRunsIsNoFailure) {
  // The first page has no subtitles and needs a download and a transcription. With one worker that
  // keeps job 2 waiting long enough for its line to be removed.
  write_list({site->url("nosub.html"), site->url("sub.html?n=1"), site->url("sub.html?n=2")});
  const std::filesystem::path folder = work / "batch";
  std::vector<std::string> prepare = run_arguments();
  prepare[0] = "prepare";
  ASSERT_EQ(batch(prepare).code, 0);
  Outcome running;
  std::thread run([&] { running = batch({"run", folder.string(), "--workers", "1"}); });
  const std::filesystem::path log = folder / "logs" / "job-00000.log";
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been joined,
  // which ends the whole test program.
  EXPECT_TRUE(eventually([&] { return read_bytes(log).find("dimulai") != std::string::npos; }));
  write_list({site->url("nosub.html"), site->url("sub.html?n=1")});
  const Outcome prepared = batch(prepare);
  run.join();
  EXPECT_EQ(prepared.code, 0) << prepared.out;
  EXPECT_EQ(running.code, 0) << running.out;
  // The five numbers account for the three jobs the run began with: 2 done and 1 removed.
  EXPECT_THAT(running.out, HasSubstr("Selesai: 2 berhasil, 0 gagal, 0 dibatalkan, 1 dihapus, 0 belum dijalankan."));
  EXPECT_THAT(running.out, HasSubstr("[2] dihapus"));
}

// Two users of one computer (a cluster's login node, a family computer) running link jobs after
// each other and at once, with one shared temporary folder: each gets through, neither waits on
// the other's locks.
TEST_F(BatchProgram, TwoUsersOfOneComputerEachGetThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root (runuser)";
  TempDir place;
  const std::filesystem::path shared = place / "tmp";  // as /tmp: everyone's, sticky
  std::filesystem::create_directories(shared / "rumah");
  // Opened to everyone, because the second user has to pass through this folder to reach the
  // shared one inside it.
  std::filesystem::permissions(place.path(), std::filesystem::perms::all);
  // The sticky bit lets users create files here but not delete or rename those of others, so what
  // one user leaves behind stays in the other's way.
  std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  // The folder was made by root; without the change of owner the second user could not write to
  // the home folder passed to the run below.
  ASSERT_EQ(::chown((shared / "rumah").c_str(), 65534, 65534), 0);
  write_bytes(shared / "daftar.txt", site->url("sub.html") + "\n");
  std::filesystem::permissions(shared / "daftar.txt", std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read);
  const std::string mark = new_mark();
  // Starts one run and returns at once with its future. User and round go into the names of the
  // batch and output folders, so runs share nothing but the list and the temporary folder.
  const auto run_as = [&](const std::string& user, int round) {
    const std::string name = user + "-" + std::to_string(round);
    std::vector<std::string> arguments = {"run",      (shared / ("batch-" + name)).string(),
                                          "--input",  (shared / "daftar.txt").string(),
                                          "--output", (shared / ("dokumen-" + name)).string()};
    std::filesystem::path program = SERINOTA_BATCH;
    if (user != "root") {
      // For the other user the program is started through runuser and env, which set the home and
      // temporary folders on the far side of the change of user.
      arguments.insert(arguments.begin(), {"-u", user, "--", "env", "HOME=" + (shared / "rumah").string(),
                                           "TMPDIR=" + shared.string(), "XDG_RUNTIME_DIR=", SERINOTA_BATCH});
      program = "runuser";
    }
    // The captures are copies on purpose: `program` and `arguments` are locals of run_as and are
    // gone by the time the thread uses them.
    return std::async(std::launch::async, [=] {
      platform::ChildProcess child(program, arguments);
      child.set_environment(kMark, mark);
      child.set_environment("TMPDIR", shared.string());
      child.set_environment("XDG_RUNTIME_DIR", "");
      child.start();
      Outcome outcome;
      while (std::optional<std::string> line = child.read_line()) outcome.out += *line + "\n";
      outcome.code = child.wait().code;
      outcome.error = child.last_error_line();
      return outcome;
    });
  };
  // Waits two minutes at most. get() alone would block for as long as the run hangs, so the marked
  // processes are killed first; this closes their output and lets the future complete.
  const auto finished = [&](std::future<Outcome>& run) {
    if (run.wait_for(std::chrono::seconds(120)) == std::future_status::timeout) {
      for (int pid : processes_marked(kMark, mark)) ::kill(pid, SIGKILL);
      ADD_FAILURE() << "a run hung";
    }
    return run.get();
  };
  // After each other: root first, then the other user, who once waited for ever on root's locks.
  for (const char* user : {"root", "nobody"}) {
    auto run = run_as(user, 1);
    const Outcome outcome = finished(run);
    EXPECT_EQ(outcome.code, 0) << user << ": " << outcome.out << outcome.error;
    EXPECT_EQ(files_ending(shared / (std::string("dokumen-") + user + "-1"), ".docx"), 1u) << user;
  }
  // At once.
  auto first = run_as("root", 2);
  auto second = run_as("nobody", 2);
  // Both runs were started before either is waited for, which is what makes them overlap.
  const Outcome one = finished(first), two = finished(second);
  EXPECT_EQ(one.code, 0) << one.out << one.error;
  EXPECT_EQ(two.code, 0) << two.out << two.error;
  EXPECT_EQ(files_ending(shared / "dokumen-nobody-2", ".docx"), 1u);
}

// kill -9 of the whole run the moment its SRT appears (the document comes next), then a status
// and a run again: the job is "terhenti" in between, and one set of files stays.
TEST_F(BatchProgram, AJobKilledWhilePublishingEndsWithOneSetOfFiles) {
  PrivateTempFolder temp;
  write_list({site->url("sub.html")});
  std::vector<std::string> arguments = run_arguments();
  // Adds a third file to the set, so that the check for matching names covers three files.
  arguments.insert(arguments.end(), {"--raw-text"});
  const std::string mark = new_mark();
  platform::ChildProcess program(SERINOTA_BATCH, arguments);
  program.set_environment(kMark, mark);
  program.start();
  // The folder is looked at every 100 ms, so the kill lands at some moment after the SRT appeared,
  // and now and then after the job is already done.
  ASSERT_TRUE(eventually([&] { return files_ending(output, ".srt") > 0; }));
  for (int pid : processes_marked(kMark, mark)) ::kill(pid, SIGKILL);
  while (program.read_line()) {
  }
  program.wait();

  const std::filesystem::path folder = work / "batch";
  const std::string status = read_json(result_file(folder, 0))["status"];
  // If the job was finished before the kill, there is no stopped state to see. The checks that
  // follow hold in both cases.
  if (status != "done") {
    EXPECT_THAT(batch({"status", folder.string()}).out, HasSubstr("terhenti"));
  }
  const Outcome again = batch({"run", folder.string()});
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(files_ending(output, ".docx"), 1u);
  EXPECT_EQ(files_ending(output, ".srt"), 1u);
  EXPECT_EQ(files_ending(output, "_mentah.txt"), 1u);
  const Json result = read_json(result_file(folder, 0));
  EXPECT_EQ(result["status"], "done");
  // The other names are derived from the document's: X.docx must stand beside X.srt and
  // X_mentah.txt. A second attempt that gave just one of them a new name would fail here.
  const std::filesystem::path docx = result["files"]["docx"].get<std::string>();
  EXPECT_TRUE(std::filesystem::is_regular_file(docx));
  EXPECT_EQ(result["files"]["srt"], (docx.parent_path() / docx.stem()).string() + ".srt") << "matching names";
  EXPECT_EQ(result["files"]["raw_text"], (docx.parent_path() / docx.stem()).string() + "_mentah.txt");
}

// A runner killed with its workers (kill -9 of everything): "running" no more, and the work
// folder it left goes with the next run.
TEST_F(BatchProgram, ARunKilledWithItsWorkersIsStoppedNotRunningAndLeavesNoWorkFolder) {
  PrivateTempFolder temp;
  write_list({site->url("hang.html")});
  const std::filesystem::path folder = work / "batch";
  const std::string mark = new_mark();
  const std::unique_ptr<platform::ChildProcess> running = run_until_downloading(mark);
  ASSERT_TRUE(running);
  platform::ChildProcess& program = *running;
  for (int pid : processes_marked(kMark, mark)) ::kill(pid, SIGKILL);
  while (program.read_line()) {
  }
  program.wait();
  // The helpers may outlive the program by a moment, and a status asked for while one of them
  // still lives might not count the run as stopped.
  ASSERT_TRUE(eventually([&] { return processes_marked(kMark, mark).empty(); }));
  // The killed processes could not write an ending, so the file still says "running". The status
  // command has to work out from other signs that nobody is at work, and reports "stopped".
  EXPECT_EQ(read_json(result_file(folder, 0))["status"], "running");
  const Outcome table = batch({"status", folder.string()});
  EXPECT_THAT(table.out, HasSubstr("Jumlah: 1 tugas, 1 terhenti."));
  EXPECT_EQ(Json::parse(batch({"status", folder.string(), "--json"}).out)["jobs"][0]["status"], "stopped");

  // Counts the program's work folders in the temporary folder by the start of their names: rfind()
  // with position 0 matches at the very beginning or not at all.
  const auto work_folders = [&] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::getenv("TMPDIR")))
      count += entry.path().filename().string().rfind("serinota_", 0) == 0;
    return count;
  };
  EXPECT_EQ(work_folders(), 1u) << "what the kill left";
  // The hanging link is replaced, or the next run would hang too. The old job 0 therefore counts
  // as removed and the new job 1 as done in the last status.
  write_list({site->url("sub.html")});
  const Outcome next = batch(run_arguments());
  EXPECT_EQ(next.code, 0) << next.out;
  EXPECT_EQ(work_folders(), 0u);
  EXPECT_THAT(batch({"status", folder.string()}).out, HasSubstr("1 selesai, 1 dihapus"));
}

// A worker killed alone (the kernel's OOM killer): its dispatcher ends the job as failed, in
// the result and in the job's log, and goes on.
TEST_F(BatchProgram, AWorkerKilledAloneEndsItsJobAsFailedInTheResultAndTheLog) {
  write_list({site->url("hang.html"), site->url("sub.html")});
  const std::filesystem::path folder = work / "batch";
  const std::string mark = new_mark();
  const std::unique_ptr<platform::ChildProcess> running = run_until_downloading(mark);
  ASSERT_TRUE(running);
  platform::ChildProcess& program = *running;
  // Job 0's worker only: job 1's may be running beside it, and must end as it would.
  const std::string job_zero = std::string("--index") + '\0' + "0" + '\0' + "--worker" + '\0';
  for (int pid : processes_marked(kMark, mark))
    if (read_bytes("/proc/" + std::to_string(pid) + "/cmdline").find(job_zero) != std::string::npos)
      ::kill(pid, SIGKILL);
  while (program.read_line()) {
  }
  // The lost worker makes its job a failure, hence 1; the dispatcher itself comes to a regular
  // end.
  EXPECT_EQ(program.wait().code, 1);
  const Json result = read_json(result_file(folder, 0));
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(result["error"], "Proses pekerja berhenti tiba-tiba; rincian ada di log tugas.");
  EXPECT_THAT(read_bytes(folder / "logs" / "job-00000.log"),
              HasSubstr("Tugas 0 gagal: proses pekerja berhenti tiba-tiba (pekerja berhenti karena galat (crash))"));
  // The second job has to finish although the worker of the first was killed.
  EXPECT_EQ(read_json(result_file(folder, 1))["status"], "done");
}

// A batch folder that cannot be written ends the batch at once, in a sentence, with exit 2.
TEST_F(BatchProgram, ABatchFolderThatCannotBeWrittenEndsTheBatchWithASentence) {
  if (geteuid() != 0) GTEST_SKIP() << "needs mounts (root)";
  write_list({site->url("sub.html"), site->url("sub2.html")});
  const struct {
    const char* name;
    bool full;
    const char* reason;
  } cases[] = {
      {"read-only", false, "sistem file hanya dapat dibaca"},
      {"full", true, "disk penuh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place;
    const std::filesystem::path folder = place / "batch";
    std::filesystem::create_directories(folder);
    // A small file system of its own over the batch folder, so that running full or turning
    // read-only affects this folder and leaves the output folder writable.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "mount refused";
    std::vector<std::string> prepare = run_arguments();
    prepare[0] = "prepare";
    prepare[1] = folder.string();
    prepare[5] = (place / "dokumen").string();
    // The batch is prepared while the folder can still be written. The fault comes after that, so
    // it is the run that meets it.
    ASSERT_EQ(batch(prepare).code, 0);
    if (c.full) {
      fill_disk(folder);
    } else {
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    }
    // Both commands run before the unmounting and are checked after it, so a failed expectation
    // does not leave the mount behind.
    const Outcome run = batch({"run", folder.string()});
    const Outcome again = batch(prepare);  // its lock file cannot be made: not "held by another"
    ::umount2(folder.c_str(), MNT_DETACH);
    EXPECT_EQ(run.code, 2) << run.out;
    // The run's message is compared as a whole, while the preparation below is asked just for the
    // part naming the folder and the reason, as its sentence may end differently.
    EXPECT_EQ(run.error,
              "Folder batch tidak dapat ditulis: " + folder.string() + " (" + c.reason + "). Batch dihentikan.");
    EXPECT_EQ(files_in(place / "dokumen"), 0u) << "no job ran";
    EXPECT_EQ(again.code, 2) << again.out;
    EXPECT_THAT(again.error, HasSubstr("Folder batch tidak dapat ditulis: " + folder.string() + " (" + c.reason + ")"));
  }
}

// Ctrl+C while a long list is read: what was learnt stays, and the next preparation asks only
// about the rest.
TEST_F(BatchProgram, APreparationStoppedMidwayGoesOnWhereItWas) {
  std::vector<std::string> links;
  // Forty links that differ in their query, enough for the interruption to land well before the
  // end.
  for (int i = 0; i < 40; ++i) links.push_back(site->url("sub.html?daftar=" + std::to_string(i)));
  write_list(links);
  const std::filesystem::path folder = work / "batch";
  std::vector<std::string> prepare = run_arguments();
  prepare[0] = "prepare";
  const std::string mark = new_mark();
  platform::ChildProcess program(SERINOTA_BATCH, prepare);
  program.set_environment(kMark, mark);
  program.start();
  const std::filesystem::path learnt = folder / "preparing.jsonl";
  const auto lines_in = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  // Six complete lines show that answers are being stored, with most of the forty links still
  // open.
  ASSERT_TRUE(eventually([&] { return lines_in(read_bytes(learnt)) >= 6; }));
  // Picks the processes whose command line begins with the program's own path, so helpers started
  // under another name get no signal.
  for (int pid : processes_marked(kMark, mark))  // the terminal's Ctrl+C reaches the program
    if (read_bytes("/proc/" + std::to_string(pid) + "/cmdline").rfind(SERINOTA_BATCH, 0) == 0) ::kill(pid, SIGINT);
  while (program.read_line()) {
  }
  EXPECT_EQ(program.wait().code, 3);
  // Without this file there is no batch yet: a half-read list must not be taken for a complete
  // one.
  EXPECT_FALSE(std::filesystem::exists(folder / "jobs.json"));
  std::set<std::string> known;
  // Takes complete lines only: a last line without its newline finds no end and is left out. The
  // key's text up to its first newline is the link, and the set keeps each link once.
  for (size_t start = 0, end; (end = read_bytes(learnt).find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string key = Json::parse(read_bytes(learnt).substr(start, end - start))["key"];
    known.insert(key.substr(0, key.find('\n')));
  }
  ASSERT_GE(known.size(), 6u);

  // The site has also served the earlier tests, so just the requests from this position on belong
  // to the second preparation.
  const size_t before = site->requested().size();
  const Outcome again = batch(prepare);
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_THAT(again.out, HasSubstr("Persiapan yang terhenti dilanjutkan: " + std::to_string(known.size())));
  EXPECT_THAT(again.out, HasSubstr("Batch disiapkan: 40 tugas"));
  const std::vector<std::string> asked = site->requested();
  // Recorded paths begin with a slash, which substr(1) removes before url() builds the link:
  // "/sub.html?daftar=3" becomes the link made from "sub.html?daftar=3", comparable with those in
  // `known`.
  for (size_t i = before; i < asked.size(); ++i)
    EXPECT_EQ(known.count(site->url(asked[i].substr(1))), 0u) << asked[i] << " was asked again";
  // The notes have served their purpose once the batch is prepared, and must not be taken up by a
  // later preparation.
  EXPECT_FALSE(std::filesystem::exists(learnt));
}

TEST(BatchPrefetch, TwoFetchesIntoOneEmptyCacheAndTheNextFindsTheModel) {
  TempDir cache;
  // The hub works with the empty cache folder of this test and records what is asked of it, which
  // is the evidence for the last check.
  ModelHub hub(cache.path());
  Outcome first, second;
  std::thread other([&] { second = batch({"prefetch", "--model", "base"}); });
  first = batch({"prefetch", "--model", "base"});
  other.join();
  EXPECT_EQ(first.code, 0) << first.out;
  EXPECT_EQ(second.code, 0) << second.out;
  // Which of the two did the fetching is open, and the other may report the model as already
  // there, so the sentence is looked for in both outputs together.
  EXPECT_THAT(first.out + second.out, HasSubstr("Model Whisper 'base' siap di cache."));
  // An extension is compared with itself, which holds, except that ".incomplete" is compared with
  // an empty one. The check fails for partly fetched files and names them.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.path()))
    EXPECT_EQ(entry.path().extension(),
              entry.path().extension() == ".incomplete" ? "" : entry.path().extension().string())
        << "left half-fetched: " << entry.path();

  // Noted after both fetches have ended, so an increase can come from the third one alone.
  const size_t asked = hub.requests().size();
  const Outcome third = batch({"prefetch", "--model", "base"});
  EXPECT_EQ(third.code, 0) << third.out;
  EXPECT_THAT(third.out, HasSubstr("Model Whisper 'base' sudah ada di cache."));
  EXPECT_EQ(hub.requests().size(), asked) << "a model in the cache is never fetched";
}

}  // namespace
}  // namespace serinota
