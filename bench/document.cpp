// Writing a 100,000-word transcript in 2,500 paragraphs as a DOCX.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "document_writer.h"

namespace {

void BM_TranscriptDocument(benchmark::State& state) {
  const int paragraphs = static_cast<int>(state.range(0));
  std::string text;
  // The multiplier 7919 and the prime 100003 share no factor, so the 100,000 word indices give
  // different numbers: index 1 gives 7919, index 13 gives 102947 % 100003 = 2944. The largest
  // product, 99999 * 7919, still fits an int.
  for (int p = 0; p < paragraphs; ++p) {
    if (p) text += "\n\n";
    // Varied words, so that the package compresses like a real transcript.
    for (int w = 0; w < 40; ++w)
      text +=
          (w == 0 ? "Paragraf" : "kata" + std::to_string((p * 40 + w) * 7919 % 100003)) + (w % 10 == 9 ? ". " : " ");
  }
  const auto folder = std::filesystem::temp_directory_path() / "serinota-bench-document";
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 1 January 2025.
  when.tm_year = 125;
  when.tm_mday = 1;
  for (auto _ : state) {
    // Every iteration writes into a missing folder, and the removal stays out of the time.
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
    serinota::create_transcript_docx(folder / "transkrip.docx", "Rapat Anggaran", text, "https://contoh.id/v",
                                     "Bahasa Indonesia", "Subtitle yang tersedia pada platform", when);
  }
  rusage usage{};
  // On Linux ru_maxrss is in KiB and covers the whole process, the building of the text included.
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["words"] = paragraphs * 40.0;
  state.counters["file_KB"] = static_cast<double>(std::filesystem::file_size(folder / "transkrip.docx")) / 1024.0;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TranscriptDocument)->Arg(2500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
