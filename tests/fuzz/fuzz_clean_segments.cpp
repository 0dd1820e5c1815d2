#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core.h"

// Each line of the input is one segment; the first byte of a line moves its start on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<serinota::TranscriptSegment> segments;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  double time = 0.0;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    const double step = line.empty() ? 0.5 : static_cast<unsigned char>(line.front()) / 64.0;
    segments.push_back({time, time + step, std::string(line)});
    time += step;
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  const auto cleaned = serinota::clean_segments(segments);
  serinota::segments_to_readable_text(cleaned);
  return 0;
}
