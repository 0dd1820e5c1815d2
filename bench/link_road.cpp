// A whole link run from site subtitles (information, subtitle, cleaning, document) against one
// bare "yt-dlp -J" of the same loopback page, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core.h"
#include "platform/child_process.h"
#include "platform/python_env.h"
#include "support/media.h"

using namespace serinota;
using namespace serinota::testing_support;
using Clock = std::chrono::steady_clock;

int main() {
  TempDir site;
  make_speech_m4a(site.path(), "Hello everyone, this is a short clip.", "speech.m4a");
  std::string vtt = "WEBVTT\n\n";
  // One cue a second, each 0.9 s long: i = 75 gives 01:15.000 --> 01:15.900, and the last cue ends
  // at 09:59.900. Minutes and seconds are enough because 600 cues stay under an hour.
  for (int i = 0; i < 600; ++i) {
    char cue[200];
    std::snprintf(cue, sizeof cue,
                  "%02d:%02d.000 --> %02d:%02d.900\nkalimat nomor %d tentang harga beras di pasar.\n\n", i / 60, i % 60,
                  i / 60, i % 60, i);
    vtt += cue;
  }
  write_bytes(site / "id.vtt", vtt);
  write_bytes(site / "sub.html",
              "<!DOCTYPE html><html><head><title>Video Uji</title></head><body><video controls "
              "src=\"speech.m4a\"><track kind=\"subtitles\" srclang=\"id\" src=\"id.vtt\"></video></body></html>");
  platform::ChildProcess server(venv_python(),
                                {SERINOTA_TEST_SOURCE "/integration/video_site.py", site.path().string()});
  server.start();
  const std::string url = "http://127.0.0.1:" + server.read_line().value_or("") + "/sub.html";

  const int rounds = 5;
  std::vector<double> run_times, bare_times;
  for (int round = 0; round < rounds; ++round) {
    // Each round has its own output folder, made before the clock starts, so no round meets the
    // documents of an earlier one.
    TempDir out;
    auto start = Clock::now();
    VideoTranscriptProcessor processor;
    const ProcessResult result = processor.process({"url", url, out.path()});
    run_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // A run that got its text some other way would time different work, so the benchmark stops.
    // The comparison is with the library's exact wording: a change to that sentence must be made
    // here too.
    if (result.source_method != "Subtitle yang tersedia pada platform") {
      std::fprintf(stderr, "the run did not use the subtitles\n");
      return 1;
    }
    // The bare call follows in the same round, so a slow spell of the machine tends to touch both
    // sides.
    start = Clock::now();
    // "--" ends the options, so the address can only be read as an argument.
    run_capture({platform::venv_program("yt-dlp").string(), "-J", "--", url});
    bare_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(run_times.begin(), run_times.end());
  std::sort(bare_times.begin(), bare_times.end());
  // With five sorted times, index 5 / 2 = 2 is the true middle; keep the number of rounds odd.
  const double run = run_times[rounds / 2], bare = bare_times[rounds / 2];
  std::printf("whole link run (600 cues):  median %.3f s\n", run);
  std::printf("bare yt-dlp -J:             median %.3f s\n", bare);
  std::printf("ratio: %.2f (target <= 1.3)\n", run / bare);
  return 0;
}
