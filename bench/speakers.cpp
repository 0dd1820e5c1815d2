// Speaker labels: CPU seconds per audio minute and the speaker host's peak memory, for 10 and 60
// minutes of a two-voice dialogue, with the share of segments labelled right.
//   bench_speakers [minutes...]      (default: 10 60)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core.h"
#include "support/dialogue.h"

using namespace serinota;
using namespace serinota::testing_support;

namespace {

// CPU time of the children that ended.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The speaker host's peak memory so far (VmHWM), read while it runs: the children's own peak
// would count the programs this bench forked while it held the audio.
long host_peak_kb() {
  long peak = 0;
  for (int pid : child_processes_with("speaker_host.py")) {
    std::istringstream status(read_bytes("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atol(line.c_str() + 6));
  }
  return peak;
}

// Labels the dialogue in a host of its own; the host's CPU time and peak memory come back.
void measure(const Dialogue& dialogue, const char* name, double minutes) {
  const double cpu_before = children_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  long peak_kb = 0;
  const SpeakerLabels found = make_voice_speaker_labeler()->label(
      dialogue.file, 1, dialogue.segments, std::nullopt, [&](double) { peak_kb = std::max(peak_kb, host_peak_kb()); });
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = children_cpu_seconds() - cpu_before;
  std::printf(
      "%-8s %6.1f min  %4zu segments  %d speakers  %5.1f %% right  CPU %6.1f s (%.2f s/min)  wall %6.1f s  "
      "host peak %5ld MB\n",
      name, minutes, dialogue.segments.size(), found.count, 100.0 * share_right(found.labels, dialogue.segments), cpu,
      cpu / minutes, wall, peak_kb / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::atof(argv[i]));
  if (lengths.empty()) lengths = {10, 60};
  TempDir folder;
  // The host alone, on one short turn: what any labelling costs before the audio counts.
  const Dialogue one = make_dialogue(folder.path(), {"id+m3"}, 1);
  measure(one, "baseline", one.segments.back().end / 60.0);
  for (double minutes : lengths) {
    // About 6.4 s a turn with its pause.
    const Dialogue dialogue =
        make_dialogue(folder.path(), {"id+m3", "id+f2"}, static_cast<size_t>(minutes * 60.0 / 6.4));
    measure(dialogue, "dialogue", dialogue.segments.back().end / 60.0);
    std::filesystem::remove(dialogue.file);
  }
}
