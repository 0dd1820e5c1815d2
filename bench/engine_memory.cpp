// Peak memory of the speech-engine host against the length of the medium: looped espeak-ng speech
// of 10, 30 and 60 minutes (AAC), transcribed with tiny.en (a) by the host's own preparation and
// (b) by faster-whisper's plain transcribe, each in a fresh Python process. The peak is reached
// before the first segment (the whole medium is prepared first; later segments work on one
// 30-second window of the spectrogram), so each process takes the first three segments and
// reports its peak resident memory.
#include <cstdio>
#include <string>
#include <vector>

#include "support/media.h"

using namespace serinota::testing_support;

namespace {

constexpr const char* kDriver = R"(
import resource, sys
sys.path.insert(0, sys.argv[1])
mode, model_path, media = sys.argv[2], sys.argv[3], sys.argv[4]
from faster_whisper import WhisperModel
import whisper_host
model = WhisperModel(model_path, device="cpu", compute_type="int8", cpu_threads=whisper_host.cpu_threads())
settings = dict(beam_size=5, vad_filter=True, condition_on_previous_text=True, word_timestamps=False, task="transcribe")
if mode == "host":
    segments = whisper_host.transcribe(model, media, settings, lambda **event: None)[0]
else:
    segments = model.transcribe(media, **settings)[0]
for _, segment in zip(range(3), segments):
    pass
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
)";

double peak_mb(const std::string& mode, const std::string& model, const std::filesystem::path& media) {
  int status = 0;
  const std::string out = run_capture(
      {venv_python().string(), "-c", kDriver, SERINOTA_ENGINE_HOST_FOLDER, mode, model, media.string()}, &status);
  if (status != 0) {
    std::fprintf(stderr, "%s run failed on %s\n", mode.c_str(), media.string().c_str());
    return -1;
  }
  return std::stod(out);
}

}  // namespace

int main(int argc, char** argv) {
  // Minutes to measure; the default is the three the target names.
  std::vector<int> minutes;
  for (int i = 1; i < argc; ++i) minutes.push_back(std::stoi(argv[i]));
  if (minutes.empty()) minutes = {10, 30, 60};

  TempDir dir;
  std::string text;
  const char* topics[] = {"the weather in Jakarta", "the price of rice", "the new train line", "the city budget"};
  for (int i = 0; text.size() < 900; ++i)
    text += "Point " + std::to_string(i + 1) + " of today is about " + std::string(topics[i % 4]) + ". ";
  const auto minute = make_speech_wav(dir.path(), text, "minute.wav");
  const std::string model = small_model_path();

  std::printf("%8s %14s %16s\n", "minutes", "host peak MB", "library peak MB");
  std::vector<std::pair<int, double>> host_peaks;
  for (int length : minutes) {
    const auto media = dir / ("speech-" + std::to_string(length) + ".m4a");
    run_tool({"ffmpeg", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i", minute.string(), "-t",
              std::to_string(length * 60), "-c:a", "aac", "-b:a", "64k", media.string()});
    const double host = peak_mb("host", model, media);
    const double library = peak_mb("library", model, media);
    std::printf("%8d %14.0f %16.0f\n", length, host, library);
    std::fflush(stdout);
    host_peaks.emplace_back(length, host);
  }
  if (host_peaks.size() >= 2) {
    const auto& [m0, p0] = host_peaks[host_peaks.size() - 2];
    const auto& [m1, p1] = host_peaks.back();
    std::printf("host slope %d..%d min: %.1f MB per minute (target <= 15; float samples alone: 3.84)\n", m0, m1,
                (p1 - p0) / (m1 - m0));
  }
  for (const auto& [length, peak] : host_peaks)
    if (length == 60) std::printf("host peak at 60 min: %.0f MB (target <= 1200)\n", peak);
  return 0;
}
