// The same 60-second clip transcribed (a) by a whole run of the application and (b) by a plain
// faster-whisper script with the same model and settings. Prints both times, their ratio and
// the resident memory of this process (the engine host not included).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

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

}  // namespace

int main() {
  TempDir dir;
  const char* topics[] = {"the weather in Jakarta", "the price of rice", "the new train line", "the school holidays",
                          "the football match", "the city budget", "the harbour project", "the music festival"};
  std::string text;
  for (int i = 0; text.size() < 900; ++i)
    text += "Point " + std::to_string(i + 1) + " of today is about " + topics[i % 8] + " and what it means for us. ";
  const auto clip = make_speech_mp4(dir.path(), text, "clip.mp4");
  const std::string model = small_model_path();
  const int rounds = 3;

  std::vector<double> app_times, plain_times;
  long long words = 0;
  for (int round = 0; round < rounds; ++round) {
    ProcessOptions options{"file", clip.string(), dir.path() / ("out" + std::to_string(round))};
    options.whisper_model = model;
    options.device = "cpu";
    options.save_srt = false;
    auto start = Clock::now();
    VideoTranscriptProcessor processor;
    words = processor.process(options).word_count;
    app_times.push_back(seconds_since(start));

    start = Clock::now();
    int status = 0;
    run_capture({venv_python().string(), "-c", kPlainScript, model, clip.string()}, &status);
    plain_times.push_back(seconds_since(start));
    if (status != 0) {
      std::fprintf(stderr, "plain faster-whisper script failed\n");
      return 1;
    }
  }
  std::sort(app_times.begin(), app_times.end());
  std::sort(plain_times.begin(), plain_times.end());
  const double app = app_times[rounds / 2], plain = plain_times[rounds / 2];
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("clip: 60 s espeak-ng speech, model tiny.en (cpu, int8), %lld words in the document\n", words);
  std::printf("(a) whole application run: median %.3f s (min %.3f)\n", app, app_times.front());
  std::printf("(b) plain faster-whisper:  median %.3f s (min %.3f)\n", plain, plain_times.front());
  std::printf("ratio a/b: %.3f (target <= 1.10)\n", app / plain);
  std::printf("application process peak RSS: %.1f MB (target < 100 MB)\n", usage.ru_maxrss / 1024.0);
  return 0;
}
