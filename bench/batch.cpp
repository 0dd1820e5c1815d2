// Twenty site-subtitle videos: the same runs of the library one after the other, against
// serinota-batch with one worker (its overhead per job: listing, bookkeeping, a process per job)
// and with two workers, all in one benchmark run.
#include <chrono>
#include <cstdio>

#include "core.h"
#include "platform/child_process.h"
#include "support/media.h"

using namespace serinota;
using namespace serinota::testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// This one count sets the number of pages, the lines of the list, the runs of the library and the
// divisor of the per-job figures, so both sides are measured on the same work.
constexpr int kJobs = 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Returns the wall time of one whole serinota-batch run, its own start included. The batch and
// output folders sit in a new temporary folder on each call, so the run with two workers can't
// find the first run's batch already done. The clock starts after that folder exists.
double batch_run(const std::filesystem::path& list, int workers) {
  TempDir place;
  const auto start = Clock::now();
  int status = 0;
  run_capture({SERINOTA_BATCH, "run", (place / "batch").string(), "--input", list.string(), "--output",
               (place / "out").string(), "--workers", std::to_string(workers)},
              &status);
  const double took = seconds_since(start);
  if (status != 0) std::fprintf(stderr, "serinota-batch failed (%d)\n", status);
  return took;
}

}  // namespace

int main() {
  TempDir site;
  make_speech_m4a(site.path(), "Hello everyone, this is a short clip.", "speech.m4a");
  write_bytes(site / "id.vtt", "WEBVTT\n\n00:00.000 --> 00:03.000\nHalo semua, selamat datang di rapat anggaran.\n");
  for (int i = 0; i < kJobs; ++i)
    write_bytes(
        site / ("video" + std::to_string(i) + ".html"),
        "<!DOCTYPE html><html><head><title>Video " + std::to_string(i) +
            "</title></head><body><video controls "
            "src=\"speech.m4a\"><track kind=\"subtitles\" srclang=\"id\" src=\"id.vtt\"></video></body></html>");
  platform::ChildProcess server(venv_python(),
                                {SERINOTA_TEST_SOURCE "/integration/video_site.py", site.path().string()});
  server.start();
  // The server's first line of output is used as the port, and reading it holds the benchmark back
  // until the script has printed one.
  const std::string root = "http://127.0.0.1:" + server.read_line().value_or("") + "/";
  std::string list;
  for (int i = 0; i < kJobs; ++i) list += root + "video" + std::to_string(i) + ".html\n";
  write_bytes(site / "list.txt", list);

  TempDir out;
  auto start = Clock::now();
  for (int i = 0; i < kJobs; ++i) {
    // A new processor for each job, built inside the timed span, so its set-up counts towards the
    // library's time.
    VideoTranscriptProcessor processor;
    processor.process({"url", root + "video" + std::to_string(i) + ".html", out.path()});
  }
  const double library = seconds_since(start);
  const double one = batch_run(site / "list.txt", 1);
  const double two = batch_run(site / "list.txt", 2);

  std::printf("%d runs of the library, one after the other: %.2f s (%.2f s a job)\n", kJobs, library, library / kJobs);
  std::printf("serinota-batch --workers 1:                  %.2f s (%.2f s a job)\n", one, one / kJobs);
  // With 40 s for the library and 50 s for one worker, this prints (50 - 40) / 20 = 0.50 s.
  std::printf("overhead per job: %.2f s (target < 1 s)\n", (one - library) / kJobs);
  std::printf("serinota-batch --workers 2:                  %.2f s; workers 1 / workers 2 = %.2f\n", two, one / two);
  return 0;
}
