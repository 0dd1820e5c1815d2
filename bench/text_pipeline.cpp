// The text engine on a generated three-hour rolling-caption transcript and a large WebVTT file.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>

#include "core.h"

// Every allocation of this program is counted, so that a benchmark can report the peak of the
// memory a call takes beyond what was there before it.
namespace {
// Atomic because any thread may allocate, and constant-initialized, so allocations made by other
// static initializers before main are counted correctly.
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};
}  // namespace

// malloc(0) may return null, which would look like a failure here, so at least one byte is asked
// for. The count uses the block's usable size, not the size requested, because operator delete can
// read that same figure back from the pointer.
void* operator new(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  const long long now = live_bytes += static_cast<long long>(malloc_usable_size(p));
  long long peak = peak_bytes.load();
  // Raises the peak without a lock. A failed exchange reloads peak with the current value, so the
  // loop ends once this total is stored or another thread has stored one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // The usable size has to be read before free, while the block still belongs to the program.
  live_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
// The compiler may call this sized form instead; forwarding it keeps the count balanced.
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

const char* kWords[] = {"halo", "semua", "kita", "akan",    "membahas", "harga", "beras", "di",    "pasar",  "hari",
                        "ini",  "dan",   "juga", "tentang", "cuaca",    "yang",  "cukup", "panas", "minggu", "lalu"};

// Rolling auto captions: each cue repeats the tail of the previous one, with markers, fillers,
// stutters and references sprinkled in.
std::vector<serinota::TranscriptSegment> rolling_captions(size_t count) {
  // A fixed seed, with plain remainders instead of library distributions, gives the same captions
  // on every run, so times can be compared.
  std::mt19937 random(42);
  std::vector<serinota::TranscriptSegment> segments;
  std::vector<std::string> window;
  double t = 0.0;
  for (size_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) window.push_back(kWords[random() % 20]);
    // Three words come in and the last seven stay, so from the third cue on each one repeats four
    // words of the cue before it. The first two cues hold three and six words.
    if (window.size() > 7) window.erase(window.begin(), window.end() - 7);
    std::string text;
    for (const auto& w : window) text += w + " ";
    // Five of the twelve values decorate the text, so about seven cues in twelve stay plain.
    switch (random() % 12) {
      case 0:
        text = "[Musik] " + text;
        break;
      case 1:
        text = "eh " + text + "hmm...";
        break;
      case 2:
        text += "&amp; ya ya ya";
        break;
      case 3:
        text = "<c>" + text + "</c><00:00:01.000>";
        break;
      case 4:
        text += ".";
        break;
      default:
        break;
    }
    // Cues follow each other without a gap: 12,000 of them at 0.9 s make 10,800 s, which is three
    // hours.
    segments.push_back({t, t + 0.9, text});
    t += 0.9;
  }
  return segments;
}

void BM_CleanAndAssemble(benchmark::State& state) {
  const auto segments = rolling_captions(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const auto cleaned = serinota::clean_segments(segments);
    // Without DoNotOptimize the compiler could drop work whose result nobody reads.
    benchmark::DoNotOptimize(serinota::segments_to_readable_text(cleaned));
  }
  state.SetComplexityN(state.range(0));
  state.counters["segments"] = static_cast<double>(segments.size());
}
// Peak memory of the whole text stage beyond its input, as a multiple of the input's text size.
void BM_CleanAndAssemblePeakMemory(benchmark::State& state) {
  const auto segments = rolling_captions(static_cast<size_t>(state.range(0)));
  double text_bytes = 0;
  for (const auto& s : segments) text_bytes += static_cast<double>(s.text.size());
  double worst = 0;
  for (auto _ : state) {
    const long long before = live_bytes.load();
    // The peak starts again from what is live now, the input included; otherwise an earlier,
    // higher peak would hide this iteration's own.
    peak_bytes = before;
    {
      const auto cleaned = serinota::clean_segments(segments);
      benchmark::DoNotOptimize(serinota::segments_to_readable_text(cleaned));
    }
    // The highest of the iterations is kept. With 100 MB live before and a peak of 106 MB, the
    // extra is 6 MB; for 2 MB of text, peak_extra_x is then 3.
    worst = std::max(worst, static_cast<double>(peak_bytes.load() - before));
  }
  state.counters["text_MB"] = text_bytes / 1e6;
  state.counters["peak_extra_MB"] = worst / 1e6;
  state.counters["peak_extra_x"] = worst / text_bytes;
}
BENCHMARK(BM_CleanAndAssemblePeakMemory)->Arg(12000)->Unit(benchmark::kMillisecond)->Iterations(3);

// 12,000 segments is a three-hour programme of auto captions.
BENCHMARK(BM_CleanAndAssemble)->Arg(12000)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ParseWebVtt(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const auto path = std::filesystem::temp_directory_path() / ("serinota-bench-" + std::to_string(bytes) + ".vtt");
  {
    // The inner block closes the stream, so the whole file is flushed before the first parse.
    std::ofstream out(path, std::ios::binary);
    out << "WEBVTT\nKind: captions\nLanguage: id\n\n";
    size_t written = 0;
    for (int cue = 0; written < bytes; ++cue) {
      // A cue starts every two seconds and lasts 1.5 s: cue 1900 has s = 3800 and starts at
      // 01:03:20.000.
      const int s = cue * 2;
      char line[160];
      const int n = std::snprintf(line, sizeof line,
                                  "%02d:%02d:%02d.000 --> %02d:%02d:%02d.500 align:start position:0%%\n"
                                  "halo<00:%02d:%02d.480><c> semua</c> kita &amp; mulai\n\n",
                                  s / 3600, s / 60 % 60, s % 60, s / 3600, s / 60 % 60, s % 60, s / 60 % 60, s % 60);
      out.write(line, n);
      // Only cue bytes are counted, so the file exceeds the requested size by its header and less
      // than one cue.
      written += static_cast<size_t>(n);
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(serinota::parse_subtitle_file(path));
  std::filesystem::remove(path);
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Sizes of 5, 20 and 80 MiB, each four times the last, give Complexity() a range to fit the growth
// of the time against.
BENCHMARK(BM_ParseWebVtt)->Arg(5 << 20)->Arg(20 << 20)->Arg(80 << 20)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
