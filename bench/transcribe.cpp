// bench_transcribe: the same 60-second clip transcribed (a) by a whole run of the application and (b) by a plain
// faster-whisper script with the same model and settings and the library's default threads,
// first on an idle machine, then with one busy process beside them (users' computers are never
// idle). Prints the times, their ratios and the resident memory of this process (the engine
// host not included).
// bench_transcribe modes [MINUTES]: "Teliti" against "Cepat" (transcription_modes.cpp).
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "core.h"
#include "support/media.h"

using namespace serinota;
using namespace serinota::testing_support;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr const char* kPlainScript = R"(
import sys
from faster_whisper import WhisperModel
model = WhisperModel(sys.argv[1], device="cpu", compute_type="int8")
segments, info = model.transcribe(sys.argv[2], beam_size=5, vad_filter=True, condition_on_previous_text=True,
                                  word_timestamps=False, task="transcribe")
print(sum(len(s.text.split()) for s in segments))
)";

struct Times {
  double app = 0, plain = 0, app_min = 0, plain_min = 0;
  long long words = 0;
};

// Medians of alternating rounds, so that both sides meet the same conditions.
Times measure(const std::filesystem::path& clip, const std::filesystem::path& folder, const std::string& model) {
  const int rounds = 3;
  std::vector<double> app_times, plain_times;
  Times times;
  for (int round = 0; round < rounds; ++round) {
    ProcessOptions options{"file", clip.string(), folder / ("out" + std::to_string(round))};
    options.whisper_model = model;
    options.device = "cpu";
    options.save_srt = false;
    auto start = Clock::now();
    VideoTranscriptProcessor processor;
    times.words = processor.process(options).word_count;
    app_times.push_back(seconds_since(start));

    start = Clock::now();
    int status = 0;
    run_capture({venv_python().string(), "-c", kPlainScript, model, clip.string()}, &status);
    plain_times.push_back(seconds_since(start));
    if (status != 0) throw std::runtime_error("plain faster-whisper script failed");
  }
  std::sort(app_times.begin(), app_times.end());
  std::sort(plain_times.begin(), plain_times.end());
  times.app = app_times[rounds / 2];
  times.plain = plain_times[rounds / 2];
  times.app_min = app_times.front();
  times.plain_min = plain_times.front();
  return times;
}

void print(const char* condition, const Times& t) {
  std::printf("%s:\n", condition);
  std::printf("  (a) whole application run: median %.3f s (min %.3f)\n", t.app, t.app_min);
  std::printf("  (b) plain faster-whisper:  median %.3f s (min %.3f)\n", t.plain, t.plain_min);
  std::printf("  ratio a/b: %.3f (target <= 1.05)\n", t.app / t.plain);
}

}  // namespace

namespace serinota {
int run_transcription_modes(int minutes);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "modes") return run_transcription_modes(argc > 2 ? std::atoi(argv[2]) : 10);
  TempDir dir;
  const char* topics[] = {"the weather in Jakarta", "the price of rice", "the new train line",  "the school holidays",
                          "the football match",     "the city budget",   "the harbour project", "the music festival"};
  std::string text;
  for (int i = 0; text.size() < 900; ++i)
    text += "Point " + std::to_string(i + 1) + " of today is about " + topics[i % 8] + " and what it means for us. ";
  const auto clip = make_speech_mp4(dir.path(), text, "clip.mp4");
  const std::string model = small_model_path();

  const Times idle = measure(clip, dir.path() / "idle", model);
  const pid_t busy = fork();
  if (busy == 0) {
    for (volatile unsigned long spin = 0;; spin = spin + 1) {
    }
  }
  const Times loaded = measure(clip, dir.path() / "loaded", model);
  ::kill(busy, SIGKILL);
  ::waitpid(busy, nullptr, 0);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("clip: 60 s espeak-ng speech, model tiny.en (cpu, int8), %lld words in the document\n", idle.words);
  print("idle", idle);
  print("one busy process beside it", loaded);
  std::printf("application process peak RSS: %.1f MB (target < 100 MB)\n", usage.ru_maxrss / 1024.0);
  return 0;
}
